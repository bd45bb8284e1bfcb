/*
 * Multiplies the responses of the first count sections at one frequency; an empty cascade gives 1.
 */
#include "platform/filters/Cascade.h"

namespace tavrel::filters {

std::complex<double> Cascade::Response(double normalisedFrequency) const noexcept
{
    std::complex<double> h = 1.0;
    for (int i = 0; i < count; ++i)
        h *= BiquadResponse(sections[static_cast<std::size_t>(i)], normalisedFrequency);
    return h;
}

} // namespace tavrel::filters
