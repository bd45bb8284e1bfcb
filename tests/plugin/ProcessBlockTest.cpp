#include "PluginTestSupport.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Decibels to amplitude by the textbook formula, independent of the product's
// own conversion; comparisons allow for the last bits in which the two differ.
double DbToAmplitude(double db) { return std::pow(10.0, db / 20.0); }

// Records every latency the plug-in reports.
struct LatencyRecorder : tavrel::framework::FormatHost {
    void InformHostOfLatencyChange(int latency) override { reports.push_back(latency); }
    std::vector<int> reports;
};

void Process(TavrelBorvikRv3& plugin, AudioBuffer& audio)
{
    plugin.ProcessBlock(audio.Pointers(), audio.Pointers(), audio.Frames());
}

TEST(ProcessBlockLatency, FirstBlockReportsTheTable)
{
    struct Row {
        double rate;
        int clipperOs, limiterOs;
        bool lookahead;
        int latency;
    };
    const Row rows[] = {
        {48000, 0, 0, false, 1}, {48000, 2, 0, false, 6},   {48000, 0, 2, false, 5},
        {48000, 1, 4, false, 10}, {48000, 0, 0, true, 480}, {48000, 0, 1, true, 485},
        {44100, 2, 2, true, 451},
    };
    for (const auto& row : rows) {
        auto plugin = MakeRunningPlugin(row.rate);
        LatencyRecorder recorder;
        plugin->SetFormatHost(&recorder);
        SetParam(*plugin, ParamId::ClipperOversampling, row.clipperOs);
        SetParam(*plugin, ParamId::LimiterOversampling, row.limiterOs);
        SetParam(*plugin, ParamId::LimiterLookahead, row.lookahead);
        AudioBuffer audio(2, 128);
        Process(*plugin, audio);
        Process(*plugin, audio);
        EXPECT_EQ(recorder.reports, std::vector<int>{row.latency})
            << row.rate << " Hz, os " << row.clipperOs << "/" << row.limiterOs << ", lookahead " << row.lookahead;
        EXPECT_EQ(plugin->GetLatency(), row.latency);
        plugin->SetFormatHost(nullptr);
    }
}

TEST(ProcessBlockLatency, LookaheadSwitchedOnReportsInTheNextBlock)
{
    auto plugin = MakeRunningPlugin(48000);
    AudioBuffer audio(2, 64);
    Process(*plugin, audio);
    EXPECT_EQ(plugin->GetLatency(), 1);
    SetParam(*plugin, ParamId::LimiterLookahead, 1);
    Process(*plugin, audio);
    EXPECT_EQ(plugin->GetLatency(), 480);
}

TEST(ProcessBlockLevels, QuietFirstSampleEndsTheScan)
{
    auto plugin = MakeRunningPlugin();
    TavrelBorvikRv3Probe probe(*plugin);
    AudioBuffer audio(2, 64);
    audio.Fill(0.5);
    audio.data[0][0] = 0.01;
    Process(*plugin, audio);
    EXPECT_EQ(probe.MeanLevel(), 0.0);
    EXPECT_EQ(probe.PeakLevel(), 0.0);

    audio.Fill(0.5);
    double mean = 0.0, peak = 0.0;
    for (int n = 0; n < 128; ++n) {
        mean += (0.25 - mean) * 0.01;
        peak = std::max(peak + (0.25 - peak) * 0.01, 0.25);
    }
    Process(*plugin, audio);
    EXPECT_NEAR(probe.MeanLevel(), mean, 1e-15);
    EXPECT_EQ(probe.PeakLevel(), peak);
}

TEST(ProcessBlockLevels, NonFiniteBlockLeavesTheFollowersAsASilentOneWould)
{
    // One plug-in gets a block with a NaN, an infinity, an absurd and an
    // overflowing sample; its twin gets silence there. From then on both must agree, and
    // the automatic release keeps working on what follows.
    auto poisoned = MakeRunningPlugin();
    auto twin = MakeRunningPlugin();
    TavrelBorvikRv3Probe p(*poisoned), t(*twin);
    const double specials[] = {NAN, INFINITY, 1e30, 1e200};
    for (double special : specials) {
        SCOPED_TRACE(special);
        // Each call gets fresh buffers: the plug-in processes in place.
        auto loud = [](TavrelBorvikRv3& plugin) {
            AudioBuffer audio(2, 256);
            for (int i = 0; i < 256; ++i)
                audio.data[0][i] = audio.data[1][i] = 0.6 * std::sin(i * 0.05) + (i % 2 ? 0.3 : -0.3);
            Process(plugin, audio);
        };
        for (auto* plugin : {poisoned.get(), twin.get()}) {
            SetParam(*plugin, ParamId::AutoRelease, 1);
            loud(*plugin);
        }
        AudioBuffer bad(2, 256), silent(2, 256);
        bad.Fill(0.5);
        bad.data[1][100] = special;
        Process(*poisoned, bad);
        Process(*twin, silent);
        for (int n = 0; n < 4; ++n) {
            loud(*poisoned);
            loud(*twin);
        }
        ASSERT_TRUE(std::isfinite(p.MeanLevel()));
        EXPECT_EQ(p.MeanLevel(), t.MeanLevel());
        EXPECT_EQ(p.PeakLevel(), t.PeakLevel());
        poisoned->HandleIdle();
        twin->HandleIdle();
        const auto release = [](TavrelBorvikRv3& plugin) { return plugin.GetParam(ToIndex(ParamId::LimiterRelease))->Value(); };
        EXPECT_EQ(release(*poisoned), release(*twin));
        EXPECT_LT(release(*poisoned), 499.0); // a real estimate, not the empty range's middle
    }
}

TEST(ProcessBlockLatency, AStageCountsItsDelayOnlyWhileItRuns)
{
    // Both stages at 4x; the limiter's ring holds 10 ms at 192 kHz with
    // lookahead on (480 host samples) and one frame with it off, which
    // truncates to 0 host samples at 4x.
    struct Row {
        bool clipperOn, limiterOn, lookahead;
        int latency;
    };
    const Row rows[] = {
        {true, true, false, 10}, {false, true, false, 5}, {true, false, false, 5}, {false, false, false, 0},
        {true, true, true, 490},  {false, true, true, 485},  {true, false, true, 5},  {false, false, true, 0},
    };
    for (const auto& row : rows) {
        auto plugin = MakeRunningPlugin(48000);
        SetParam(*plugin, ParamId::ClipperOversampling, 2);
        SetParam(*plugin, ParamId::LimiterOversampling, 2);
        SetParam(*plugin, ParamId::LimiterLookahead, row.lookahead);
        SetParam(*plugin, ParamId::ClipperEnabled, row.clipperOn);
        SetParam(*plugin, ParamId::LimiterEnabled, row.limiterOn);
        AudioBuffer audio(2, 128);
        Process(*plugin, audio);
        EXPECT_EQ(plugin->GetLatency(), row.latency)
            << "clipper " << row.clipperOn << ", limiter " << row.limiterOn << ", lookahead " << row.lookahead;
    }
}

TEST(ProcessBlockLatency, SwitchingTheLimiterOffWithLookaheadDropsItsShareAtOnce)
{
    auto plugin = MakeRunningPlugin(48000);
    SetParam(*plugin, ParamId::LimiterLookahead, 1);
    AudioBuffer audio(2, 64);
    Process(*plugin, audio);
    EXPECT_EQ(plugin->GetLatency(), 480);
    SetParam(*plugin, ParamId::LimiterEnabled, 0);
    Process(*plugin, audio);
    EXPECT_EQ(plugin->GetLatency(), 0);
    SetParam(*plugin, ParamId::LimiterEnabled, 1);
    Process(*plugin, audio);
    EXPECT_EQ(plugin->GetLatency(), 480);
}

TEST(ProcessBlockClamps, LimiterOutputStaysWithinTheCeiling)
{
    auto plugin = MakeRunningPlugin();
    SetParam(*plugin, ParamId::LimiterGain, 24);
    AudioBuffer audio(2, 512);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    const double ceiling = DbToAmplitude(-0.2) * (1.0 + 1e-12);
    double loudest = 0.0;
    for (int block = 0; block < 20; ++block) {
        for (auto& ch : audio.data)
            for (auto& x : ch)
                x = dist(rng);
        Process(*plugin, audio);
        for (const auto& ch : audio.data)
            for (double x : ch) {
                ASSERT_LE(std::abs(x), ceiling);
                loudest = std::max(loudest, std::abs(x));
            }
    }
    // Noise raised by 24 dB is limited to the ceiling, not merely below it.
    EXPECT_GT(loudest, DbToAmplitude(-1.0));
}

TEST(ProcessBlockClamps, NotANumberLeavesTheClipperClampAsPlusOne)
{
    auto plugin = MakeRunningPlugin();
    SetParam(*plugin, ParamId::LimiterEnabled, 0);
    SetParam(*plugin, ParamId::ClipperType, 0);
    AudioBuffer audio(1, 8);
    plugin->SetInputChannelsConnected(1);
    audio.data[0][3] = std::nan("");
    Process(*plugin, audio);
    EXPECT_EQ(audio.data[0][3], 1.0);
}

TEST(ProcessBlockClamps, AnInfiniteSampleDoesNotSilenceTheLimiter)
{
    auto plugin = MakeRunningPlugin();
    SetParam(*plugin, ParamId::ClipperEnabled, 0);
    AudioBuffer audio(2, 512);
    audio.Fill(0.1);
    audio.data[0][100] = INFINITY;
    audio.data[1][200] = -INFINITY;
    plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 512);
    for (int block = 0; block < 40; ++block) { // the release lets go within a second
        audio.Fill(0.1);
        plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 512);
    }
    EXPECT_NEAR(audio.data[0][511], 0.1, 1e-3);
    EXPECT_NEAR(audio.data[1][511], 0.1, 1e-3);
}

// Output of one block for a switch setting, Hard clipper curve, input x.
std::vector<double> RunSwitches(bool clipper, bool limiter, bool delta, double clipGainDb, std::vector<double> x)
{
    auto plugin = MakeRunningPlugin();
    plugin->SetInputChannelsConnected(1);
    SetParam(*plugin, ParamId::ClipperType, 0);
    SetParam(*plugin, ParamId::ClipperEnabled, clipper);
    SetParam(*plugin, ParamId::LimiterEnabled, limiter);
    SetParam(*plugin, ParamId::Delta, delta);
    SetParam(*plugin, ParamId::ClipperGain, clipGainDb);
    AudioBuffer audio(1, static_cast<int>(x.size()));
    audio.data[0] = x;
    audio.pointers[0] = audio.data[0].data();
    Process(*plugin, audio);
    return audio.data[0];
}

TEST(ProcessBlockDelta, OutputTable)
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

TEST(ProcessBlockGainCompensation, DividesOutBothStageGains)
{
    auto run = [](bool compensate) {
        auto plugin = MakeRunningPlugin();
        SetParam(*plugin, ParamId::ClipperGain, 6);
        SetParam(*plugin, ParamId::LimiterGain, 3);
        SetParam(*plugin, ParamId::GainCompensation, compensate);
        AudioBuffer audio(2, 256);
        for (int i = 0; i < 256; ++i)
            audio.data[0][i] = audio.data[1][i] = 0.3 * std::sin(i * 0.05);
        Process(*plugin, audio);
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

TEST(ProcessBlockGainCompensation, SkippedWhileDeltaIsOn)
{
    const std::vector<double> x = {0.1, 0.2, -0.3};
    auto plugin = MakeRunningPlugin();
    plugin->SetInputChannelsConnected(1);
    SetParam(*plugin, ParamId::ClipperEnabled, 0);
    SetParam(*plugin, ParamId::LimiterEnabled, 0);
    SetParam(*plugin, ParamId::GainCompensation, 1);
    SetParam(*plugin, ParamId::Delta, 1);
    SetParam(*plugin, ParamId::ClipperGain, 6);
    AudioBuffer audio(1, 3);
    audio.data[0] = x;
    audio.pointers[0] = audio.data[0].data();
    Process(*plugin, audio);
    EXPECT_EQ(audio.data[0], x);
}

TEST(ProcessBlockBuffers, ChannelComingIntoUseGetsCurrentSize)
{
    auto plugin = MakeRunningPlugin(48000, 1024, 1);
    TavrelBorvikRv3Probe probe(*plugin);
    SetParam(*plugin, ParamId::ClipperOversampling, 2);
    AudioBuffer mono(1, 1024);
    Process(*plugin, mono); // block size step resizes channel 0 only... and the factor step all six
    plugin->SetBlockSize(2048);
    AudioBuffer big(1, 2048);
    Process(*plugin, big); // resizes only the channel in use
    EXPECT_EQ(probe.ClipperReference()[1].size(), 512u * 4u);
    plugin->SetInputChannelsConnected(2);
    AudioBuffer stereo(2, 2048);
    stereo.Fill(0.5);
    Process(*plugin, stereo);
    EXPECT_EQ(probe.ClipperReference()[1].size(), 2048u * 4u);
    EXPECT_EQ(probe.LimiterReference()[1].size(), 2048u);
}

TEST(ProcessBlockBuffers, HostOverrunsAreContained)
{
    auto plugin = MakeRunningPlugin(48000, 256, 8);
    SetParam(*plugin, ParamId::ClipperOversampling, 1);
    SetParam(*plugin, ParamId::LimiterOversampling, 1);
    AudioBuffer in(8, 1000), out(8, 1000);
    in.Fill(0.5);
    plugin->ProcessBlock(in.Pointers(), out.Pointers(), 1000); // more frames and channels than prepared
    for (int ch = 6; ch < 8; ++ch)
        EXPECT_EQ(out.data[ch], in.data[ch]) << "extra channels pass through";
    for (int ch = 0; ch < 6; ++ch)
        for (double x : out.data[ch])
            ASSERT_TRUE(std::isfinite(x));
}

TEST(ProcessBlockAllocation, SteadyStateWithAutomationAllocatesNothing)
{
    auto plugin = MakeRunningPlugin(48000, 256, 2);
    SetParam(*plugin, ParamId::LimiterOversampling, 2);
    SetParam(*plugin, ParamId::ClipperOversampling, 1);
    SetParam(*plugin, ParamId::ClipperType, 4);
    AudioBuffer audio(2, 256);
    Process(*plugin, audio); // first block: channel count, factors, latency
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const ParamId automated[] = {ParamId::ClipperGain, ParamId::ClipperType, ParamId::LimiterGain,
                                 ParamId::LimiterType, ParamId::LimiterRelease, ParamId::LimiterCeiling,
                                 ParamId::SyncReleaseToTempo, ParamId::Delta, ParamId::GainCompensation,
                                 ParamId::LimiterLookahead, ParamId::AutoRelease};
    tavrel::test::AllocationScope scope;
    for (int block = 0; block < 3000; ++block) {
        const ParamId id = automated[block % std::size(automated)];
        plugin->SetParameterFromHost(ToIndex(id), unit(rng));
        for (auto& ch : audio.data)
            for (auto& x : ch)
                x = unit(rng) * 2.0 - 1.0;
        Process(*plugin, audio);
    }
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(ProcessingReset, SameSettingsKeepTheMeters)
{
    auto plugin = MakeRunningPlugin();
    TavrelBorvikRv3Probe probe(*plugin);
    AudioBuffer audio(2, 4800);
    for (int i = 0; i < 4800; ++i)
        audio.data[0][i] = audio.data[1][i] = 0.5 * std::sin(i * 0.1);
    for (int n = 0; n < 10; ++n)
        Process(*plugin, audio);
    const double before = probe.Integrated();
    ASSERT_TRUE(std::isfinite(before));
    plugin->ResetProcessing(); // processing stops with nothing changed
    EXPECT_EQ(probe.Integrated(), before);

    plugin->SetSampleRate(44100.5); // a fraction never equals the stored whole rate
    plugin->ResetProcessing();
    EXPECT_EQ(probe.SampleRate(), 44100);
    EXPECT_FALSE(std::isfinite(probe.Integrated()));
    EXPECT_TRUE(probe.ClipperFactorChanged());
    plugin->ResetProcessing(); // 44100.5 != 44100: the full work again
    EXPECT_TRUE(probe.LimiterFactorChanged());
}

TEST(ProcessingReset, TailLengthOnlyForLogic)
{
    auto plugin = MakeRunningPlugin();
    EXPECT_EQ(plugin->GetTailSize(), 0);
    auto logic = std::make_unique<TavrelBorvikRv3>(tavrel::framework::InstanceInfo{});
    logic->SetHost("Logic Pro");
    logic->SetSampleRate(48000);
    logic->ResetProcessing();
    EXPECT_EQ(logic->GetTailSize(), 16777215);
}

} // namespace
