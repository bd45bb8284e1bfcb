#include "dsp/ProcessingChain.h"

#include "Block.h"
#include "ProcessingChainProbe.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

using tavrel::test::Block;

// Decibels to amplitude by the textbook formula, independent of the product's
// own conversion; comparisons allow for the last bits in which the two differ.
double DbToAmplitude(double db) { return std::pow(10.0, db / 20.0); }

// A chain as the plug-in runs it with every parameter at its default,
// prepared for rate and block size.
std::unique_ptr<ProcessingChain> MakeChain(double rate = 48000.0, int blockSize = 512)
{
    auto chain = std::make_unique<ProcessingChain>();
    chain->SetClipperCurve(static_cast<int>(ClipCurve::SoftA));
    chain->SetLimiterType(static_cast<int>(LimiterKind::Transparent));
    chain->SetLimiterRelease(500.0);
    chain->SetLimiterCeiling(-0.2);
    chain->Prepare(rate, blockSize);
    return chain;
}

void Fill(Block& block, double value)
{
    for (auto& ch : block.data)
        std::fill(ch.begin(), ch.end(), value);
}

void Process(ProcessingChain& chain, Block& audio)
{
    chain.Process(audio.Ptr(), audio.Ptr(), audio.Frames(), static_cast<int>(audio.data.size()));
}

TEST(ProcessingChainSetUp, StateRightAfterConstruction)
{
    // Ready for 512-frame blocks on six channels at factor 1, so that the
    // first block of one or two channels counts as a change of channel count.
    const ProcessingChain chain;
    const ProcessingChainProbe probe(chain);
    EXPECT_EQ(&chain.GetCurrentLimiter(), &chain.GetLimiter(LimiterKind::Transparent));
    EXPECT_EQ(chain.GetChannelCount(), 6);
    EXPECT_EQ(chain.GetBlockSize(), 512);
    EXPECT_EQ(chain.GetSampleRate(), 0);
    for (const auto* refs : {&probe.ClipperReference(), &probe.LimiterReference()}) {
        ASSERT_EQ(refs->size(), 6u);
        for (const auto& buffer : *refs)
            EXPECT_EQ(buffer, std::vector<double>(512, 0.0));
    }
}

TEST(ProcessingChainLatency, FirstBlockTable)
{
    struct Row {
        double rate;
        int clipperFactor, limiterFactor;
        bool lookahead, clipperOn, limiterOn;
        int latency;
    };
    // Lookahead holds 10 ms at the host rate; each oversampled stage adds 5.
    // A stage counts only while it runs: with lookahead off the limiter's ring
    // holds one frame, which truncates to 0 host samples above 1x.
    const Row rows[] = {
        {48000, 1, 1, false, true, true, 1},  {48000, 4, 1, false, true, true, 6},
        {48000, 1, 4, false, true, true, 5},  {48000, 2, 16, false, true, true, 10},
        {48000, 1, 1, true, true, true, 480}, {48000, 1, 2, true, true, true, 485},
        {44100, 4, 4, true, true, true, 451}, {48000, 4, 4, false, false, true, 5},
        {48000, 4, 4, false, true, false, 5}, {48000, 4, 4, false, false, false, 0},
        {48000, 4, 4, true, true, true, 490}, {48000, 4, 4, true, false, true, 485},
        {48000, 4, 4, true, true, false, 5},  {48000, 4, 4, true, false, false, 0},
    };
    for (const auto& row : rows) {
        auto chain = MakeChain(row.rate);
        chain->SetClipperOversampling(row.clipperFactor);
        chain->SetLimiterOversampling(row.limiterFactor);
        chain->SetLimiterLookahead(row.lookahead);
        chain->SetClipperEnabled(row.clipperOn);
        chain->SetLimiterEnabled(row.limiterOn);
        Block audio(2, 128);
        Process(*chain, audio);
        EXPECT_EQ(chain->GetLatency(), row.latency)
            << row.rate << " Hz, os " << row.clipperFactor << "/" << row.limiterFactor << ", lookahead "
            << row.lookahead << ", clipper " << row.clipperOn << ", limiter " << row.limiterOn;
    }
}

TEST(ProcessingChainLatency, SwitchingTheLimiterOffWithLookaheadDropsItsShareAtOnce)
{
    auto chain = MakeChain(48000);
    chain->SetLimiterLookahead(true);
    Block audio(2, 64);
    Process(*chain, audio);
    EXPECT_EQ(chain->GetLatency(), 480);
    chain->SetLimiterEnabled(false);
    Process(*chain, audio);
    EXPECT_EQ(chain->GetLatency(), 0);
    chain->SetLimiterEnabled(true);
    Process(*chain, audio);
    EXPECT_EQ(chain->GetLatency(), 480);
}

TEST(ProcessingChainLevels, QuietFirstSampleEndsTheScan)
{
    auto chain = MakeChain();
    Block audio(2, 64);
    Fill(audio, 0.5);
    audio.data[0][0] = 0.01;
    Process(*chain, audio);
    EXPECT_EQ(chain->GetMeanLevel(), 0.0);
    EXPECT_EQ(chain->GetPeakLevel(), 0.0);

    Fill(audio, 0.5);
    double mean = 0.0, peak = 0.0;
    for (int n = 0; n < 128; ++n) {
        mean += (0.25 - mean) * 0.01;
        peak = std::max(peak + (0.25 - peak) * 0.01, 0.25);
    }
    Process(*chain, audio);
    EXPECT_NEAR(chain->GetMeanLevel(), mean, 1e-15);
    EXPECT_EQ(chain->GetPeakLevel(), peak);
}

TEST(ProcessingChainClamps, LimiterOutputStaysWithinTheCeiling)
{
    auto chain = MakeChain();
    chain->SetLimiterGain(24);
    Block audio(2, 512);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    const double ceiling = DbToAmplitude(-0.2) * (1.0 + 1e-12);
    double loudest = 0.0;
    for (int block = 0; block < 20; ++block) {
        for (auto& ch : audio.data)
            for (auto& x : ch)
                x = dist(rng);
        Process(*chain, audio);
        for (const auto& ch : audio.data)
            for (double x : ch) {
                ASSERT_LE(std::abs(x), ceiling);
                loudest = std::max(loudest, std::abs(x));
            }
    }
    // Noise raised by 24 dB is limited to the ceiling, not merely below it.
    EXPECT_GT(loudest, DbToAmplitude(-1.0));
}

TEST(ProcessingChainClamps, NotANumberLeavesTheClipperClampAsPlusOne)
{
    auto chain = MakeChain();
    chain->SetLimiterEnabled(false);
    chain->SetClipperCurve(static_cast<int>(ClipCurve::Hard));
    Block audio(1, 8);
    audio.data[0][3] = std::nan("");
    Process(*chain, audio);
    EXPECT_EQ(audio.data[0][3], 1.0);
}

// With the clipper stage off the limiter stage silences the infinities and
// absurd samples itself; with it on, the clipper's clamp has done so.
TEST(ProcessingChainClamps, AnInfiniteOrAbsurdSampleDoesNotSilenceTheLimiter)
{
    for (const bool clipper : {false, true}) {
        auto chain = MakeChain();
        chain->SetClipperEnabled(clipper);
        Block audio(2, 512);
        Fill(audio, 0.1);
        audio.data[0][100] = INFINITY;
        audio.data[1][200] = -INFINITY;
        audio.data[0][300] = 1e300;
        Process(*chain, audio);
        for (int block = 0; block < 40; ++block) { // the release lets go within a second
            Fill(audio, 0.1);
            Process(*chain, audio);
        }
        const double expected = clipper ? std::tanh(0.1) : 0.1; // the default curve
        EXPECT_NEAR(audio.data[0][511], expected, 1e-3) << "clipper " << clipper;
        EXPECT_NEAR(audio.data[1][511], expected, 1e-3) << "clipper " << clipper;
    }
}

// Output of one block for a switch setting, Hard clipper curve, input x.
std::vector<double> RunSwitches(bool clipper, bool limiter, bool delta, double clipGainDb, std::vector<double> x)
{
    auto chain = MakeChain();
    chain->SetClipperCurve(static_cast<int>(ClipCurve::Hard));
    chain->SetClipperEnabled(clipper);
    chain->SetLimiterEnabled(limiter);
    chain->SetDelta(delta);
    chain->SetClipperGain(clipGainDb);
    Block audio(1, static_cast<int>(x.size()));
    audio.data[0] = x;
    audio.pointers[0] = audio.data[0].data();
    Process(*chain, audio);
    return audio.data[0];
}

TEST(ProcessingChainDelta, OutputTable)
{
    const std::vector<double> x = {0.25, -0.5, 0.8, 2.0, -3.0};
    EXPECT_EQ(RunSwitches(false, false, true, 0, x), x); // both stages off: the input
    EXPECT_EQ(RunSwitches(false, false, false, 0, x), x);

    // Clipper only, Delta: the removed part, gClip x - clip(gClip x), clamped to +-1.
    const double g = DbToAmplitude(6);
    const auto removed = RunSwitches(true, false, true, 6, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double d = g * x[i];
        const double expected = std::clamp(d - std::clamp(d, -1.0, 1.0), -1.0, 1.0);
        EXPECT_NEAR(removed[i], expected, 1e-12) << i;
    }
    // Clipper only, no Delta: the clipped signal.
    const auto clipped = RunSwitches(true, false, false, 6, x);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(clipped[i], std::clamp(g * x[i], -1.0, 1.0), 1e-12) << i;
}

// Delta switched on mid-stream plays exactly what a chain with Delta on all
// along plays: what a stage removes is taken within each block and nothing of
// it carries over (without Delta the chain keeps none). Without oversampling
// from the block of the switch; oversampled, the down-sampling filters still
// hold a few samples of what was played before, so from the block after.
TEST(ProcessingChainDelta, SwitchedOnMidStreamPlaysAsIfOnAllAlong)
{
    struct Row {
        int factor;
        bool clipper;
        bool limiter;
    };
    const Row rows[] = {{1, true, true}, {4, true, true}, {2, true, false}, {1, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.factor << "x, clipper " << row.clipper << ", limiter " << row.limiter);
        auto set = [&](ProcessingChain& chain, bool delta) {
            chain.SetClipperOversampling(row.factor);
            chain.SetLimiterOversampling(row.factor);
            chain.SetClipperEnabled(row.clipper);
            chain.SetLimiterEnabled(row.limiter);
            chain.SetClipperGain(6);
            chain.SetLimiterGain(6);
            chain.SetDelta(delta);
        };
        auto always = MakeChain();
        auto switched = MakeChain();
        set(*always, true);
        set(*switched, false);
        for (int n = 0; n < 6; ++n) {
            if (n == 3)
                switched->SetDelta(true);
            Block a(2, 512), b(2, 512);
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    a.data[ch][i] = b.data[ch][i] = 1.3 * std::sin((n * 512 + i) * (0.05 + 0.03 * ch));
            Process(*always, a);
            Process(*switched, b);
            if (n >= (row.factor == 1 ? 3 : 4)) {
                EXPECT_EQ(a.data, b.data) << "block " << n;
            }
        }
    }
}

TEST(ProcessingChainGainCompensation, DividesOutBothStageGains)
{
    auto run = [](bool compensate) {
        auto chain = MakeChain();
        chain->SetClipperGain(6);
        chain->SetLimiterGain(3);
        chain->SetGainCompensation(compensate);
        Block audio(2, 256);
        for (int i = 0; i < 256; ++i)
            audio.data[0][i] = audio.data[1][i] = 0.3 * std::sin(i * 0.05);
        Process(*chain, audio);
        return audio.data[0];
    };
    const auto plain = run(false);
    const auto compensated = run(true);
    // 6 dB into the clipper and 3 dB into the limiter: 9 dB taken off the output.
    const double k = DbToAmplitude(-9);
    ASSERT_GT(*std::max_element(plain.begin(), plain.end()), 0.1);
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_NEAR(compensated[i], plain[i] * k, 1e-12) << i;
}

TEST(ProcessingChainGainCompensation, SkippedWhileDeltaIsOn)
{
    const std::vector<double> x = {0.1, 0.2, -0.3};
    auto chain = MakeChain();
    chain->SetClipperEnabled(false);
    chain->SetLimiterEnabled(false);
    chain->SetGainCompensation(true);
    chain->SetDelta(true);
    chain->SetClipperGain(6);
    Block audio(1, 3);
    audio.data[0] = x;
    audio.pointers[0] = audio.data[0].data();
    Process(*chain, audio);
    EXPECT_EQ(audio.data[0], x);
}

TEST(ProcessingChainMeterTap, SeesTheOutputBeforeGainCompensation)
{
    // 6 dB into a Hard clipper that does not clip; compensation takes the
    // 6 dB off again after the tap.
    auto chain = MakeChain();
    chain->SetClipperCurve(static_cast<int>(ClipCurve::Hard));
    chain->SetLimiterEnabled(false);
    chain->SetClipperGain(6);
    chain->SetGainCompensation(true);
    Block audio(2, 16, 0.25);
    std::vector<double> tapped;
    chain->Process(audio.Ptr(), audio.Ptr(), 16, 2, [&](double* const* out, int channels, int frames) {
        EXPECT_EQ(channels, 2);
        tapped.assign(out[1], out[1] + frames);
    });
    ASSERT_EQ(tapped.size(), 16u);
    for (double x : tapped)
        EXPECT_NEAR(x, 0.25 * DbToAmplitude(6), 1e-12);
    for (double x : audio.data[1])
        EXPECT_NEAR(x, 0.25, 1e-12);
}

TEST(ProcessingChainBuffers, ChannelComingIntoUseGetsCurrentSize)
{
    auto chain = MakeChain(48000, 1024);
    ProcessingChainProbe probe(*chain);
    chain->SetClipperOversampling(4);
    Block mono(1, 1024);
    Process(*chain, mono); // the factor step sizes all six, the block-size step channel 0 only
    chain->SetMaxBlock(2048);
    Block big(1, 2048);
    Process(*chain, big); // resizes only the channel in use
    EXPECT_EQ(probe.ClipperReference()[1].size(), 512u * 4u);
    Block stereo(2, 2048, 0.5);
    Process(*chain, stereo);
    EXPECT_EQ(probe.ClipperReference()[1].size(), 2048u * 4u);
    EXPECT_EQ(probe.LimiterReference()[1].size(), 2048u);
}

TEST(ProcessingChainBuffers, HostOverrunsAreContained)
{
    auto chain = MakeChain(48000, 256);
    chain->SetClipperOversampling(2);
    chain->SetLimiterOversampling(2);
    Block in(8, 1000, 0.5), out(8, 1000);
    chain->Process(in.Ptr(), out.Ptr(), 1000, 8); // more frames and channels than prepared
    for (int ch = 6; ch < 8; ++ch)
        EXPECT_EQ(out.data[ch], in.data[ch]) << "extra channels pass through";
    for (int ch = 0; ch < 6; ++ch)
        for (double x : out.data[ch])
            ASSERT_TRUE(std::isfinite(x));
}

TEST(ProcessingChainReset, GoesOnAsAFreshChainWithoutAllocating)
{
    struct Row {
        int limiterKind;
        int factor;
        bool lookahead;
        ClipCurve curve;
    };
    const Row rows[] = {
        {0, 1, false, ClipCurve::SoftA}, {1, 2, true, ClipCurve::Tape},  {2, 1, true, ClipCurve::SoftC},
        {3, 4, true, ClipCurve::Tape},   {4, 2, false, ClipCurve::Hard},
    };
    auto loud = [](Block& audio, int offset) {
        for (int i = 0; i < audio.Frames(); ++i) {
            audio.data[0][i] = 1.5 * std::sin((i + offset) * 0.07);
            audio.data[1][i] = 1.2 * std::sin((i + offset) * 0.11) + (i % 3 == 0 ? 0.4 : -0.2);
        }
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.limiterKind);
        auto set = [&](ProcessingChain& chain) {
            chain.SetLimiterType(row.limiterKind);
            chain.SetClipperOversampling(row.factor);
            chain.SetLimiterOversampling(row.factor);
            chain.SetLimiterLookahead(row.lookahead);
            chain.SetClipperCurve(static_cast<int>(row.curve));
            chain.SetClipperGain(6);
            chain.SetLimiterGain(9);
        };
        auto used = MakeChain();
        auto fresh = MakeChain();
        set(*used);
        set(*fresh);
        for (int n = 0; n < 8; ++n) {
            Block audio(2, 512);
            loud(audio, n * 512 + 17);
            Process(*used, audio);
        }
        {
            tavrel::test::AllocationScope scope;
            used->Reset();
            EXPECT_EQ(scope.Count(), 0u);
        }
        EXPECT_EQ(used->GetMeanLevel(), 0.0);
        for (int n = 0; n < 4; ++n) {
            Block a(2, 512), b(2, 512);
            loud(a, n * 512);
            loud(b, n * 512);
            Process(*used, a);
            Process(*fresh, b);
            ASSERT_EQ(a.data, b.data) << "block " << n;
            EXPECT_EQ(used->GetLimiterReductionDb(), fresh->GetLimiterReductionDb());
            EXPECT_EQ(used->GetPeakLevel(), fresh->GetPeakLevel());
        }
    }
}

// The ceiling reaches every limiter when it changes, so the order of a
// ceiling change and a change of limiter does not matter.
TEST(ProcessingChainSettings, CeilingSetBeforeASwitchOfLimiterHolds)
{
    for (const int kind : {0, 1, 2, 4}) {
        SCOPED_TRACE(kind);
        auto ceilingFirst = MakeChain();
        auto kindFirst = MakeChain();
        ceilingFirst->SetLimiterCeiling(-3.0);
        ceilingFirst->SetLimiterType(kind);
        kindFirst->SetLimiterType(kind);
        kindFirst->SetLimiterCeiling(-3.0);
        for (int n = 0; n < 3; ++n) {
            Block a(2, 512), b(2, 512);
            for (int i = 0; i < 512; ++i)
                for (auto* block : {&a, &b}) {
                    block->data[0][i] = 1.4 * std::sin((n * 512 + i) * 0.05);
                    block->data[1][i] = 0.9 * std::sin((n * 512 + i) * 0.09);
                }
            Process(*ceilingFirst, a);
            Process(*kindFirst, b);
            ASSERT_EQ(a.data, b.data) << "block " << n;
            EXPECT_EQ(ceilingFirst->GetLimiterReductionDb(), kindFirst->GetLimiterReductionDb());
        }
    }
}

} // namespace
