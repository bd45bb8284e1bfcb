/*
 * Computes the cookbook high-shelf biquad straight from gain in dB, normalised corner and slope,
 * dividing every coefficient by a0 so that the section comes back with a0 = 1.
 */
#include "platform/filters/RbjHighShelf.h"

#include <cmath>
#include <numbers>

namespace tavrel::filters {

BiquadCoefficients CalcHighShelf(double gainDb, double normalisedCorner, double shelfSlope) noexcept
{
    // At 0 dB, A is 1 and each b equals its a, so the shelf passes signals unchanged.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * std::numbers::pi * normalisedCorner;
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / 2.0 * std::sqrt((A + 1.0 / A) * (1.0 / shelfSlope - 1.0) + 2.0);
    const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * alpha;

    const double b0 = A * ((A + 1.0) + (A - 1.0) * cosW0 + twoSqrtAAlpha);
    const double b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cosW0);
    const double b2 = A * ((A + 1.0) + (A - 1.0) * cosW0 - twoSqrtAAlpha);
    const double a0 = (A + 1.0) - (A - 1.0) * cosW0 + twoSqrtAAlpha;
    const double a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cosW0);
    const double a2 = (A + 1.0) - (A - 1.0) * cosW0 - twoSqrtAAlpha;

    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

} // namespace tavrel::filters
