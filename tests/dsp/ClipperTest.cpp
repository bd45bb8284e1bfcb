#include "dsp/Clipper.h"
#include "dsp/DspTypes.h"
#include "platform/filters/RbjHighShelf.h"
#include "platform/simd/AvxDispatch.h"
#include "support/AllocationCounter.h"
#include "tests/dsp/Block.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using tavrel::test::Block;

namespace {

std::vector<double> ClipOne(int curve, std::vector<double> samples, double gainDb = 0.0)
{
    Clipper clipper;
    clipper.SetSampleRate(44100);
    clipper.SetCurve(curve);
    clipper.SetGain(gainDb);
    double* ch = samples.data();
    clipper.Process(&ch, static_cast<int>(samples.size()));
    return samples;
}

// The clipper as one loop over the samples, each driven, emphasised, curved,
// de-emphasised and measured in turn: Clipper::Process must match it bit for bit.
struct PlainClipper {
    int curve = 0;
    bool emphasis = false;
    double drive = 1.0;
    std::vector<tavrel::filters::RbjHighShelf> pre, de;
    double peak = 0.0;
    double ratio = 1.0;

    PlainClipper(int channels, int rate) : pre(channels), de(channels)
    {
        for (int k = 0; k < channels; ++k) {
            pre[k].Setup(3.0, 4500.0 / rate, 0.7);
            de[k].Setup(-3.0, 4500.0 / rate, 0.7);
        }
    }

    static double Curve(int curve, double x)
    {
        switch (curve) {
        case 0: return std::max(-1.0, std::min(1.0, x));
        case 1: return std::tanh(x);
        case 2: return std::sin(x);
        case 3: return x / std::sqrt(x * x + 1.0);
        case 4: return std::erf(x);
        default: return x;
        }
    }

    // A channel at index missing is left out, as a null channel pointer is.
    void Process(Block& block, int missing = -1)
    {
        peak = 0.0;
        ratio = 1.0;
        for (std::size_t k = 0; k < block.data.size(); ++k) {
            if (static_cast<int>(k) == missing)
                continue;
            for (double& x : block.data[k]) {
                const double d = drive * x;
                peak = std::max(std::fabs(d), peak);
                double y = emphasis ? pre[k].ProcessSample(d) : d;
                y = Curve(curve, y);
                if (emphasis)
                    y = de[k].ProcessSample(y);
                if (d != 0.0 && !std::isnan(d))
                    ratio = std::min(ratio, std::fabs(y / d));
                x = y;
            }
            if (emphasis && (!pre[k].StateIsSane() || !de[k].StateIsSane())) {
                pre[k].Reset();
                de[k].Reset();
            }
        }
    }
};

std::vector<std::uint64_t> Bits(const Block& block)
{
    std::vector<std::uint64_t> bits;
    for (const auto& ch : block.data)
        for (double x : ch)
            bits.push_back(std::bit_cast<std::uint64_t>(x));
    return bits;
}

} // namespace

// Narrows the lanes of the drive and ratio passes, to check every width.
struct ClipperTestAccess {
    static void UseLanes(Clipper& c, int lanes) { c.lanes = lanes; }
};

TEST(Clipper, ProcessMatchesThePlainPerSampleLoop)
{
    // Odd lengths and lengths past the clipper's internal pieces; signals with
    // zeros, -0, NaN, infinities and huge values between ordinary samples.
    // Channels run in pairs where they can: one alone, a pair, a pair and one
    // left over, the most there are, and a pair broken by a missing channel.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double specials[] = {0.0, -0.0, kNaN, kInf, -kInf, 1e300, -3e-320, 0.999999};
    struct Layout {
        int channels;
        int missing; // a null channel pointer, or -1
    };
    const Layout layouts[] = {{1, -1}, {2, -1}, {3, -1}, {Clipper::kMaxChannels, -1}, {4, 1}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> level(-3.0, 3.0);
    // Every width of the drive and ratio passes up to the widest this
    // processor runs well (wider ones would not run here).
    std::vector<int> widths = {2};
    for (int lanes : {4, 8})
        if (lanes <= tavrel::simd::WidestDoubleLanes())
            widths.push_back(lanes);
    for (const int lanes : widths)
        for (const Layout& layout : layouts) {
            for (int curve : {0, 1, 2, 3, 4, 7}) {
                for (bool emphasis : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << layout.channels << " channels, missing " << layout.missing << ", curve " << curve
                                 << ", emphasis " << emphasis << ", lanes " << lanes);
                    Clipper clipper;
                    ClipperTestAccess::UseLanes(clipper, lanes);
                    clipper.SetSampleRate(96000);
                    clipper.SetChannels(layout.channels);
                    clipper.SetCurve(curve);
                    clipper.SetEmphasis(emphasis);
                    clipper.SetGain(4.5);
                    PlainClipper plain(layout.channels, 96000);
                    plain.curve = curve;
                    plain.emphasis = emphasis;
                    plain.drive = std::exp(4.5 * tavrel::dsp::kDbToLog);
                    for (int frames : {1, 2, 7, 256, 300, 513}) {
                        Block block(layout.channels, frames);
                        for (auto& ch : block.data)
                            for (double& x : ch)
                                x = rng() % 16 == 0 ? specials[rng() % 8] : level(rng);
                        if (frames == 300) // a clean block after the spoilt ones
                            for (auto& ch : block.data)
                                for (double& x : ch)
                                    x = level(rng);
                        Block expected = block;
                        if (layout.missing >= 0)
                            block.pointers[static_cast<std::size_t>(layout.missing)] = nullptr;
                        clipper.Process(block.Ptr(), frames);
                        plain.Process(expected, layout.missing);
                        ASSERT_EQ(Bits(block), Bits(expected)) << frames << " frames";
                        const double reductionDb = tavrel::dsp::kLogToDb * std::log(std::fabs(plain.ratio));
                        const double peakDb = tavrel::dsp::kLogToDb * std::log(std::fabs(plain.peak));
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(clipper.GetReductionDb()),
                                  std::bit_cast<std::uint64_t>(reductionDb));
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(clipper.GetPeakDb()),
                                  std::bit_cast<std::uint64_t>(peakDb));
                    }
                }
            }
        }
}

TEST(Clipper, CurvesMapSamplesByTheirFormula)
{
    struct Row {
        ClipCurve curve;
        double in;
        double out;
    };
    const Row rows[] = {
        {ClipCurve::Hard, 1.0, 1.0},
        {ClipCurve::Hard, -1.0, -1.0},
        {ClipCurve::Hard, 1.5, 1.0},
        {ClipCurve::Hard, -3.0, -1.0},
        {ClipCurve::Hard, 0.25, 0.25},
        {ClipCurve::SoftA, 2.0, std::tanh(2.0)},
        {ClipCurve::SoftB, 4.0, std::sin(4.0)}, // folds back to about -0.757
        {ClipCurve::SoftC, 2.0, 2.0 / std::sqrt(5.0)},
        {ClipCurve::Tape, 0.01, std::erf(0.01)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.curve));
        SCOPED_TRACE(row.in);
        EXPECT_DOUBLE_EQ(ClipOne(static_cast<int>(row.curve), {row.in})[0], row.out);
    }
    EXPECT_NEAR(std::sin(4.0), -0.757, 1e-3);
    // Curve values outside the table pass the driven sample unchanged.
    EXPECT_EQ(ClipOne(5, {3.0})[0], 3.0);
    EXPECT_EQ(ClipOne(-1, {-7.5}, 6.0)[0], -7.5 * std::exp(6.0 * 0.1151292546497));
}

TEST(Clipper, MetersDescribeTheLastBlockAlone)
{
    Clipper clipper;
    clipper.SetSampleRate(48000);
    clipper.SetCurve(static_cast<int>(ClipCurve::Hard));
    clipper.SetChannels(2);

    Block loud(2, 4);
    loud.data[0] = {0.1, 2.0, -0.5, 0.0};
    loud.data[1] = {0.0, -4.0, 0.3, 0.2};
    clipper.Process(loud.Ptr(), 4);
    EXPECT_NEAR(clipper.GetReductionDb(), 20.0 * std::log10(0.25), 1e-9); // -4 clipped to -1
    EXPECT_NEAR(clipper.GetPeakDb(), 20.0 * std::log10(4.0), 1e-9);

    // Tape lifts small samples (erf(x) ~ 1.128 x) yet the reduction stays 0 dB.
    clipper.SetCurve(static_cast<int>(ClipCurve::Tape));
    Block quiet(2, 3, 0.01);
    clipper.Process(quiet.Ptr(), 3);
    EXPECT_GT(quiet.data[0][0], 0.01);
    EXPECT_EQ(clipper.GetReductionDb(), 0.0);

    // Silence and empty blocks: 0 dB reduction, peak minus infinity.
    Block silent(2, 8);
    clipper.Process(silent.Ptr(), 8);
    EXPECT_EQ(clipper.GetReductionDb(), 0.0);
    EXPECT_EQ(clipper.GetPeakDb(), -std::numeric_limits<double>::infinity());
    Block untouched(2, 2, 5.0);
    clipper.Process(untouched.Ptr(), 0);
    EXPECT_EQ(untouched.data[0][0], 5.0);
    EXPECT_EQ(clipper.GetReductionDb(), 0.0);
    EXPECT_EQ(clipper.GetPeakDb(), -std::numeric_limits<double>::infinity());

    // A NaN sample counts as zero for the ratio.
    Block nan(1, 2);
    nan.data[0] = {std::numeric_limits<double>::quiet_NaN(), 0.5};
    clipper.SetChannels(1);
    clipper.SetCurve(static_cast<int>(ClipCurve::Hard));
    clipper.Process(nan.Ptr(), 2);
    EXPECT_EQ(clipper.GetReductionDb(), 0.0);
}

TEST(Clipper, DriveIsExactAtZeroDb)
{
    EXPECT_EQ(ClipOne(5, {0.3}, 0.0)[0], 0.3);
    const double drive = ClipOne(5, {1.0}, 24.0)[0];
    EXPECT_EQ(drive, std::exp(24.0 * 0.1151292546497));
    EXPECT_NEAR(drive, 15.85, 0.01);
}

TEST(Clipper, EmphasisWrapsTheCurveAndSurvivesRateChanges)
{
    // With an identity curve the clipper is the +3 dB shelf then the -3 dB
    // shelf; reference filters see the same rate change without a reset.
    using tavrel::filters::RbjHighShelf;
    RbjHighShelf pre;
    RbjHighShelf de;
    Clipper clipper;
    clipper.SetCurve(99);
    clipper.SetEmphasis(true);
    clipper.SetChannels(1);

    std::vector<double> expected;
    std::vector<double> actual;
    for (int rate : {44100, 96000}) {
        clipper.SetSampleRate(rate);
        pre.Setup(3.0, 4500.0 / rate, 0.7);
        de.Setup(-3.0, 4500.0 / rate, 0.7);
        std::vector<double> block(64);
        for (int n = 0; n < 64; ++n) {
            block[n] = std::sin(0.9 * n + rate);
            expected.push_back(de.ProcessSample(pre.ProcessSample(block[n])));
        }
        double* ch = block.data();
        clipper.Process(&ch, 64);
        actual.insert(actual.end(), block.begin(), block.end());
    }
    EXPECT_EQ(actual, expected);

    // With emphasis off the states stand still and resume afterwards.
    clipper.SetEmphasis(false);
    std::vector<double> plain = {0.5, -0.5};
    double* ch = plain.data();
    clipper.Process(&ch, 2);
    EXPECT_EQ(plain, (std::vector<double>{0.5, -0.5}));
    clipper.SetEmphasis(true);
    std::vector<double> more = {0.2};
    ch = more.data();
    clipper.Process(&ch, 1);
    EXPECT_EQ(more[0], de.ProcessSample(pre.ProcessSample(0.2)));
}

TEST(Clipper, ServesAtMostTenChannels)
{
    // Ten filter pairs exist; a larger count is held at ten, so nothing
    // outside the arrays is touched and further channels stay as they came.
    Clipper clipper;
    clipper.SetSampleRate(48000);
    clipper.SetCurve(static_cast<int>(ClipCurve::Hard));
    clipper.SetEmphasis(true);
    clipper.SetChannels(12);
    Block block(12, 3);
    for (auto& ch : block.data)
        ch = {0.5, 2.0, -0.25};
    block.data[11][1] = 8.0;
    clipper.Process(block.Ptr(), 3);
    EXPECT_NE(block.data[9], (std::vector<double>{0.5, 2.0, -0.25}));
    EXPECT_EQ(block.data[10], (std::vector<double>{0.5, 2.0, -0.25}));
    EXPECT_NEAR(clipper.GetPeakDb(), 20.0 * std::log10(2.0), 1e-9); // channel 11 unseen
}

TEST(Clipper, NonFiniteSampleSpoilsOnlyItsOwnBlock)
{
    // A NaN or infinity through the Tape curve with emphasis used to leave the
    // emphasis state NaN for good (output stuck at DC). The next block must
    // sound as from a clipper that never saw it.
    const std::vector<double> next = {0.3, -0.6, 0.9, 0.1};
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e308, 1e30}) {
        SCOPED_TRACE(bad);
        Clipper poisoned;
        Clipper fresh;
        for (Clipper* c : {&poisoned, &fresh}) {
            c->SetSampleRate(44100);
            c->SetCurve(static_cast<int>(ClipCurve::Tape));
            c->SetEmphasis(true);
            c->SetGain(12.0);
        }
        std::vector<double> spoilt = {0.2, bad, 0.2};
        double* ch = spoilt.data();
        poisoned.Process(&ch, 3);

        std::vector<double> a = next;
        std::vector<double> b = next;
        ch = a.data();
        poisoned.Process(&ch, 4);
        ch = b.data();
        fresh.Process(&ch, 4);
        EXPECT_EQ(a, b);
    }
}

TEST(Clipper, EmphasisAtRatesWithoutRoomAboveTheCornerStaysBounded)
{
    // Mended: at 9000 Hz and below the 4500 Hz corner reaches Nyquist and the
    // cookbook shelf turns unstable; the filters pass the signal instead.
    for (int rate : {8000, 9000, 0, -44100}) {
        Clipper clipper;
        clipper.SetSampleRate(rate);
        clipper.SetCurve(static_cast<int>(ClipCurve::Tape));
        clipper.SetEmphasis(true);
        std::vector<double> x(80000);
        for (std::size_t n = 0; n < x.size(); ++n)
            x[n] = std::sin(0.37 * static_cast<double>(n)) + ((n % 7) == 0 ? 0.5 : -0.2);
        const std::vector<double> in = x;
        double* ch = x.data();
        clipper.Process(&ch, static_cast<int>(x.size()));
        for (std::size_t n = 0; n < x.size(); ++n)
            ASSERT_EQ(x[n], std::erf(in[n])) << rate << " at " << n;
    }
    // Just above, the shelf is designed and stable.
    Clipper clipper;
    clipper.SetSampleRate(9001);
    clipper.SetCurve(static_cast<int>(ClipCurve::Hard));
    clipper.SetEmphasis(true);
    std::vector<double> x(200000, 0.0);
    x[0] = 1.0;
    double* ch = x.data();
    clipper.Process(&ch, static_cast<int>(x.size()));
    EXPECT_LT(std::fabs(x.back()), 1e-6);
}

TEST(Clipper, ProcessAllocatesNothing)
{
    Clipper clipper;
    clipper.SetSampleRate(768000);
    clipper.SetChannels(2);
    clipper.SetEmphasis(true);
    Block block(2, 512, 0.7);
    for (int curve = 0; curve <= 5; ++curve) {
        clipper.SetCurve(curve);
        tavrel::test::AllocationScope scope;
        clipper.Process(block.Ptr(), 512);
        EXPECT_EQ(scope.Count(), 0u);
    }
}
