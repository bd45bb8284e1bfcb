#pragma once

#include "platform/simd/DoubleLanes.h"

namespace tavrel::simd {

// Two doubles in the lanes of one SSE2 register (baseline x86-64), such as
// two channels' samples. +, -, * and / act on each lane exactly as on a
// double, so a loop that runs two samples side by side gives each the bits it
// would get alone.
using DoublePair = DoubleLanes<2>;

[[gnu::always_inline]] inline DoublePair LoadPair(const double* at) noexcept { return LoadLanes<2>(at); }

[[gnu::always_inline]] inline void StorePair(double* at, DoublePair p) noexcept { StoreLanes<2>(at, p); }

// |x| in each lane, as std::fabs: the sign bit cleared.
[[gnu::always_inline]] inline DoublePair PairMagnitude(DoublePair x) noexcept { return LanesMagnitude<2>(x); }

} // namespace tavrel::simd
