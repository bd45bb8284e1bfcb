#pragma once

// Four doubles in the lanes of one AVX register, for loops that repeat a C
// library function bit for bit (LaneCurve.h): the lane helpers and the
// loop that hands a group holding a NaN or an infinity to the library. A file
// that evaluates in lanes is built without contraction, so that every fused
// multiply-add in it is one written by hand, where the library fuses.

#include "platform/simd/AvxDispatch.h"

#include <cstdint>

#if defined(__x86_64__) && defined(__GLIBC__) && (defined(__GNUC__) || defined(__clang__))
#define TAVREL_FOUR_LANES 1
#include <immintrin.h>
#endif

namespace tavrel::simd {

using Library = double (*)(double);

template <Library Function>
inline void OneByOne(const double* in, double* out, int count) noexcept
{
    for (int j = 0; j < count; ++j)
        out[j] = Function(in[j]);
}

#ifdef TAVREL_FOUR_LANES

using Lanes = __m256d;

#define TAVREL_LANES_TARGET gnu::target("avx2,fma")

[[TAVREL_LANES_TARGET]] inline Lanes Splat(double v) noexcept { return _mm256_set1_pd(v); }

[[TAVREL_LANES_TARGET]] inline Lanes FromBits(std::uint64_t bits) noexcept
{
    return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(bits)));
}

// Adds k to the binary exponent of v (k in the high bits of each 64-bit
// lane), as glibc adds k << 20 to the high word.
[[TAVREL_LANES_TARGET]] inline Lanes AddToExponent(Lanes v, __m256i kShifted) noexcept
{
    return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(v), kShifted));
}

// count a multiple of four. OfFinite is the library's arithmetic for finite
// arguments; a group holding a NaN or an infinity goes to the library, which
// decides what those give.
template <Lanes (*OfFinite)(Lanes), Library Function>
[[TAVREL_LANES_TARGET]] inline void RunLanes(const double* in, double* out, int count) noexcept
{
    const Lanes infinity = Splat(__builtin_huge_val());
    const Lanes signBit = Splat(-0.0);
    for (int j = 0; j < count; j += 4) {
        const Lanes x = _mm256_loadu_pd(in + j);
        const Lanes finite = _mm256_cmp_pd(_mm256_andnot_pd(signBit, x), infinity, _CMP_LT_OQ);
        if (_mm256_movemask_pd(finite) == 0xF)
            _mm256_storeu_pd(out + j, OfFinite(x));
        else
            OneByOne<Function>(in + j, out + j, 4);
    }
}

// Whether the processor has what the lanes need.
inline bool ProcessorHasFourLanes() noexcept { return ProcessorHasAvx2AndFma(); }

#else

inline bool ProcessorHasFourLanes() noexcept { return false; }

#endif

} // namespace tavrel::simd
