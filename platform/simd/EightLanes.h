#pragma once

// Eight doubles in the lanes of one AVX-512 register: the four-lane helpers
// (FourLanes.h) at twice the width, for processors that run 512-bit vectors
// at full speed (ProcessorHasFullSpeedAvx512). The same rules hold: a file
// that evaluates in these lanes is built without contraction.

#include "platform/simd/FourLanes.h"

#ifdef TAVREL_FOUR_LANES
#define TAVREL_EIGHT_LANES 1
#endif

namespace tavrel::simd {

#ifdef TAVREL_EIGHT_LANES

using WideLanes = __m512d;
using WideMask = __mmask8;

#define TAVREL_WIDE_LANES_TARGET gnu::target("avx512f,avx512dq,avx512vl,avx2,fma")

[[TAVREL_WIDE_LANES_TARGET]] inline WideLanes WideSplat(double v) noexcept { return _mm512_set1_pd(v); }

[[TAVREL_WIDE_LANES_TARGET]] inline WideLanes WideFromBits(std::uint64_t bits) noexcept
{
    return _mm512_castsi512_pd(_mm512_set1_epi64(static_cast<long long>(bits)));
}

// As AddToExponent, eight lanes.
[[TAVREL_WIDE_LANES_TARGET]] inline WideLanes AddToExponent(WideLanes v, __m512i kShifted) noexcept
{
    return _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(v), kShifted));
}

// where ? b : a, lane by lane.
[[TAVREL_WIDE_LANES_TARGET]] inline WideLanes Pick(WideMask where, WideLanes a, WideLanes b) noexcept
{
    return _mm512_mask_blend_pd(where, a, b);
}

// As RunLanes, eight at a time: count a multiple of eight.
template <WideLanes (*OfFinite)(WideLanes), Library Function>
[[TAVREL_WIDE_LANES_TARGET]] inline void RunWideLanes(const double* in, double* out, int count) noexcept
{
    const WideLanes infinity = WideSplat(__builtin_huge_val());
    const WideLanes signBit = WideSplat(-0.0);
    for (int j = 0; j < count; j += 8) {
        const WideLanes x = _mm512_loadu_pd(in + j);
        if (_mm512_cmp_pd_mask(_mm512_andnot_pd(signBit, x), infinity, _CMP_LT_OQ) == 0xFF)
            _mm512_storeu_pd(out + j, OfFinite(x));
        else
            OneByOne<Function>(in + j, out + j, 8);
    }
}

inline bool ProcessorHasEightLanes() noexcept { return ProcessorHasFullSpeedAvx512(); }

#else

inline bool ProcessorHasEightLanes() noexcept { return false; }

#endif

} // namespace tavrel::simd
