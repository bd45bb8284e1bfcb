#include "dsp/LoudnessMeters.h"
#include "support/AllocationCounter.h"
#include "tests/dsp/Block.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using tavrel::test::Block;

namespace {

constexpr int kRate = 48000;
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

double FromDb(double db) { return std::pow(10.0, db / 20.0); }

// Feeds a 1 kHz sine (per-channel peak levels in dBFS) for a number of
// seconds in 512-frame blocks. 1 kHz at 48 kHz repeats every 48 samples.
class SineSource {
public:
    void Feed(std::initializer_list<AutoGainBase*> meters, const std::vector<double>& levelsDb, double seconds,
              double frequency = 1000.0, double phase = 0.0)
    {
        const int channels = static_cast<int>(levelsDb.size());
        long remaining = std::lround(seconds * kRate);
        Block block(channels, 512);
        while (remaining > 0) {
            const int frames = static_cast<int>(std::min<long>(remaining, 512));
            for (int i = 0; i < frames; ++i, ++n) {
                const double s = std::sin(2.0 * std::numbers::pi * frequency * (n % kRate) / kRate + phase);
                for (int c = 0; c < channels; ++c)
                    block.data[c][i] = levelsDb[c] == -INFINITY ? 0.0 : FromDb(levelsDb[c]) * s;
            }
            for (auto* meter : meters)
                meter->Process(block.Ptr(), frames);
            remaining -= frames;
        }
    }

private:
    long n = 0;
};

// A meter ready at kRate for the given channel count, as the plug-in's reset
// hook leaves it.
template <class M>
std::unique_ptr<M> Ready(int channels, int rate = kRate)
{
    auto meter = std::make_unique<M>();
    meter->channelCount = channels;
    meter->sampleRate = rate;
    meter->Init(rate);
    meter->Reset();
    return meter;
}

} // namespace

TEST(LoudnessMeters, ValuesWithoutAState)
{
    AutoGainLUFSIntegrated integrated;
    AutoGainLUFSRange range;
    AutoGainLUFSTruePeak peak;
    EXPECT_EQ(integrated.Measure(), kMinusInf);
    EXPECT_EQ(range.Measure(), -100.0);
    EXPECT_EQ(peak.Measure(), -100.0);

    // Mended: frames fed without a state are ignored, not fed to null.
    Block block(2, 256, 0.5);
    for (AutoGainBase* m : std::initializer_list<AutoGainBase*>{&integrated, &range, &peak}) {
        m->channelCount = 2;
        m->Process(block.Ptr(), 256);
    }
    EXPECT_EQ(integrated.Measure(), kMinusInf);
    EXPECT_EQ(peak.Measure(), -100.0);

    // A state that libebur128 refuses (rate out of range) behaves the same.
    auto refused = Ready<AutoGainLUFSTruePeak>(2, 5);
    refused->Process(block.Ptr(), 256);
    EXPECT_EQ(refused->Measure(), -100.0);
    auto none = Ready<AutoGainLUFSTruePeak>(0);
    EXPECT_EQ(none->Measure(), -100.0);
}

TEST(LoudnessMeters, Tech3341IntegratedLoudness)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::vector<double>, double>> segments; // levels, seconds
    };
    const Case cases[] = {
        {"1: -23 dBFS 20 s", {{{-23, -23}, 20}}},
        {"2: -33 dBFS 20 s", {{{-33, -33}, 20}}},
        {"3: relative gate", {{{-36, -36}, 10}, {{-23, -23}, 60}, {{-36, -36}, 10}}},
        {"4: absolute and relative gate",
         {{{-72, -72}, 10}, {{-36, -36}, 10}, {{-23, -23}, 60}, {{-36, -36}, 10}, {{-72, -72}, 10}}},
        {"5: -26/-20/-26", {{{-26, -26}, 20}, {{-20, -20}, 20.1}, {{-26, -26}, 20}}},
        {"6: five channels", {{{-28, -28, -24, -30, -30}, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto meter = Ready<AutoGainLUFSIntegrated>(static_cast<int>(c.segments[0].first.size()));
        SineSource source;
        for (const auto& [levels, seconds] : c.segments)
            source.Feed({meter.get()}, levels, seconds);
        EXPECT_NEAR(meter->Measure(), c.name[0] == '2' ? -33.0 : -23.0, 0.1);
    }
}

TEST(LoudnessMeters, Tech3342LoudnessRange)
{
    struct Case {
        std::vector<double> levels; // 20 s each
        double lra;
    };
    const Case cases[] = {
        {{-20, -30}, 10.0},
        {{-20, -15}, 5.0},
        {{-40, -20}, 20.0},
        {{-50, -35, -20, -35, -50}, 15.0},
    };
    for (const auto& c : cases) {
        auto meter = Ready<AutoGainLUFSRange>(2);
        SineSource source;
        for (double level : c.levels)
            source.Feed({meter.get()}, {level, level}, 20.0);
        EXPECT_NEAR(meter->Measure(), c.lra, 1.0) << c.lra;
    }
}

// The range's relative gate lies 20 LU below the mean energy of the
// short-term blocks. 20 s of a loud stereo 1 kHz sine and then 20 s of a
// quiet one put that mean about 3 LU below the loud blocks, and so the gate
// about 23 LU below them: quiet blocks 22.5 LU down lie 19.5 LU below the
// mean and count, those 22.8 down lie just inside the gate, those 23.2 down
// just outside it (the range is then that of the loud blocks alone). The
// meter reads what libebur128 reads, on its own state and on the integrated
// meter's as the plug-in pairs them.
TEST(LoudnessMeters, LoudnessRangeRelativeGate)
{
    struct Case {
        double quietDb; // below the loud sine at -20 dBFS
        double lra;
    };
    const Case cases[] = {{22.5, 22.5}, {22.8, 22.8}, {23.2, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "quiet part " << c.quietDb << " dB down");
        auto own = Ready<AutoGainLUFSRange>(2);
        auto integrated = std::make_unique<AutoGainLUFSIntegrated>();
        auto paired = std::make_unique<AutoGainLUFSRange>(*integrated);
        for (AutoGainLUFS* m : std::initializer_list<AutoGainLUFS*>{paired.get(), integrated.get()}) {
            m->channelCount = 2;
            m->sampleRate = kRate;
            m->Init(kRate);
            m->Reset();
        }
        ebur128_state* oracle = ebur128_init(2, kRate, EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
        ASSERT_NE(oracle, nullptr);
        long n = 0;
        std::vector<double> second(2 * kRate);
        for (double level : {-20.0, -20.0 - c.quietDb}) {
            for (int s = 0; s < 20; ++s) {
                for (int i = 0; i < kRate; ++i, ++n)
                    second[2 * i] = second[2 * i + 1] =
                        FromDb(level) *
                        std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n % kRate) / kRate);
                ebur128_add_frames_double(oracle, second.data(), kRate);
                own->AddInterleaved(second.data(), kRate);
                paired->AddInterleaved(second.data(), kRate);
                integrated->AddInterleaved(second.data(), kRate);
            }
        }
        double expected = -100.0;
        ebur128_loudness_range(oracle, &expected);
        ebur128_destroy(&oracle);
        EXPECT_NEAR(expected, c.lra, 0.05) << "libebur128";
        EXPECT_EQ(own->Measure(), expected);
        EXPECT_EQ(paired->Measure(), expected);
        EXPECT_NEAR(own->Measure(), c.lra, 0.05);
    }
}

TEST(LoudnessMeters, Tech3341TruePeak)
{
    // A sine at fs/4 and -6 dBFS with phase offsets: the samples miss the
    // crests, the true peak does not (-6.0 dBTP, tolerance +0.2 / -0.4 dB).
    for (double degrees : {0.0, 45.0, 60.0, 67.5}) {
        auto meter = Ready<AutoGainLUFSTruePeak>(2);
        SineSource source;
        source.Feed({meter.get()}, {-6.0, -6.0}, 1.0, kRate / 4.0, degrees * std::numbers::pi / 180.0);
        const double dbtp = 20.0 * std::log10(meter->Measure());
        EXPECT_GT(dbtp, -6.0 - 0.4) << degrees;
        EXPECT_LT(dbtp, -6.0 + 0.2) << degrees;
    }
    // Linear, not dB: a full-scale sine reads about 1.0 or more.
    auto full = Ready<AutoGainLUFSTruePeak>(1);
    SineSource source;
    source.Feed({full.get()}, {0.0}, 0.5);
    EXPECT_GE(full->Measure(), 0.999);
    EXPECT_LT(full->Measure(), 1.01);
}

TEST(LoudnessMeters, ChannelRoles)
{
    struct Case {
        std::vector<double> levels;
        double expected;
        const char* why;
    };
    const Case cases[] = {
        {{-23}, -23.0 - 10.0 * std::log10(2.0), "mono is one centre channel"},
        {{-23, -23}, -23.0, "stereo is left and right"},
        {{-INFINITY, -INFINITY, -INFINITY, -10, -INFINITY, -INFINITY}, kMinusInf, "5.1 leaves out the fourth"},
        // libebur128 takes four channels as quad: the fourth is a surround.
        {{-INFINITY, -INFINITY, -INFINITY, -10},
         -10.0 - 10.0 * std::log10(2.0) + 10.0 * std::log10(1.41),
         "four channels keep the default roles"},
        {{-INFINITY, -INFINITY, -INFINITY, -INFINITY, -23, -23},
         -23.0 + 10.0 * std::log10(1.41),
         "surrounds weigh 1.41"},
    };
    for (const auto& c : cases) {
        auto meter = Ready<AutoGainLUFSIntegrated>(static_cast<int>(c.levels.size()));
        SineSource source;
        source.Feed({meter.get()}, c.levels, 5.0);
        if (std::isinf(c.expected))
            EXPECT_EQ(meter->Measure(), kMinusInf) << c.why;
        else
            EXPECT_NEAR(meter->Measure(), c.expected, 0.1) << c.why;
    }
}

TEST(LoudnessMeters, BlockFeedingReadsLikeFrameByFrame)
{
    // The meters feed whole blocks; libebur128 is also fed one frame per call. Both
    // must give identical readings.
    auto integrated = Ready<AutoGainLUFSIntegrated>(2);
    auto range = Ready<AutoGainLUFSRange>(2);
    auto peak = Ready<AutoGainLUFSTruePeak>(2);
    ebur128_state* refI = ebur128_init(2, kRate, EBUR128_MODE_I);
    ebur128_state* refR = ebur128_init(2, kRate, EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
    ebur128_state* refT = ebur128_init(2, kRate, EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);

    unsigned seed = 7;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed) / 4294967296.0 * 2.0 - 1.0;
    };
    const int sizes[] = {512, 1, 0, 4800, 333, 70000};
    double level = 0.3;
    for (int round = 0; round < 6; ++round) {
        for (int size : sizes) {
            Block block(2, std::max(size, 1));
            level = level > 0.2 ? 0.05 : 0.4;
            for (int i = 0; i < size; ++i) {
                block.data[0][i] = level * noise();
                block.data[1][i] = level * noise();
                double frame[2] = {block.data[0][i], block.data[1][i]};
                ebur128_add_frames_double(refI, frame, 1);
                ebur128_add_frames_double(refR, frame, 1);
                ebur128_add_frames_double(refT, frame, 1);
            }
            integrated->Process(block.Ptr(), size);
            range->Process(block.Ptr(), size);
            peak->Process(block.Ptr(), size);
        }
    }
    double expected = 0.0;
    ebur128_loudness_global(refI, &expected);
    EXPECT_EQ(integrated->Measure(), expected);
    ebur128_loudness_range(refR, &expected);
    EXPECT_EQ(range->Measure(), expected);
    double left = 0.0;
    double right = 0.0;
    ebur128_true_peak(refT, 0, &left);
    ebur128_true_peak(refT, 1, &right);
    EXPECT_EQ(peak->Measure(), std::max(left, right));
    ebur128_destroy(&refI);
    ebur128_destroy(&refR);
    ebur128_destroy(&refT);
}

// The true-peak meter reads what a libebur128 state of its mode reads over
// the same frames, to the bit: at rates of every oversampling band and the
// ends of the range, for 1 to 8 channels and beyond one detector's eight,
// across resets, silence, blocks of every size and a block with a NaN (which
// libebur128 and the meter both leave behind once it has left the history).
TEST(LoudnessMeters, TruePeakEqualsLibebur128)
{
    struct Case {
        int rate;
        int channels;
    };
    const Case cases[] = {{AutoGainLUFS::kMinRate, 2},
                          {8000, 1},
                          {44100, 2},
                          {48000, 3},
                          {88200, 4},
                          {95999, 5},
                          {96000, 6},
                          {176400, 7},
                          {191999, 8},
                          {192000, 2},
                          {384000, 1},
                          {48000, 12}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::uniform_int_distribution<int> size(0, 1500);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        auto meter = Ready<AutoGainLUFSTruePeak>(c.channels, c.rate);
        ebur128_state* oracle = nullptr;
        auto restart = [&] {
            if (oracle != nullptr)
                ebur128_destroy(&oracle);
            oracle = ebur128_init(static_cast<unsigned>(c.channels), static_cast<unsigned long>(c.rate),
                                  EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
            meter->Reset();
        };
        auto expected = [&] {
            double p = -100.0;
            for (int k = 0; k < c.channels; ++k) {
                double v = -100.0;
                ebur128_true_peak(oracle, static_cast<unsigned>(k), &v);
                p = std::max(p, v);
            }
            return p;
        };
        restart();
        for (int round = 0; round < 24; ++round) {
            if (round == 12)
                restart();
            const int frames = size(rng);
            // Loud and quiet stretches, silence, and one block with a NaN.
            const double level = round % 5 == 4 ? 0.0 : round % 3 == 0 ? 1.2 : 0.3 * (round % 4 + 1) / 4.0;
            std::vector<double> interleaved(static_cast<std::size_t>(frames) * c.channels);
            for (double& x : interleaved)
                x = level * uni(rng);
            if (round == 7 && frames > 0)
                interleaved[interleaved.size() / 2] = NAN;
            ebur128_add_frames_double(oracle, interleaved.data(), static_cast<std::size_t>(frames));
            if (round % 2 == 0) {
                meter->AddInterleaved(interleaved.data(), static_cast<std::size_t>(frames));
            } else {
                Block block(c.channels, std::max(frames, 1));
                for (int i = 0; i < frames; ++i)
                    for (int ch = 0; ch < c.channels; ++ch)
                        block.data[ch][i] = interleaved[static_cast<std::size_t>(i) * c.channels + ch];
                meter->Process(block.Ptr(), frames);
            }
            ASSERT_EQ(meter->Measure(), expected()) << "round " << round;
        }
        ebur128_destroy(&oracle);
    }
    // More channels than libebur128 takes: no state, as it gives none.
    auto wide = Ready<AutoGainLUFSTruePeak>(AutoGainLUFS::kMaxChannels + 1);
    EXPECT_EQ(wide->StateChannels(), 0);
    EXPECT_EQ(wide->Measure(), -100.0);
}

// Limited audio, whose readings lie within a hair of the peak so far, so
// that the meter reads few pieces and takes the rest into the history only,
// with a louder stretch with overs between the samples later on: the peak is
// libebur128's all along, at 4x and 2x, mono and stereo.
TEST(LoudnessMeters, TruePeakOfLimitedAudioEqualsLibebur128)
{
    const std::pair<int, int> cases[] = {{48000, 2}, {44100, 1}, {96000, 2}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    for (const auto& [rate, channels] : cases) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
        auto meter = Ready<AutoGainLUFSTruePeak>(channels, rate);
        ebur128_state* oracle = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                             EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
        ASSERT_NE(oracle, nullptr);
        std::vector<double> block(512 * static_cast<std::size_t>(channels));
        for (int b = 0; b < 6 * rate / 512; ++b) {
            const bool overs = b >= 4 * rate / 512 && b < 4 * rate / 512 + 20;
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = overs ? 0.99 * std::sin(3.1 * static_cast<double>(b * 512 + i / channels) + 0.2 * uni(rng))
                                 : 0.98 * std::tanh(8.0 * uni(rng));
            ebur128_add_frames_double(oracle, block.data(), 512);
            meter->AddInterleaved(block.data(), 512);
            if (b % 50 == 0 || overs) {
                double expected = -100.0;
                for (int k = 0; k < channels; ++k) {
                    double v = -100.0;
                    ebur128_true_peak(oracle, static_cast<unsigned>(k), &v);
                    expected = std::max(expected, v);
                }
                ASSERT_EQ(meter->Measure(), expected) << "block " << b;
            }
        }
        ebur128_destroy(&oracle);
    }
}

TEST(LoudnessMeters, ResetStartsAgain)
{
    auto integrated = Ready<AutoGainLUFSIntegrated>(2);
    auto peak = Ready<AutoGainLUFSTruePeak>(2);
    SineSource source;
    source.Feed({integrated.get(), peak.get()}, {-23, -23}, 3.0);
    EXPECT_NEAR(integrated->Measure(), -23.0, 0.1);
    integrated->Reset();
    peak->Reset();
    EXPECT_EQ(integrated->Measure(), kMinusInf);
    source.Feed({integrated.get(), peak.get()}, {-INFINITY, -INFINITY}, 1.0);
    EXPECT_EQ(integrated->Measure(), kMinusInf); // silence never passes the absolute gate
    EXPECT_EQ(peak->Measure(), 0.0);

    // A block of no frames changes nothing.
    Block block(2, 4, 0.9);
    peak->Process(block.Ptr(), 0);
    EXPECT_EQ(peak->Measure(), 0.0);
}

TEST(LoudnessMeters, ChannelCountChangedWithoutResetStaysInBounds)
{
    // The owner changes channelCount before its Reset; a block in between is
    // read only for the channels both the block and the state have.
    auto peak = Ready<AutoGainLUFSTruePeak>(6);
    peak->channelCount = 1;
    Block mono(1, 256, 0.5);
    peak->Process(mono.Ptr(), 256);
    // A step to 0.5 overshoots a little between samples.
    EXPECT_GE(peak->Measure(), 0.5);
    EXPECT_LT(peak->Measure(), 0.6);
    peak->Reset();
    EXPECT_EQ(peak->Measure(), 0.0);
    peak->Process(mono.Ptr(), 256);
    EXPECT_GE(peak->Measure(), 0.5);
}

TEST(LoudnessMeters, ProcessAllocatesNothing)
{
    auto integrated = Ready<AutoGainLUFSIntegrated>(2);
    auto range = Ready<AutoGainLUFSRange>(2);
    auto peak = Ready<AutoGainLUFSTruePeak>(2);
    Block block(2, 512, 0.25);
    tavrel::test::AllocationScope scope;
    for (int i = 0; i < 200; ++i) {
        integrated->Process(block.Ptr(), 512);
        range->Process(block.Ptr(), 512);
        peak->Process(block.Ptr(), 512);
    }
    EXPECT_EQ(scope.Count(), 0u);
}

// The rates the meters give libebur128 are the ones it handles: every rate of
// the range, fed in a child process of its own, survives feeding and reading
// (under AddressSanitizer an out-of-bounds write fails the child too). Just
// below the range libebur128 accepts 16 and 17 Hz but writes out of bounds.
TEST(LoudnessMeters, ProbedRateRangeOfLibebur128)
{
    auto survives = [](int rate, int mode) {
        const pid_t child = fork();
        if (child == 0) {
            ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate), mode);
            if (st == nullptr)
                _exit(2);
            std::vector<double> frames(2 * 4096);
            unsigned seed = 1;
            for (double& x : frames) {
                seed = seed * 1664525u + 1013904223u;
                x = static_cast<double>(seed) / 4294967296.0 - 0.5;
            }
            for (int k = 0; k < 3; ++k) {
                ebur128_add_frames_double(st, frames.data(), 1);
                ebur128_add_frames_double(st, frames.data(), 4096);
            }
            double v = 0.0;
            ebur128_loudness_global(st, &v);
            ebur128_loudness_range(st, &v);
            ebur128_true_peak(st, 0, &v);
            ebur128_destroy(&st);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    const int modes[] = {EBUR128_MODE_I, EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM,
                         EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM};
    const int rates[] = {AutoGainLUFS::kMinRate, AutoGainLUFS::kMinRate + 1, 23, 100, 8000, 44100,
                         AutoGainLUFS::kMaxRate};
    for (int mode : modes) {
        for (int rate : rates)
            EXPECT_TRUE(survives(rate, mode)) << "rate " << rate << " mode " << mode;
        EXPECT_FALSE(survives(AutoGainLUFS::kMaxRate + 1, mode)) << "refused above the range";
        EXPECT_FALSE(AutoGainLUFS::HandlesRate(AutoGainLUFS::kMinRate - 1));
        EXPECT_FALSE(AutoGainLUFS::HandlesRate(AutoGainLUFS::kMaxRate + 1));
    }
}
