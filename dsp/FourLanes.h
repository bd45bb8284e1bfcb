#pragma once

// What the block functions that repeat a C library function bit for bit in
// four AVX2 lanes (TanhBlock, ErfBlock) have in common: the lane helpers, the
// loop that hands a group holding a NaN or an infinity to the library, the
// check against the library when the module loads, and the dispatch between
// lanes and the library one sample at a time. Included only by those .cpp
// files, which are built without contraction: every fused multiply-add in
// them is written by hand, where the library fuses.

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GLIBC__) && (defined(__GNUC__) || defined(__clang__))
#define TAVREL_FOUR_LANES 1
#include <immintrin.h>
#endif

namespace tavrel::dsp::four_lanes {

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

// A random 64-bit word for the load-time check (xorshift: the same words on
// every run, so a failure repeats).
class CheckWords {
public:
    std::uint64_t Next() noexcept
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Uniform in [0, 1) with 53 bits.
    double Unit() noexcept { return static_cast<double>(Next() >> 11) * 0x1p-53; }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

// A few thousand arguments (argument(j, words) for the j-th of each group of
// 64) through the lanes, against this process's own library function: a C
// library that gives other bits fails here and keeps the library. About a
// millisecond, once, as the module loads.
template <void (*InLanes)(const double*, double*, int), Library Function>
bool LanesAgreeWithLibrary(double (*argument)(int j, CheckWords& words)) noexcept
{
    constexpr int kGroups = 64;
    constexpr int kGroup = 64;
    CheckWords words;
    for (int group = 0; group < kGroups; ++group) {
        double in[kGroup];
        double lanes[kGroup];
        for (int j = 0; j < kGroup; ++j)
            in[j] = argument(j, words);
        InLanes(in, lanes, kGroup);
        for (int j = 0; j < kGroup; ++j) {
            const double expected = Function(in[j]);
            if (std::memcmp(&expected, &lanes[j], sizeof expected) != 0)
                return false;
        }
    }
    return true;
}

// Whether the processor has what the lanes need (as glibc asks before it
// picks its FMA builds).
inline bool ProcessorFits() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#else

inline bool ProcessorFits() noexcept { return false; }

#endif

template <void (*InLanes)(const double*, double*, int), Library Function>
inline void RunBlock(bool lanesInUse, const double* in, double* out, int count) noexcept
{
    int lanesCount = 0;
    if (lanesInUse) {
        lanesCount = count & ~3;
        InLanes(in, out, lanesCount);
    }
    OneByOne<Function>(in + lanesCount, out + lanesCount, count - lanesCount);
}

} // namespace tavrel::dsp::four_lanes
