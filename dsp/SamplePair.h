#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

// Two doubles in the lanes of one SSE2 register (baseline x86-64). +, -, *
// and / act on each lane exactly as on a double, so a loop that runs two
// samples side by side gives each the bits it would get alone.
using SamplePair = double __attribute__((vector_size(16)));

inline SamplePair LoadPair(const double* at) noexcept
{
    SamplePair p;
    std::memcpy(&p, at, sizeof p);
    return p;
}

inline void StorePair(double* at, SamplePair p) noexcept { std::memcpy(at, &p, sizeof p); }

// |x| in each lane, as std::fabs: the sign bit cleared.
inline SamplePair PairMagnitude(SamplePair x) noexcept
{
    using Bits = std::int64_t __attribute__((vector_size(16)));
    constexpr Bits kMagnitude = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()};
    return reinterpret_cast<SamplePair>(reinterpret_cast<Bits>(x) & kMagnitude);
}
