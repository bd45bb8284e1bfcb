#pragma once

#include "platform/filters/Cascade.h"

#include <array>

// The designs the kit offers, each described by its kind and its parameters
// in position order. Parameters are addressed by identifier (what they mean)
// or by position (where a design keeps them); FindParamIndex links the two.
namespace tavrel::filters {

enum class ParamId : int {
    SampleRate = 0,
    Frequency = 1,
    Q = 2,
    BandwidthOctaves = 3,
    BandwidthHz = 4,
    GainDb = 5,
    Slope = 6,
    Order = 7,
};

// A design has at most this many parameters (the Butterworth band shelf has 5).
constexpr int kMaxParams = 8;

enum class Kind { LowPass, HighPass, BandPass, BandStop, AllPass, LowShelf, HighShelf, BandShelf };

enum class Design {
    RbjLowPass,
    RbjHighPass,
    RbjBandPass, // constant 0 dB peak gain
    RbjBandStop,
    RbjAllPass,
    RbjLowShelf,
    RbjHighShelf,
    RbjBandShelf, // peaking
    ButterworthLowPass,
    ButterworthHighPass,
    ButterworthBandPass,
    ButterworthLowShelf,
    ButterworthHighShelf,
    ButterworthBandShelf,
};

// Parameter values by position, as a design orders them.
struct Params {
    std::array<double, kMaxParams> values{};
    double& operator[](int index) noexcept { return values[static_cast<std::size_t>(index)]; }
    double operator[](int index) const noexcept { return values[static_cast<std::size_t>(index)]; }
    bool operator==(const Params&) const = default;
};

struct DesignInfo {
    Kind kind;
    int paramCount;
    std::array<ParamId, kMaxParams> ids;
};

const DesignInfo& Describe(Design design) noexcept;

// Position of the parameter in the design, or -1 when it has none.
int FindParamIndex(Design design, ParamId id) noexcept;

// 44100 Hz, 1000 Hz, Q 0.7071, 1 octave, 1000 Hz wide, 0 dB, slope 1, order 2.
double DefaultValue(ParamId id) noexcept;
Params DefaultParams(Design design) noexcept;

// Coefficients of the design for the parameters. Non-finite values take the
// parameter's default, the rest is clamped into the designable range.
Cascade DesignCascade(Design design, const Params& params) noexcept;

} // namespace tavrel::filters
