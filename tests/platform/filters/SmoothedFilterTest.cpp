/*
 * Tests how SmoothedFilter moves between settings: the first SetParams applies at once, later
 * changes of frequency or gain glide over the transition length in samples, and a change that
 * includes the order applies at once. GetParams gives the target and GetCurrentParams where the
 * glide stands, and the tests compare the two. Further tests show that the glide does not depend
 * on block size, that after a block with non-finite input the output matches a fresh filter, that
 * Reset clears state, that corners at the ends of the band stay bounded, and that Process
 * allocates nothing.
 */
#include "platform/filters/SmoothedFilter.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tavrel::filters;
using tavrel::test::Noise;

namespace {

constexpr int kTransition = 1323; // 30 ms at 44.1 kHz

// Copies the target parameters and replaces only the frequency, so every other setting stays as it
// is.
Params WithFrequency(const SmoothedFilter& f, double hz)
{
    Params p = f.GetParams();
    p[f.FindParamIndex(ParamId::Frequency)] = hz;
    return p;
}

} // namespace

TEST(SmoothedFilter, FirstSetAppliesAtOnceLaterSetsGlide)
{
    SmoothedFilter filter(Design::RbjBandShelf, kTransition);
    Params p = filter.GetDefaultParams();
    p[filter.FindParamIndex(ParamId::GainDb)] = 12.0;
    filter.SetParams(p);
    // The first set has no earlier state to glide from, so the current parameters equal the target
    // at once.
    EXPECT_EQ(filter.GetCurrentParams(), p);

    filter.SetParam(ParamId::Frequency, 3000.0);
    EXPECT_EQ(filter.GetParam(ParamId::Frequency), 3000.0);
    // Index 1 is this design's frequency; right after the set it still reads the 1000 Hz default,
    // since the glide only advances inside Process.
    EXPECT_EQ(filter.GetCurrentParams()[1], 1000.0);
    // The response describes what was set, not where the glide stands.
    EXPECT_NEAR(std::abs(filter.Response(3000.0 / 44100.0)), std::pow(10.0, 12.0 / 20.0), 1e-9);

    std::vector<double> x = Noise(kTransition - 1, 1);
    filter.Process(x.data(), kTransition - 1);
    const double almost = filter.GetCurrentParams()[1];
    // After kTransition − 1 samples the glide is just short of 3000 Hz; the one further sample
    // lands it exactly, so a glide takes exactly kTransition samples.
    EXPECT_GT(almost, 2900.0);
    EXPECT_LT(almost, 3000.0);
    filter.Process(x.data(), 1);
    EXPECT_EQ(filter.GetCurrentParams()[1], 3000.0);

    // A parameter the design lacks is ignored and reads as NaN.
    filter.SetParam(ParamId::Order, 4.0);
    EXPECT_TRUE(std::isnan(filter.GetParam(ParamId::Order)));
}

TEST(SmoothedFilter, GlideIsTheSameInOneBlockOrSampleBySample)
{
    SmoothedFilter whole(Design::ButterworthLowShelf, kTransition);
    SmoothedFilter single(Design::ButterworthLowShelf, kTransition);
    for (SmoothedFilter* f : {&whole, &single}) {
        f->SetParams(WithFrequency(*f, 200.0));
        f->SetParam(ParamId::GainDb, -9.0);      // glides from 0 dB together with nothing else
        f->SetParam(ParamId::Frequency, 4000.0); // re-targets mid-way from where it stands
    }
    const std::vector<double> input = Noise(2 * kTransition, 7);
    std::vector<double> a = input;
    whole.Process(a.data(), static_cast<int>(a.size()));
    std::vector<double> b = input;
    // One sample per call, against the single block above; exact equality means the glide's steps
    // do not depend on block boundaries.
    for (auto& v : b)
        single.Process(&v, 1);
    EXPECT_EQ(a, b);
    // Two transitions' worth of samples is more than the glide needs, so the current parameters
    // have reached the target.
    EXPECT_EQ(whole.GetCurrentParams(), whole.GetParams());
}

TEST(SmoothedFilter, RateAndOrderChangesApplyAtOnce)
{
    SmoothedFilter filter(Design::ButterworthHighPass, kTransition);
    filter.SetParams(filter.GetDefaultParams());
    Params p = filter.GetParams();
    p[filter.FindParamIndex(ParamId::Order)] = 6.0;
    p[filter.FindParamIndex(ParamId::Frequency)] = 90.0;
    filter.SetParams(p);
    // The frequency, changed together with the order, lands at once too: the whole set applies
    // without a glide.
    EXPECT_EQ(filter.GetCurrentParams(), p);

    // A transition of 0 never glides.
    SmoothedFilter instant(Design::RbjLowPass, 0);
    instant.SetParams(instant.GetDefaultParams());
    instant.SetParams(WithFrequency(instant, 5000.0));
    EXPECT_EQ(instant.GetCurrentParams()[1], 5000.0);
}

TEST(SmoothedFilter, NonFiniteInputSpoilsOnlyItsBlockAndResetClearsState)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (Design d : {Design::RbjBandShelf, Design::ButterworthBandPass, Design::ButterworthLowPass}) {
        for (double bad : {nan, inf, -inf}) {
            SmoothedFilter poisoned(d, kTransition);
            SmoothedFilter fresh(d, kTransition);
            for (SmoothedFilter* f : {&poisoned, &fresh}) {
                Params p = f->GetDefaultParams();
                if (const int i = f->FindParamIndex(ParamId::Order); i >= 0)
                    p[i] = 8.0;
                f->SetParams(p);
            }
            std::vector<double> block = Noise(64, 3);
            block[10] = bad;
            // Only the output after this block is compared; the poisoned block itself is not
            // checked.
            poisoned.Process(block.data(), 64);
            std::vector<double> a = Noise(256, 4);
            std::vector<double> b = a;
            poisoned.Process(a.data(), 256);
            fresh.Process(b.data(), 256);
            // Bit-equal to a fresh filter with the same settings, for NaN and both infinities, so
            // no trace of the bad sample remains in the state.
            EXPECT_EQ(a, b) << static_cast<int>(d) << " " << bad;
        }
    }

    SmoothedFilter used(Design::RbjLowPass, 0);
    SmoothedFilter fresh(Design::RbjLowPass, 0);
    std::vector<double> x = Noise(100, 5);
    used.Process(x.data(), 100);
    // After Reset the used filter must give exactly what a never-used one gives.
    used.Reset();
    std::vector<double> a = Noise(50, 6);
    std::vector<double> b = a;
    used.Process(a.data(), 50);
    fresh.Process(b.data(), 50);
    EXPECT_EQ(a, b);
}

TEST(SmoothedFilter, CornersAtTheEndsOfTheBandRunWithoutGrowth)
{
    // Poles near z = 1 and z = -1: order-8 cascades at 2 Hz and just below
    // Nyquist on a second of noise each, then a glide between the two ends,
    // whose transient must die away again.
    auto peakOf = [](const double* x, int n) {
        double peak = 0.0;
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::isfinite(x[i]) ? std::fabs(x[i]) : 1e300);
        return peak;
    };
    for (Design d : {Design::ButterworthLowPass, Design::ButterworthHighPass, Design::ButterworthBandPass,
                     Design::ButterworthBandShelf, Design::RbjLowPass, Design::RbjBandShelf}) {
        SCOPED_TRACE(static_cast<int>(d));
        for (double corner : {2.0, 22049.0}) {
            SmoothedFilter filter(d, 1323);
            Params p = WithFrequency(filter, corner);
            if (const int i = filter.FindParamIndex(ParamId::Order); i >= 0)
                p[i] = 8.0;
            filter.SetParams(p);
            std::vector<double> x = Noise(44100, 9);
            filter.Process(x.data(), 44100);
            EXPECT_LT(peakOf(x.data(), 44100), 8.0) << corner;

            // Sends the corner to the opposite end, which starts a glide across the whole band.
            filter.SetParams(WithFrequency(filter, corner < 100.0 ? 22049.0 : 2.0));
            std::vector<double> y = Noise(88200, 10);
            filter.Process(y.data(), 88200);
            // Only the second second is checked: the first holds the glide's transient, which must
            // have died away by then.
            EXPECT_LT(peakOf(y.data() + 44100, 44100), 8.0) << corner;
        }
    }
}

TEST(SmoothedFilter, ProcessAllocatesNothing)
{
    SmoothedFilter filter(Design::ButterworthBandShelf, kTransition);
    filter.SetParams(filter.GetDefaultParams());
    filter.SetParam(ParamId::GainDb, 6.0);
    std::vector<double> x = Noise(512, 2);
    // Opened after the input vector and the settings are made, so only Process runs inside it; the
    // gain set just before starts a glide, so the glide's updates run inside it too.
    tavrel::test::AllocationScope scope;
    filter.Process(x.data(), 512);
    EXPECT_EQ(scope.Count(), 0u);
}
