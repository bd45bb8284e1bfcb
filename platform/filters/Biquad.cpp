#include "platform/filters/Biquad.h"

#include <cmath>
#include <numbers>

namespace tavrel::filters {

std::complex<double> BiquadResponse(const BiquadCoefficients& c, double normalisedFrequency) noexcept
{
    const std::complex<double> zInv = std::polar(1.0, -2.0 * std::numbers::pi * normalisedFrequency);
    const std::complex<double> zInv2 = zInv * zInv;
    return (c.b0 + c.b1 * zInv + c.b2 * zInv2) / (1.0 + c.a1 * zInv + c.a2 * zInv2);
}

bool BiquadFilter::StateIsFinite() const noexcept
{
    return std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2);
}

} // namespace tavrel::filters
