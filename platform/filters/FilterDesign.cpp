/*
 * Holds each Design's kind, parameter layout and the parameter defaults, and turns a positional
 * parameter set into a cascade. DesignCascade fills a by-identifier table from the defaults and
 * the caller's finite values, scales frequency and width by the sample rate, and rounds the order.
 * It then dispatches to a one-section cookbook design or a multi-section Butterworth design.
 * Describe, FindParamIndex and DefaultParams all read the same kDesigns table.
 */
#include "platform/filters/FilterDesign.h"

#include "platform/filters/ButterworthDesigns.h"
#include "platform/filters/DesignLimits.h"
#include "platform/filters/RbjDesigns.h"

#include <cmath>

namespace tavrel::filters {

namespace {

using P = ParamId;

// Indexed by Design.
constexpr DesignInfo kDesigns[] = {
    {Kind::LowPass, 3, {P::SampleRate, P::Frequency, P::Q}},
    {Kind::HighPass, 3, {P::SampleRate, P::Frequency, P::Q}},
    {Kind::BandPass, 3, {P::SampleRate, P::Frequency, P::BandwidthOctaves}},
    {Kind::BandStop, 3, {P::SampleRate, P::Frequency, P::BandwidthOctaves}},
    {Kind::AllPass, 3, {P::SampleRate, P::Frequency, P::Q}},
    {Kind::LowShelf, 4, {P::SampleRate, P::Frequency, P::GainDb, P::Slope}},
    {Kind::HighShelf, 4, {P::SampleRate, P::Frequency, P::GainDb, P::Slope}},
    {Kind::BandShelf, 4, {P::SampleRate, P::Frequency, P::GainDb, P::BandwidthOctaves}},
    {Kind::LowPass, 3, {P::SampleRate, P::Order, P::Frequency}},
    {Kind::HighPass, 3, {P::SampleRate, P::Order, P::Frequency}},
    {Kind::BandPass, 4, {P::SampleRate, P::Order, P::Frequency, P::BandwidthHz}},
    {Kind::LowShelf, 4, {P::SampleRate, P::Order, P::Frequency, P::GainDb}},
    {Kind::HighShelf, 4, {P::SampleRate, P::Order, P::Frequency, P::GainDb}},
    {Kind::BandShelf, 5, {P::SampleRate, P::Order, P::Frequency, P::BandwidthHz, P::GainDb}},
};
// Fails the build when the table and the Design enumerators differ in count, since every lookup
// indexes rows by enumerator value.
static_assert(std::size(kDesigns) == static_cast<std::size_t>(Design::ButterworthBandShelf) + 1);

// Indexed by ParamId value, so the entries follow the enumerator order, not any design's parameter
// order.
constexpr double kDefaults[] = {44100.0, 1000.0, 0.7071, 1.0, 1000.0, 0.0, 1.0, 2.0};
static_assert(std::size(kDefaults) == kMaxParams);

// Parameter values by identifier, every one finite.
struct Values {
    std::array<double, kMaxParams> byId;
    double operator[](ParamId id) const noexcept { return byId[static_cast<std::size_t>(id)]; }
};

// Every identifier gets a value, even ones the design does not use. A non-finite positional value
// leaves the default in place, so a NaN frequency designs at 1000 Hz.
Values ValuesOf(Design design, const Params& params) noexcept
{
    Values v{};
    for (int id = 0; id < kMaxParams; ++id)
        v.byId[static_cast<std::size_t>(id)] = kDefaults[id];
    const DesignInfo& info = Describe(design);
    for (int i = 0; i < info.paramCount; ++i)
        if (std::isfinite(params[i]))
            v.byId[static_cast<std::size_t>(info.ids[static_cast<std::size_t>(i)])] = params[i];
    return v;
}

// Wraps one cookbook section as a cascade of count 1.
Cascade Single(const BiquadCoefficients& c) noexcept
{
    Cascade out;
    out.Add(c);
    return out;
}

} // namespace

// The value must be a Design enumerator, since it indexes kDesigns directly.
const DesignInfo& Describe(Design design) noexcept { return kDesigns[static_cast<int>(design)]; }

int FindParamIndex(Design design, ParamId id) noexcept
{
    const DesignInfo& info = Describe(design);
    for (int i = 0; i < info.paramCount; ++i)
        if (info.ids[static_cast<std::size_t>(i)] == id)
            return i;
    return -1;
}

double DefaultValue(ParamId id) noexcept { return kDefaults[static_cast<int>(id)]; }

// Positions beyond paramCount keep the zero that Params starts with.
Params DefaultParams(Design design) noexcept
{
    Params p;
    const DesignInfo& info = Describe(design);
    for (int i = 0; i < info.paramCount; ++i)
        p[i] = DefaultValue(info.ids[static_cast<std::size_t>(i)]);
    return p;
}

Cascade DesignCascade(Design design, const Params& params) noexcept
{
    const Values v = ValuesOf(design, params);
    // A rate of zero or below has no designable band: every frequency then
    // sits at the top of the range, as it would at a very low rate.
    const double rate = v[P::SampleRate] > 0.0 ? v[P::SampleRate] : limits::kMinFrequency;
    // With the rate replaced by 1e-6, 1000 Hz becomes a normalised 1e9, which each design clamps
    // to just below Nyquist.
    const double f = v[P::Frequency] / rate;
    const double gain = v[P::GainDb];
    // Orders are whole numbers; halves round away from zero.
    const int order = limits::ClampOrder(static_cast<int>(limits::Clamp(std::round(v[P::Order]), 0.0, 64.0)));
    // Like f, width is a fraction of the rate. The order above is clamped to 0..64 before the int
    // cast, so no huge value overflows the conversion: 2.5 rounds to 3, and 0.3 rounds to 0, which
    // ClampOrder lifts to 1.
    const double width = v[P::BandwidthHz] / rate;
    switch (design) {
    case Design::RbjLowPass: return Single(CalcLowPass(f, v[P::Q]));
    case Design::RbjHighPass: return Single(CalcHighPass(f, v[P::Q]));
    case Design::RbjBandPass: return Single(CalcBandPass(f, v[P::BandwidthOctaves]));
    case Design::RbjBandStop: return Single(CalcBandStop(f, v[P::BandwidthOctaves]));
    case Design::RbjAllPass: return Single(CalcAllPass(f, v[P::Q]));
    case Design::RbjLowShelf: return Single(CalcLowShelf(gain, f, v[P::Slope]));
    case Design::RbjHighShelf: return Single(CalcHighShelf(gain, f, v[P::Slope]));
    case Design::RbjBandShelf: return Single(CalcBandShelf(gain, f, v[P::BandwidthOctaves]));
    case Design::ButterworthLowPass: return CalcButterworthLowPass(order, f);
    case Design::ButterworthHighPass: return CalcButterworthHighPass(order, f);
    case Design::ButterworthBandPass: return CalcButterworthBandPass(order, f, width);
    case Design::ButterworthLowShelf: return CalcButterworthLowShelf(order, f, gain);
    case Design::ButterworthHighShelf: return CalcButterworthHighShelf(order, f, gain);
    case Design::ButterworthBandShelf: return CalcButterworthBandShelf(order, f, width, gain);
    }
    // Reached only for a value outside the Design enumerators, and gives one default-constructed
    // section.
    return Single(BiquadCoefficients{});
}

} // namespace tavrel::filters
