#include "DirectLoudnessMeters.h"
#include "PluginTestSupport.h"

#include "support/AllocationCounter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

static ScopedConfigHome configHome;

namespace {

void FillNoise(AudioBuffer& audio, std::mt19937& rng, double level)
{
    std::uniform_real_distribution<double> dist(-level, level);
    for (auto& ch : audio.data)
        for (auto& x : ch)
            x = dist(rng);
}

// The meters read exactly what libebur128 gives when fed the same output
// frames in the same order, across a channel-count change and a reset, and
// the ring drops nothing on the way.
TEST(LoudnessMeterFeed, ReadingsEqualDirectFeeding)
{
    auto plugin = MakeRunningPlugin(48000, 512, 2);
    TavrelBorvikRv3Probe probe(*plugin);
    SetParam(*plugin, ParamId::LimiterGain, 6); // the limiter works all along
    std::mt19937 rng(5);

    auto run = [&](DirectMeters& direct, int channels, int blocks) {
        AudioBuffer audio(channels, 512);
        for (int n = 0; n < blocks; ++n) {
            FillNoise(audio, rng, n % 40 < 20 ? 0.9 : 0.05);
            plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 512);
            direct.Feed(audio);
            if (n % 50 == 0)
                probe.Loudness().Drain(); // as the worker would, however busy the machine
        }
    };
    {
        DirectMeters direct(2, 48000);
        run(direct, 2, 500); // about 5 s
        direct.ExpectSameReadings(probe);
    }
    {
        plugin->SetInputChannelsConnected(1);
        DirectMeters direct(1, 48000);
        run(direct, 1, 200);
        direct.ExpectSameReadings(probe);
    }
    {
        plugin->ResetLoudness();
        DirectMeters direct(1, 48000);
        run(direct, 1, 300);
        direct.ExpectSameReadings(probe);
    }
    EXPECT_EQ(probe.Loudness().DroppedFrames(), 0u);
}

// The same at rates of every true-peak band and 1 to 8 channels: blocks of
// many sizes, loud, quiet and silent stretches, a reset mid-stream, a block
// with a non-finite sample left out, and the feeder draining at odd moments.
TEST(LoudnessMeterFeed, ReadingsEqualDirectFeedingAtEveryRateAndChannelCount)
{
    struct Case {
        int rate;
        int channels;
    };
    // The states of the high rates are large (seconds of every channel), so
    // the many channels go with the low ones.
    const Case cases[] = {{8000, 1},  {44100, 2}, {22050, 3}, {88200, 4},  {32000, 5}, {48000, 6},
                          {11025, 7}, {48000, 8}, {96000, 2}, {176400, 3}, {192000, 1}};
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> size(1, 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        LoudnessMeterFeed feed(c.channels, false);
        feed.Restart(c.rate);
        DirectMeters direct(c.channels, c.rate);
        for (int n = 0; n < 60; ++n) {
            if (n == 35) {
                feed.RequestReset();
                direct.Restart(c.channels, c.rate);
            }
            PushedBlock block(c.channels, size(rng));
            block.Fill(rng, n % 10 < 2 ? 0.0 : n % 10 < 6 ? 0.8 : 0.02);
            if (n == 20)
                block.audio.data[c.channels - 1][0] = NAN;
            block.Push(feed);
            if (n != 20)
                direct.FeedInterleaved(block.interleaved);
            if (n % 7 == 3)
                feed.Drain();
            if (n == 34 || n == 59)
                direct.ExpectSameReadings(feed.Measure());
        }
        EXPECT_EQ(feed.DroppedFrames(), 0u);
    }
}

// A feeder that falls behind (here: none at all) loses whole blocks, the
// newest, and counts their frames; what did get in reads exactly as if only
// those blocks had been played, and the ring takes blocks again once drained.
TEST(LoudnessMeterFeed, FullRingDropsWholeBlocksAndCountsTheirFrames)
{
    constexpr int kFrames = 512;
    LoudnessMeterFeed feed(2, false);
    feed.Restart(48000);
    DirectMeters direct(2, 48000);
    std::mt19937 rng(4);
    const int pushed = static_cast<int>(LoudnessMeterFeed::kRingValues / (2 * kFrames)) + 10;
    std::vector<PushedBlock> blocks;
    for (int n = 0; n < pushed; ++n) {
        blocks.emplace_back(2, kFrames);
        blocks.back().Fill(rng, 0.5);
        blocks.back().Push(feed);
    }
    const std::uint64_t dropped = feed.DroppedFrames();
    ASSERT_GT(dropped, 0u);
    ASSERT_EQ(dropped % kFrames, 0u);
    const int kept = pushed - static_cast<int>(dropped / kFrames);
    for (int n = 0; n < kept; ++n)
        direct.FeedInterleaved(blocks[n].interleaved);
    direct.ExpectSameReadings(feed.Measure());

    for (int n = 0; n < 3; ++n) {
        PushedBlock block(2, kFrames);
        block.Fill(rng, 0.1);
        block.Push(feed);
        direct.FeedInterleaved(block.interleaved);
    }
    direct.ExpectSameReadings(feed.Measure());
    EXPECT_EQ(feed.DroppedFrames(), dropped);
}

// An offline render may wait for the meters: with no worker at all, twice as
// many blocks as the ring holds all reach the meters, in order.
TEST(LoudnessMeterFeed, OfflineRenderFeedsARingPastHalfFullInsteadOfDropping)
{
    constexpr int kFrames = 512;
    LoudnessMeterFeed feed(2, false);
    feed.Restart(48000);
    DirectMeters direct(2, 48000);
    std::mt19937 rng(5);
    PushedBlock block(2, kFrames);
    const int pushed = 2 * static_cast<int>(LoudnessMeterFeed::kRingValues / (2 * kFrames));
    for (int n = 0; n < pushed; ++n) {
        block.Fill(rng, 0.5);
        feed.Push(block.audio.Pointers(), 2, kFrames, true);
        direct.FeedInterleaved(block.interleaved);
    }
    EXPECT_EQ(feed.DroppedFrames(), 0u);
    direct.ExpectSameReadings(feed.Measure());
}

// An output block with a non-finite or absurd sample (both stages off pass
// the input through) would freeze libebur128's filters or hold the integrated
// loudness up for good; it is left out.
TEST(LoudnessMeterFeed, NonFiniteBlockIsLeftOutOfTheMeters)
{
    auto plugin = MakeRunningPlugin(48000, 512, 2);
    TavrelBorvikRv3Probe probe(*plugin);
    SetParam(*plugin, ParamId::ClipperEnabled, 0);
    SetParam(*plugin, ParamId::LimiterEnabled, 0);
    DirectMeters direct(2, 48000);
    std::mt19937 rng(6);
    AudioBuffer audio(2, 512);
    for (int n = 0; n < 200; ++n) {
        FillNoise(audio, rng, 0.3);
        if (n == 50)
            audio.data[1][7] = NAN;
        if (n == 90)
            audio.data[0][500] = -INFINITY;
        if (n == 130)
            audio.data[0][3] = 1e30;
        plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 512);
        if (n != 50 && n != 90 && n != 130)
            direct.Feed(audio);
    }
    direct.ExpectSameReadings(probe);
    EXPECT_GT(probe.Integrated(), -20.0);
}

// The rates libebur128 handles without fault get a state; outside them the
// meters read as without one, and feeding them is harmless.
TEST(LoudnessMeterFeed, RatesOutsideLibebur128sRangeReadAsWithoutAState)
{
    const double rates[] = {1, 16, 17, 3000000};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        auto plugin = MakeRunningPlugin(rate, 64, 2);
        TavrelBorvikRv3Probe probe(*plugin);
        SetParam(*plugin, ParamId::LimiterEnabled, 0); // the meters alone
        AudioBuffer audio(2, 64);
        audio.Fill(0.5);
        for (int n = 0; n < 20; ++n)
            plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 64);
        const LoudnessMeterFeed::Readings r = probe.Loudness().Measure();
        EXPECT_EQ(r.integrated, -INFINITY);
        EXPECT_EQ(r.range, -100.0);
        EXPECT_EQ(r.truePeak, -100.0);
    }
    auto plugin = MakeRunningPlugin(AutoGainLUFS::kMinRate, 64, 2);
    TavrelBorvikRv3Probe probe(*plugin);
    AudioBuffer audio(2, 64);
    audio.Fill(0.5);
    plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 64);
    EXPECT_GT(probe.TruePeak(), 0.0);
}

TEST(LoudnessMeterFeed, PushAllocatesNothingAndNeverWaits)
{
    auto plugin = MakeRunningPlugin(48000, 512, 2);
    TavrelBorvikRv3Probe probe(*plugin);
    AudioBuffer audio(2, 512);
    audio.Fill(0.25);
    plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 512);
    std::lock_guard reader(probe.Loudness().FeederLock()); // a reader that never lets go
    tavrel::test::AllocationScope scope;
    for (int n = 0; n < 200; ++n)
        probe.Loudness().Push(audio.Pointers(), 2, 512);
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(LoudnessTexts, BoundsAndNotANumber)
{
    struct Row {
        LoudnessMeterFeed::Readings readings;
        const char* integrated;
        const char* range;
        const char* truePeak;
    };
    const Row rows[] = {
        {{-INFINITY, -100.0, 0.0}, "-120.00", "-100.00", "-120.00"},
        {{-23.456, 150.0, 1.0}, "-23.46", "120.00", "0.00"},
        {{NAN, NAN, NAN}, "nan", "nan", "nan"},
    };
    for (const auto& row : rows) {
        const auto texts = TavrelBorvikRv3::FormatLoudness(row.readings);
        // printf may sign a NaN; the point is that it is not replaced by a bound.
        auto strip = [](const char* t) { return std::string(t[0] == '-' && t[1] == 'n' ? t + 1 : t); };
        EXPECT_EQ(strip(texts.integrated.data()), row.integrated);
        EXPECT_EQ(strip(texts.range.data()), row.range);
        EXPECT_EQ(strip(texts.truePeak.data()), row.truePeak);
    }
}

} // namespace
