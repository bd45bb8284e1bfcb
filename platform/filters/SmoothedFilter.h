#pragma once

#include "platform/filters/FilterDesign.h"

#include <array>
#include <complex>

namespace tavrel::filters {

// One channel of one design in direct form II, whose parameter changes glide
// over a transition length instead of jumping.
//
// Smoothing: a new parameter set starts a glide from the parameters in use at
// that moment. The continuous parameters move linearly; the coefficients are
// redesigned every kGlideStep samples, and from sample `transitionSamples` of
// the glide on the target is in use exactly (snapped, not approached). The
// first set after construction, a transition of 0 and a change of sample
// rate or order apply at once: a rate or order change alters the sections
// themselves, so there is nothing to glide between.
//
// Non-finite input: within the block it arrives in the output follows it;
// after that block the state is cleared so the filter recovers. Subnormal
// state left at the end of a block is flushed to zero.
class SmoothedFilter {
public:
    static constexpr int kGlideStep = 32;

    SmoothedFilter(filters::Design design, int transitionSamples) noexcept;

    filters::Design GetDesign() const noexcept { return design; }
    Kind GetKind() const noexcept { return Describe(design).kind; }
    int FindParamIndex(ParamId id) const noexcept { return filters::FindParamIndex(design, id); }
    Params GetDefaultParams() const noexcept { return DefaultParams(design); }

    // The parameters last set (the glide's target).
    const Params& GetParams() const noexcept { return target; }
    // The parameters the coefficients are designed from now.
    const Params& GetCurrentParams() const noexcept { return current; }
    // The value by identifier; NaN when the design has no such parameter.
    double GetParam(ParamId id) const noexcept;

    // A non-finite value leaves its parameter unchanged.
    void SetParams(const Params& params) noexcept;
    // Ignored when the design has no such parameter.
    void SetParam(ParamId id, double value) noexcept;

    void Process(double* samples, int frames) noexcept;
    void Reset() noexcept;

    // H(e^jw) of the parameters last set, at a normalised frequency f / Fs.
    std::complex<double> Response(double normalisedFrequency) const noexcept;

private:
    void Redesign(const Params& p) noexcept;
    void RunSections(double* samples, int frames) noexcept;
    void Scrub() noexcept;

    filters::Design design;
    int transition;
    bool firstSet = true;
    bool gliding = false;
    int glidePos = 0; // samples since the glide began
    Params start;
    Params target;
    Params current;
    Cascade cascade;
    // w[n-1], w[n-2] of each section.
    std::array<std::array<double, 2>, kMaxSections> state{};
};

} // namespace tavrel::filters
