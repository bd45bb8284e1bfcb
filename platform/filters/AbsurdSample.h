#pragma once

#include <cmath>

namespace tavrel::filters {

// Past 1e12 (240 dB above full scale) a sample is no signal, only damage: it
// would hold a filter's or follower's state far from anything sane for
// seconds. Such samples are contained exactly as NaN and infinities are.
inline constexpr double kAbsurdMagnitude = 1e12;

// True for NaN, infinities and magnitudes past kAbsurdMagnitude.
inline bool IsSpoiled(double x) noexcept { return !(std::fabs(x) <= kAbsurdMagnitude); }

} // namespace tavrel::filters
