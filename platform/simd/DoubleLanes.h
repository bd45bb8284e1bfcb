#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

namespace tavrel::simd {

// N doubles side by side (2: SSE2, 4: AVX, 8: AVX-512), for loops written
// once for every width and compiled for each (RunInLanes, AvxDispatch.h).
// +, -, * and / act on each lane exactly as on a double. The helpers are
// inlined at every optimisation level: a wide value never passes through a
// call compiled for a narrower target.
// (Spelled out per width: a vector size that depends on a template argument
// is not kept through an alias template.)
template <int N>
struct LanesOf;
template <>
struct LanesOf<2> {
    using Doubles = double __attribute__((vector_size(16)));
    using Bits = std::int64_t __attribute__((vector_size(16)));
};
template <>
struct LanesOf<4> {
    using Doubles = double __attribute__((vector_size(32)));
    using Bits = std::int64_t __attribute__((vector_size(32)));
};
template <>
struct LanesOf<8> {
    using Doubles = double __attribute__((vector_size(64)));
    using Bits = std::int64_t __attribute__((vector_size(64)));
};

template <int N>
using DoubleLanes = typename LanesOf<N>::Doubles;

template <int N>
[[gnu::always_inline]] inline DoubleLanes<N> LoadLanes(const double* at) noexcept
{
    DoubleLanes<N> v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <int N>
[[gnu::always_inline]] inline void StoreLanes(double* at, DoubleLanes<N> v) noexcept
{
    std::memcpy(at, &v, sizeof v);
}

template <int N>
[[gnu::always_inline]] inline DoubleLanes<N> SplatLanes(double x) noexcept
{
    return DoubleLanes<N>{} + x;
}

// a[0], b[0], a[1], b[1], ...: two channels' samples into N frames of two.
template <int N>
[[gnu::always_inline]] inline void StoreInterleaved(double* at, DoubleLanes<N> a, DoubleLanes<N> b) noexcept
{
    if constexpr (N == 2) {
        StoreLanes<2>(at, __builtin_shufflevector(a, b, 0, 2));
        StoreLanes<2>(at + 2, __builtin_shufflevector(a, b, 1, 3));
    } else if constexpr (N == 4) {
        StoreLanes<4>(at, __builtin_shufflevector(a, b, 0, 4, 1, 5));
        StoreLanes<4>(at + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
    } else {
        StoreLanes<8>(at, __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11));
        StoreLanes<8>(at + 8, __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15));
    }
}

// |x| in each lane, as std::fabs: the sign bit cleared.
template <int N>
[[gnu::always_inline]] inline DoubleLanes<N> LanesMagnitude(DoubleLanes<N> x) noexcept
{
    using Bits = typename LanesOf<N>::Bits;
    return reinterpret_cast<DoubleLanes<N>>(reinterpret_cast<Bits>(x) &
                                            (Bits{} + std::numeric_limits<std::int64_t>::max()));
}

} // namespace tavrel::simd
