#include "PluginTestSupport.h"
#include "tests/dsp/LimiterTestAccess.h"

#include <gtest/gtest.h>

namespace {

class ParamChangesTest : public ::testing::Test {
protected:
    void SetUp() override { plugin->OnParamReset(); }

    // All five limiters always get the same release; returns it.
    double Release()
    {
        probe.ApplyQueuedChanges();
        const double first = LimiterTestAccess::ReleaseMs(*probe.GetLimiter(LimiterKind::Simple));
        for (int k = 1; k < 5; ++k)
            EXPECT_EQ(LimiterTestAccess::ReleaseMs(*probe.GetLimiter(static_cast<LimiterKind>(k))), first);
        return first;
    }

    std::unique_ptr<TavrelBorvikRv3> plugin = std::make_unique<TavrelBorvikRv3>(tavrel::framework::InstanceInfo{});
    TavrelBorvikRv3Probe probe{*plugin};
};

TEST_F(ParamChangesTest, InitialisationPassLeavesTheSyncedQuarterNote)
{
    EXPECT_DOUBLE_EQ(Release(), 500.0); // "1/4" at the default tempo of 120
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(probe.RawCachedValue(i), plugin->GetParam(i)->Value()) << "index " << i;
}

TEST_F(ParamChangesTest, SyncedReleaseUsesTheTempoAtTheChange)
{
    // The initialisation pass ran at 120 bpm; the host then reports 100 with
    // the first block. The release stays that of 120 until index 8 is applied again.
    plugin->SetTempo(100.0);
    AudioBuffer audio(2, 64);
    plugin->SetSampleRate(48000);
    plugin->SetInputChannelsConnected(2);
    plugin->ResetProcessing();
    plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 64);
    EXPECT_DOUBLE_EQ(Release(), 500.0);
    SetParam(*plugin, ParamId::SyncReleaseToTempo, 11); // "1/4" again, now at 100
    EXPECT_DOUBLE_EQ(Release(), 600.0);
}

// Every note length of "Sync release to Tempo" with the release it gives at
// 120 bpm and at 150 bpm (a quarter note of 500 and of 400 ms). Dotted
// lengths are 1.5 times the plain one, triplets 0.33 times it.
TEST_F(ParamChangesTest, SyncedReleaseFollowsTheTempoTable)
{
    struct Row {
        int value;
        const char* label;
        double at120, at150; // ms
    };
    const Row rows[] = {
        {1, "1/32t", 20.625, 16.5}, {2, "1/32", 62.5, 50},    {3, "1/32.", 93.75, 75},  {4, "1/16t", 41.25, 33},
        {5, "1/16", 125, 100},      {6, "1/16.", 187.5, 150}, {7, "1/8t", 82.5, 66},    {8, "1/8", 250, 200},
        {9, "1/8.", 375, 300},      {10, "1/4t", 165, 132},   {11, "1/4", 500, 400},    {12, "1/4.", 750, 600},
        {13, "1/2t", 330, 264},     {14, "1/2", 1000, 800},   {15, "1/2.", 1500, 1200}, {16, "1t", 660, 528},
        {17, "1", 2000, 1600},      {18, "1.", 3000, 2400},   {19, "2t", 1320, 1056},   {20, "2", 4000, 3200},
        {21, "2.", 6000, 4800},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(plugin->GetParam(ToIndex(ParamId::SyncReleaseToTempo))->GetDisplayText(row.value), row.label);
        plugin->SetTempo(120.0);
        SetParam(*plugin, ParamId::SyncReleaseToTempo, row.value);
        EXPECT_NEAR(Release(), row.at120, 1e-9);
        plugin->SetTempo(150.0);
        SetParam(*plugin, ParamId::SyncReleaseToTempo, row.value);
        EXPECT_NEAR(Release(), row.at150, 1e-9);
    }
    SetParam(*plugin, ParamId::LimiterRelease, 42);
    SetParam(*plugin, ParamId::SyncReleaseToTempo, 0); // "No sync" falls back to the manual value
    EXPECT_DOUBLE_EQ(Release(), 42.0);
}

TEST_F(ParamChangesTest, QueuedChangesKeepTheirOrder)
{
    SetParam(*plugin, ParamId::SyncReleaseToTempo, 5); // 125 ms
    SetParam(*plugin, ParamId::LimiterRelease, 300);
    EXPECT_DOUBLE_EQ(Release(), 300.0);

    SetParam(*plugin, ParamId::LimiterRelease, 200);
    SetParam(*plugin, ParamId::SyncReleaseToTempo, 5);
    EXPECT_DOUBLE_EQ(Release(), 125.0);
}

TEST_F(ParamChangesTest, AutoReleaseSwitchRestartsTheRangeAndRestoresTheRelease)
{
    probe.SetReleaseRunning(10, 300);
    SetParam(*plugin, ParamId::AutoRelease, 1);
    EXPECT_EQ(probe.ReleaseRunningMax(), 0.0);
    EXPECT_EQ(probe.ReleaseRunningMin(), 500.0);
    EXPECT_DOUBLE_EQ(Release(), 500.0); // switching on changes no release

    SetParam(*plugin, ParamId::SyncReleaseToTempo, 0);
    plugin->GetParam(ToIndex(ParamId::LimiterRelease))->Set(77); // as the automatic release writes it
    probe.SetReleaseRunning(10, 300);
    SetParam(*plugin, ParamId::AutoRelease, 0);
    EXPECT_EQ(probe.ReleaseRunningMax(), 0.0);
    EXPECT_DOUBLE_EQ(probe.RawCachedValue(ToIndex(ParamId::LimiterRelease)), 77.0);
    EXPECT_DOUBLE_EQ(Release(), 77.0);
}

TEST_F(ParamChangesTest, OversamplingSetsFactorAndPendingFlagEveryTime)
{
    auto running = MakeRunningPlugin();
    TavrelBorvikRv3Probe p(*running);
    AudioBuffer audio(2, 64);
    running->ProcessBlock(audio.Pointers(), audio.Pointers(), 64);
    EXPECT_FALSE(p.ClipperFactorChanged());

    SetParam(*running, ParamId::ClipperOversampling, 0); // same factor, flag all the same
    EXPECT_TRUE(p.ClipperFactorChanged());
    SetParam(*running, ParamId::LimiterOversampling, 3);
    EXPECT_EQ(p.LimiterFactor(), 8);
    EXPECT_TRUE(p.LimiterFactorChanged());
    running->ProcessBlock(audio.Pointers(), audio.Pointers(), 64);
    EXPECT_FALSE(p.ClipperFactorChanged());
    EXPECT_FALSE(p.LimiterFactorChanged());
    EXPECT_EQ(p.LimiterReference()[5].size(), 512u * 8u);
}

TEST_F(ParamChangesTest, LimiterTypeSelectsTheCurrentLimiter)
{
    for (int kind = 0; kind < 5; ++kind) {
        SetParam(*plugin, ParamId::LimiterType, kind);
        probe.ApplyQueuedChanges();
        EXPECT_EQ(probe.CurrentLimiter(), probe.GetLimiter(static_cast<LimiterKind>(kind)));
    }
}

TEST_F(ParamChangesTest, IndicesOutsideTheTableAreIgnored)
{
    for (int index : {-1, 15, 1000, -2147483647 - 1}) {
        plugin->ApplyParamChange(index);
        plugin->SendParameterValueFromUI(index, 0.5);
        plugin->SetParameterFromHost(index, 0.5);
    }
    probe.ApplyQueuedChanges();
    EXPECT_DOUBLE_EQ(Release(), 500.0);
}

} // namespace
