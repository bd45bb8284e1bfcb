/*
 * Evaluates a section's frequency response and checks a filter's history for spoiled values.
 */
#include "platform/filters/Biquad.h"

#include "platform/filters/AbsurdSample.h"

#include <cmath>
#include <numbers>

namespace tavrel::filters {

std::complex<double> BiquadResponse(const BiquadCoefficients& c, double normalisedFrequency) noexcept
{
    // z^-1 = e^(-j2πf): f = 0 gives 1, so H is the DC gain (b0+b1+b2)/(1+a1+a2), and f = 0.5 gives
    // -1.
    const std::complex<double> zInv = std::polar(1.0, -2.0 * std::numbers::pi * normalisedFrequency);
    const std::complex<double> zInv2 = zInv * zInv;
    return (c.b0 + c.b1 * zInv + c.b2 * zInv2) / (1.0 + c.a1 * zInv + c.a2 * zInv2);
}

bool BiquadFilter::StateIsSane() const noexcept
{
    return !IsSpoiled(x1) && !IsSpoiled(x2) && !IsSpoiled(y1) && !IsSpoiled(y2);
}

} // namespace tavrel::filters
