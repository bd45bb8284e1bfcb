#include "PluginTestSupport.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Records every latency the plug-in reports.
struct LatencyRecorder : tavrel::framework::FormatHost {
    void InformHostOfLatencyChange(int latency) override { reports.push_back(latency); }
    std::vector<int> reports;
};

void Process(TavrelBorvikRv3& plugin, AudioBuffer& audio)
{
    plugin.ProcessBlock(audio.Pointers(), audio.Pointers(), audio.Frames());
}

TEST(ProcessBlockLatency, TheHostHearsEachChangeOnce)
{
    // The chain works the latency out; the plug-in reports it when it changes,
    // and a parameter change reaches it with the next block.
    auto plugin = MakeRunningPlugin(48000);
    LatencyRecorder recorder;
    plugin->SetFormatHost(&recorder);
    AudioBuffer audio(2, 64);
    Process(*plugin, audio);
    Process(*plugin, audio);
    EXPECT_EQ(recorder.reports, std::vector<int>{1});
    SetParam(*plugin, ParamId::LimiterLookahead, 1);
    Process(*plugin, audio);
    Process(*plugin, audio);
    EXPECT_EQ(recorder.reports, (std::vector<int>{1, 480}));
    EXPECT_EQ(plugin->GetLatency(), 480);
    plugin->SetFormatHost(nullptr);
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
        const auto release = [](TavrelBorvikRv3& plugin) {
            return plugin.GetParam(ToIndex(ParamId::LimiterRelease))->Value();
        };
        EXPECT_EQ(release(*poisoned), release(*twin));
        EXPECT_LT(release(*poisoned), 499.0); // a real estimate, not the empty range's middle
    }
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
    const ParamId automated[] = {ParamId::ClipperGain,        ParamId::ClipperType,    ParamId::LimiterGain,
                                 ParamId::LimiterType,        ParamId::LimiterRelease, ParamId::LimiterCeiling,
                                 ParamId::SyncReleaseToTempo, ParamId::Delta,          ParamId::GainCompensation,
                                 ParamId::LimiterLookahead,   ParamId::AutoRelease};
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
    // Both factors are applied again at set-up, nothing is left for the block.
    EXPECT_EQ(probe.ClipperReference()[0].size(), 512u);
    EXPECT_FALSE(probe.Chain().ClipperFactorPending() || probe.Chain().LimiterFactorPending());
    EXPECT_FALSE(probe.ClipperFactorChanged() || probe.LimiterFactorChanged());
    for (int n = 0; n < 10; ++n)
        Process(*plugin, audio);
    ASSERT_TRUE(std::isfinite(probe.Integrated()));
    plugin->ResetProcessing(); // 44100.5 != 44100: the full work again
    EXPECT_FALSE(std::isfinite(probe.Integrated()));
}

// The factors a project's state holds are applied when the host sets up
// processing, so the first block allocates nothing; its output is the same,
// to the bit, as when the factors arrive with the first block and that block
// applies them.
TEST(ProcessingReset, FirstBlockAfterSetUpAllocatesNothingAndSoundsTheSame)
{
    const std::pair<double, double> factors[] = {{3, 3}, {4, 1}, {0, 2}};
    for (const auto& [clipper, limiter] : factors) {
        auto atSetUp = std::make_unique<TavrelBorvikRv3>(tavrel::framework::InstanceInfo{});
        atSetUp->OnParamReset();
        SetParam(*atSetUp, ParamId::ClipperOversampling, clipper);
        SetParam(*atSetUp, ParamId::LimiterOversampling, limiter);
        SetParam(*atSetUp, ParamId::LimiterLookahead, 1);
        atSetUp->SetSampleRate(48000);
        atSetUp->SetBlockSize(512);
        atSetUp->SetInputChannelsConnected(2);
        atSetUp->ResetProcessing();

        auto inBlock = MakeRunningPlugin(48000, 512, 2);
        SetParam(*inBlock, ParamId::ClipperOversampling, clipper);
        SetParam(*inBlock, ParamId::LimiterOversampling, limiter);
        SetParam(*inBlock, ParamId::LimiterLookahead, 1);

        AudioBuffer a(2, 512), b(2, 512);
        for (int block = 0; block < 8; ++block) {
            for (int i = 0; i < 512; ++i)
                a.data[0][i] = a.data[1][i] = b.data[0][i] = b.data[1][i] =
                    1.4 * std::sin((block * 512 + i) * 0.031) * std::sin((block * 512 + i) * 0.0007);
            if (block == 0) {
                tavrel::test::AllocationScope scope;
                Process(*atSetUp, a);
                EXPECT_EQ(scope.Count(), 0u) << "factors " << clipper << ", " << limiter;
            } else {
                Process(*atSetUp, a);
            }
            Process(*inBlock, b);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(a.data[ch][i]), std::bit_cast<std::uint64_t>(b.data[ch][i]))
                        << "factors " << clipper << ", " << limiter << ", block " << block << ", frame " << i;
        }
    }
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
