/*
 * Filters a block of samples in place through a cascade and glides the design when parameters
 * change. SetParams sets a target and either redesigns at once or starts a glide from the values
 * now in use. Process splits blocks at each kGlideStep of the glide, interpolates the continuous
 * parameters linearly and redesigns at each split, landing on the target when the transition ends.
 * Section state survives redesigns and is scrubbed after each block.
 */
#include "platform/filters/SmoothedFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrel::filters {

namespace {

// Far below any audible level (-400 dB), far above the subnormal range.
constexpr double kFlushBelow = 1e-20;

// Only sample rate and order never glide; a change to either makes SetParams snap.
bool IsContinuous(ParamId id) noexcept { return id != ParamId::SampleRate && id != ParamId::Order; }

} // namespace

// A negative transition counts as 0, so every change snaps. The default design is built at once,
// so Process works before any SetParams.
SmoothedFilter::SmoothedFilter(filters::Design d, int transitionSamples) noexcept
    : design(d),
      transition(std::max(0, transitionSamples)),
      start(DefaultParams(d)),
      target(start),
      current(start)
{
    Redesign(current);
}

double SmoothedFilter::GetParam(ParamId id) const noexcept
{
    const int i = FindParamIndex(id);
    return i < 0 ? std::numeric_limits<double>::quiet_NaN() : target[i];
}

void SmoothedFilter::SetParam(ParamId id, double value) noexcept
{
    const int i = FindParamIndex(id);
    if (i < 0)
        return;
    Params p = target;
    p[i] = value;
    SetParams(p);
}

void SmoothedFilter::SetParams(const Params& incoming) noexcept
{
    // A NaN or infinite value keeps the parameter as it was: gliding towards
    // it would spoil every design in between.
    Params params = incoming;
    for (int i = 0; i < kMaxParams; ++i)
        if (!std::isfinite(params[i]))
            params[i] = target[i];
    // The first call always proceeds and snaps, even with unchanged values.
    if (!firstSet && params == target)
        return;
    const DesignInfo& info = Describe(design);
    bool snap = firstSet || transition == 0;
    for (int i = 0; i < info.paramCount; ++i)
        if (!IsContinuous(info.ids[static_cast<std::size_t>(i)]) && params[i] != current[i])
            snap = true;
    firstSet = false;
    target = params;
    if (snap) {
        gliding = false;
        current = params;
        Redesign(current);
        return;
    }
    // Starting from current lets a change that arrives mid-glide carry on from the interpolated
    // point.
    start = current;
    glidePos = 0;
    gliding = true;
}

void SmoothedFilter::Redesign(const Params& p) noexcept
{
    const int before = cascade.count;
    cascade = DesignCascade(design, p);
    // Sections that come into use start from silence, not from stale state.
    for (int s = before; s < cascade.count; ++s)
        state[static_cast<std::size_t>(s)] = {0.0, 0.0};
}

// Legend: w = the direct form II delay line input, w1/w2 its two past values.
void SmoothedFilter::RunSections(double* x, int frames) noexcept
{
    // Running each section over the whole block before the next one matches per-sample cascading,
    // because coefficients stay fixed within the call.
    for (int s = 0; s < cascade.count; ++s) {
        const BiquadCoefficients c = cascade.sections[static_cast<std::size_t>(s)];
        double w1 = state[static_cast<std::size_t>(s)][0];
        double w2 = state[static_cast<std::size_t>(s)][1];
        for (int n = 0; n < frames; ++n) {
            const double w = x[n] - c.a1 * w1 - c.a2 * w2;
            x[n] = c.b0 * w + c.b1 * w1 + c.b2 * w2;
            w2 = w1;
            w1 = w;
        }
        state[static_cast<std::size_t>(s)] = {w1, w2};
    }
}

void SmoothedFilter::Process(double* samples, int frames) noexcept
{
    if (samples == nullptr || frames <= 0)
        return;
    int done = 0;
    while (done < frames) {
        int n = frames - done;
        if (gliding)
            n = std::min({n, kGlideStep - glidePos % kGlideStep, transition - glidePos});
        RunSections(samples + done, n);
        done += n;
        if (!gliding)
            continue;
        glidePos += n;
        if (glidePos >= transition) {
            gliding = false;
            current = target;
        } else if (glidePos % kGlideStep == 0) {
            // A step reached at glidePos 64 of a 256-sample transition gives t = 0.25, which takes
            // a 1000 to 2000 Hz glide to 1250 Hz.
            const double t = static_cast<double>(glidePos) / transition;
            const DesignInfo& info = Describe(design);
            for (int i = 0; i < info.paramCount; ++i)
                if (IsContinuous(info.ids[static_cast<std::size_t>(i)]))
                    current[i] = start[i] + (target[i] - start[i]) * t;
        } else {
            // The block ended mid-step, so the design stays until a later call reaches the
            // boundary.
            continue;
        }
        Redesign(current);
    }
    Scrub();
}

void SmoothedFilter::Scrub() noexcept
{
    // One non-finite value clears all state. Values under 1e-20 become zero, so later samples do
    // not run on subnormals.
    for (int s = 0; s < cascade.count; ++s) {
        for (double& w : state[static_cast<std::size_t>(s)]) {
            if (!std::isfinite(w)) {
                Reset();
                return;
            }
            if (std::fabs(w) < kFlushBelow)
                w = 0.0;
        }
    }
}

void SmoothedFilter::Reset() noexcept
{
    for (auto& s : state)
        s = {0.0, 0.0};
}

std::complex<double> SmoothedFilter::Response(double normalisedFrequency) const noexcept
{
    // Describes the design at the target, not the one running mid-glide.
    return DesignCascade(design, target).Response(normalisedFrequency);
}

} // namespace tavrel::filters
