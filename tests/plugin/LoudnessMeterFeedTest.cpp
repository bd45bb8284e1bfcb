#include "PluginTestSupport.h"

#include "support/AllocationCounter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

static ScopedConfigHome configHome;

namespace {

// libebur128 fed directly, as the meters were before they moved off the
// audio thread: three states of the meters' modes and roles.
class DirectMeters {
public:
    DirectMeters(int channels, int rate)
    {
        const int modes[] = {EBUR128_MODE_I, EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM,
                             EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM};
        for (int k = 0; k < 3; ++k) {
            states[k] = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), modes[k]);
            if (channels == 2) {
                ebur128_set_channel(states[k], 0, EBUR128_LEFT);
                ebur128_set_channel(states[k], 1, EBUR128_RIGHT);
            } else if (channels == 1) {
                ebur128_set_channel(states[k], 0, EBUR128_CENTER);
            }
        }
        this->channels = channels;
    }
    ~DirectMeters()
    {
        for (auto*& st : states)
            ebur128_destroy(&st);
    }
    void Feed(const AudioBuffer& audio)
    {
        std::vector<double> frame(channels);
        for (int i = 0; i < static_cast<int>(audio.data[0].size()); ++i) {
            for (int c = 0; c < channels; ++c)
                frame[c] = audio.data[c][i];
            for (auto* st : states)
                ebur128_add_frames_double(st, frame.data(), 1);
        }
    }
    void ExpectSameReadings(TavrelBorvikRv3Probe& probe)
    {
        const LoudnessMeterFeed::Readings r = probe.Loudness().Measure();
        double integrated = -100.0, range = -100.0, peak = -100.0;
        ebur128_loudness_global(states[0], &integrated);
        ebur128_loudness_range(states[1], &range);
        for (int c = 0; c < channels; ++c) {
            double v = -100.0;
            ebur128_true_peak(states[2], static_cast<unsigned>(c), &v);
            peak = std::max(peak, v);
        }
        EXPECT_EQ(r.integrated, integrated);
        EXPECT_EQ(r.range, range);
        EXPECT_EQ(r.truePeak, peak);
    }

private:
    std::array<ebur128_state*, 3> states{};
    int channels = 0;
};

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

// An output block with a non-finite sample (both stages off pass the input
// through) would freeze libebur128's filters for good; it is left out.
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
        plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 512);
        if (n != 50 && n != 90)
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
