#pragma once

#include <cmath>

// The ranges every design clamps its inputs into. Beyond them the formulas
// divide by zero, overflow or place poles on the unit circle; inside them
// every design is finite and stable. fmin/fmax also turn a NaN into a bound.
namespace tavrel::filters::limits {

// Normalised frequency f / Fs: a hair above DC, a hair below Nyquist.
constexpr double kMinFrequency = 1e-6;
constexpr double kMaxFrequency = 0.5 - 1e-6;
constexpr double kMinQ = 1e-3;
constexpr double kMaxQ = 1e3;
constexpr double kMinBandwidthOctaves = 1e-4;
constexpr double kMaxBandwidthOctaves = 20.0;
constexpr double kMaxGainDb = 120.0;
constexpr double kMinSlope = 1e-4;
// Keeps a shelf's alpha above zero when a slope above 1 would make the
// cookbook's square root imaginary.
constexpr double kMinShelfRadicand = 1e-8;
// Band width over centre frequency. A band far wider than its centre puts
// its lowest poles at about W0^2 / B, closer to z = 1 than a biquad's
// coefficients can tell from the unit circle.
constexpr double kMinRelativeWidth = 1e-4;
constexpr double kMaxRelativeWidth = 10.0;
constexpr int kMinOrder = 1;
constexpr int kMaxOrder = 8;

inline double Clamp(double v, double lo, double hi) noexcept { return std::fmax(lo, std::fmin(v, hi)); }
inline double ClampFrequency(double normalised) noexcept { return Clamp(normalised, kMinFrequency, kMaxFrequency); }
inline double ClampQ(double q) noexcept { return Clamp(q, kMinQ, kMaxQ); }
inline double ClampGainDb(double gainDb) noexcept { return Clamp(gainDb, -kMaxGainDb, kMaxGainDb); }
inline int ClampOrder(int order) noexcept
{
    return order < kMinOrder ? kMinOrder : (order > kMaxOrder ? kMaxOrder : order);
}

} // namespace tavrel::filters::limits
