#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

namespace tavrel::simd {

// Two doubles in the lanes of one SSE2 register (baseline x86-64), such as
// two channels' samples. +, -, * and / act on each lane exactly as on a
// double, so a loop that runs two samples side by side gives each the bits it
// would get alone.
using DoublePair = double __attribute__((vector_size(16)));

inline DoublePair LoadPair(const double* at) noexcept
{
    DoublePair p;
    std::memcpy(&p, at, sizeof p);
    return p;
}

inline void StorePair(double* at, DoublePair p) noexcept { std::memcpy(at, &p, sizeof p); }

// |x| in each lane, as std::fabs: the sign bit cleared.
inline DoublePair PairMagnitude(DoublePair x) noexcept
{
    using Bits = std::int64_t __attribute__((vector_size(16)));
    constexpr Bits kMagnitude = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()};
    return reinterpret_cast<DoublePair>(reinterpret_cast<Bits>(x) & kMagnitude);
}

} // namespace tavrel::simd
