#pragma once

#include "platform/filters/Biquad.h"
#include "platform/filters/RbjDesigns.h"

namespace tavrel::filters {

// The cookbook high shelf as a ready one-channel filter in direct form I:
// design and state in one object.
class RbjHighShelf {
public:
    void Setup(double gainDb, double normalisedCorner, double shelfSlope) noexcept
    {
        filter.SetCoefficients(CalcHighShelf(gainDb, normalisedCorner, shelfSlope));
    }
    // Identity coefficients; the state is kept.
    void SetPassThrough() noexcept { filter.SetCoefficients(BiquadCoefficients{}); }
    double ProcessSample(double x) noexcept { return filter.ProcessSample(x); }
    // Two channels' filters side by side; see BiquadFilter::ProcessPair.
    template <typename Pair>
    static void ProcessPair(RbjHighShelf& f, RbjHighShelf& g, const double* inF, const double* inG, double* outF,
                            double* outG, int count) noexcept
    {
        BiquadFilter::ProcessPair<Pair>(f.filter, g.filter, inF, inG, outF, outG, count);
    }
    void Reset() noexcept { filter.Reset(); }
    bool StateIsSane() const noexcept { return filter.StateIsSane(); }
    const BiquadCoefficients& Coefficients() const noexcept { return filter.Coefficients(); }

private:
    BiquadFilter filter;
};

} // namespace tavrel::filters
