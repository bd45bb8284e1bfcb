/*
 * Builds the cookbook biquads from one shared angle. AngleOf clamps the frequency and gives w0
 * with its cosine and sine, and a helper turns Q, octave bandwidth or shelf slope into alpha. Each
 * design then passes its six coefficients through Normalise so that a0 becomes 1. The resonant
 * designs share OverResonator's denominator, while the two shelves build their own from A and
 * alpha.
 */
#include "platform/filters/RbjDesigns.h"

#include "platform/filters/DesignLimits.h"

#include <cmath>
#include <numbers>

namespace tavrel::filters {

namespace {

using namespace limits;

// sinh grows past any useful bandwidth long before it overflows here.
constexpr double kMaxSinhArgument = 20.0;

struct Angle {
    double w0;
    double cosW0;
    double sinW0;
};

Angle AngleOf(double normalisedFrequency) noexcept
{
    const double w0 = 2.0 * std::numbers::pi * ClampFrequency(normalisedFrequency);
    return {w0, std::cos(w0), std::sin(w0)};
}

double AlphaFromQ(const Angle& a, double q) noexcept { return a.sinW0 / (2.0 * ClampQ(q)); }

// At f0/Fs 0.25 (sin w0 = 1), one octave gives a sinh argument of about 0.544 and an alpha of
// about 0.572. Near Nyquist, w0 / sin w0 grows huge, and the cap keeps sinh from overflowing.
double AlphaFromBandwidth(const Angle& a, double bandwidthOctaves) noexcept
{
    const double bw = Clamp(bandwidthOctaves, kMinBandwidthOctaves, kMaxBandwidthOctaves);
    return a.sinW0 * std::sinh(std::fmin(std::log(2.0) / 2.0 * bw * a.w0 / a.sinW0, kMaxSinhArgument));
}

// Slope 1 makes the radicand 2, so alpha = sin w0 / sqrt 2, which is a Q of 0.7071.
double ShelfAlpha(const Angle& a, double A, double shelfSlope) noexcept
{
    const double radicand = (A + 1.0 / A) * (1.0 / std::fmax(shelfSlope, kMinSlope) - 1.0) + 2.0;
    return a.sinW0 / 2.0 * std::sqrt(std::fmax(radicand, kMinShelfRadicand));
}

// 6 dB gives an A of about 1.41, and the clamp keeps A within 1e-3..1e3.
double ShelfA(double gainDb) noexcept { return std::pow(10.0, ClampGainDb(gainDb) / 40.0); }

// Every caller's a0 is positive inside the clamped ranges, so the division is defined.
BiquadCoefficients Normalise(double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The shared denominator 1 + alpha, -2 cos w0, 1 - alpha of the second-order
// prototypes whose poles sit at s^2 + s/Q + 1.
BiquadCoefficients OverResonator(const Angle& a, double alpha, double b0, double b1, double b2) noexcept
{
    return Normalise(b0, b1, b2, 1.0 + alpha, -2.0 * a.cosW0, 1.0 - alpha);
}

} // namespace

// Inverts AlphaFromQ and shares its clamps: f0/Fs 0.25 and one octave give a Q of about 0.875.
double BandwidthToQ(double normalisedFrequency, double bandwidthOctaves) noexcept
{
    const Angle a = AngleOf(normalisedFrequency);
    return a.sinW0 / (2.0 * AlphaFromBandwidth(a, bandwidthOctaves));
}

// Numerator and denominator both sum to 2 (1 - cos w0) at z = 1, so the DC gain is exactly 1.
BiquadCoefficients CalcLowPass(double normalisedFrequency, double q) noexcept
{
    const Angle a = AngleOf(normalisedFrequency);
    const double b1 = 1.0 - a.cosW0;
    return OverResonator(a, AlphaFromQ(a, q), b1 / 2.0, b1, b1 / 2.0);
}

// At z = -1, numerator and denominator both come to 2 (1 + cos w0), so the Nyquist gain is exactly
// 1.
BiquadCoefficients CalcHighPass(double normalisedFrequency, double q) noexcept
{
    const Angle a = AngleOf(normalisedFrequency);
    const double b1 = 1.0 + a.cosW0;
    return OverResonator(a, AlphaFromQ(a, q), b1 / 2.0, -b1, b1 / 2.0);
}

BiquadCoefficients CalcBandPass(double normalisedFrequency, double bandwidthOctaves) noexcept
{
    const Angle a = AngleOf(normalisedFrequency);
    const double alpha = AlphaFromBandwidth(a, bandwidthOctaves);
    return OverResonator(a, alpha, alpha, 0.0, -alpha);
}

BiquadCoefficients CalcBandStop(double normalisedFrequency, double bandwidthOctaves) noexcept
{
    const Angle a = AngleOf(normalisedFrequency);
    return OverResonator(a, AlphaFromBandwidth(a, bandwidthOctaves), 1.0, -2.0 * a.cosW0, 1.0);
}

BiquadCoefficients CalcAllPass(double normalisedFrequency, double q) noexcept
{
    const Angle a = AngleOf(normalisedFrequency);
    const double alpha = AlphaFromQ(a, q);
    // The numerator is the denominator reversed, so the magnitude is 1 everywhere and only the
    // phase moves.
    return OverResonator(a, alpha, 1.0 - alpha, -2.0 * a.cosW0, 1.0 + alpha);
}

// At 0 dB, A is 1 and each b equals its a, which gives pass-through. a0 stays positive because (A
// + 1) + (A - 1) cos w0 is at least min(2A, 2).
BiquadCoefficients CalcLowShelf(double gainDb, double normalisedFrequency, double shelfSlope) noexcept
{
    const double A = ShelfA(gainDb);
    const Angle a = AngleOf(normalisedFrequency);
    const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * ShelfAlpha(a, A, shelfSlope);
    return Normalise(A * ((A + 1.0) - (A - 1.0) * a.cosW0 + twoSqrtAAlpha), 2.0 * A * ((A - 1.0) - (A + 1.0) * a.cosW0),
                     A * ((A + 1.0) - (A - 1.0) * a.cosW0 - twoSqrtAAlpha),
                     (A + 1.0) + (A - 1.0) * a.cosW0 + twoSqrtAAlpha, -2.0 * ((A - 1.0) + (A + 1.0) * a.cosW0),
                     (A + 1.0) + (A - 1.0) * a.cosW0 - twoSqrtAAlpha);
}

BiquadCoefficients CalcHighShelf(double gainDb, double normalisedFrequency, double shelfSlope) noexcept
{
    const double A = ShelfA(gainDb);
    const Angle a = AngleOf(normalisedFrequency);
    const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * ShelfAlpha(a, A, shelfSlope);
    return Normalise(
        A * ((A + 1.0) + (A - 1.0) * a.cosW0 + twoSqrtAAlpha), -2.0 * A * ((A - 1.0) + (A + 1.0) * a.cosW0),
        A * ((A + 1.0) + (A - 1.0) * a.cosW0 - twoSqrtAAlpha), (A + 1.0) - (A - 1.0) * a.cosW0 + twoSqrtAAlpha,
        2.0 * ((A - 1.0) - (A + 1.0) * a.cosW0), (A + 1.0) - (A - 1.0) * a.cosW0 - twoSqrtAAlpha);
}

BiquadCoefficients CalcBandShelf(double gainDb, double normalisedFrequency, double bandwidthOctaves) noexcept
{
    const double A = ShelfA(gainDb);
    const Angle a = AngleOf(normalisedFrequency);
    const double alpha = AlphaFromBandwidth(a, bandwidthOctaves);
    // At f0 the gain is A^2, which is the full gainDb.
    return OverResonator(a, alpha / A, 1.0 + alpha * A, -2.0 * a.cosW0, 1.0 - alpha * A);
}

} // namespace tavrel::filters
