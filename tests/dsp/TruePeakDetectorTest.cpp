#include "dsp/TruePeakDetector.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Every rate from 192 kHz up reads the sample peak alike; rates above this
// one are checked against the oracle at it, since a libebur128 state takes
// long to create at a high rate (and none exists above 2,822,400 Hz).
constexpr int kOracleMaxRate = 768000;

// libebur128's reading of one frame, fed alone, as the limiter once asked it.
// The oracle has eight channels; those beyond the frame's are fed zeros and
// not read, which leaves the others' readings as they would be alone.
double OracleFrame(ebur128_state* st, const double* frame, int channels)
{
    double padded[TruePeakDetector::kMaxChannels] = {};
    std::copy(frame, frame + channels, padded);
    ebur128_add_frames_double(st, padded, 1);
    double p = 0.0;
    for (int k = 0; k < channels; ++k) {
        double v = 0.0;
        ebur128_prev_true_peak(st, static_cast<unsigned>(k), &v);
        p = std::max(v, p);
    }
    return p;
}

} // namespace

// Opens the detector's choice of procedure to the tests.
struct TruePeakDetectorTestAccess {
    static void UseReference(TruePeakDetector& d) { d.useReference = true; }
    // Runs the block loop in the given lanes (2, 4 or 8) if the build and
    // the processor have them (Prepare chose the widest), else says not.
    static bool UseLanes(TruePeakDetector& d, int lanes)
    {
        if (lanes > d.lanes)
            return false;
        d.lanes = lanes;
        return true;
    }
    static bool Regular(const TruePeakDetector& d) { return d.regular; }
};

namespace {

bool SameReading(double got, double expected)
{
    return std::signbit(got) == std::signbit(expected) &&
           (got == expected || (std::isnan(got) && std::isnan(expected)));
}

} // namespace

// Random frames of every kind a block may bring (quiet and loud, tiny and
// huge, signed zeros, runs of one value, a rare non-finite sample) at every
// rate band edge from 8 kHz to 768 kHz x 16 and every channel count: the
// detector's reading equals libebur128's to the bit, through the block loop
// in each width of lanes (fed in blocks of every size from 1 to 37, so that
// each loop also hands its last frames to the narrower ones) and through the
// reference procedure (fed frame by frame).
class TruePeakDetectorLanes : public testing::TestWithParam<int> {};

TEST_P(TruePeakDetectorLanes, MatchesLibebur128BitForBit)
{
    const int lanes = GetParam();
    {
        TruePeakDetector probe;
        probe.Prepare(48000, 2);
        if (!TruePeakDetectorTestAccess::UseLanes(probe, lanes))
            GTEST_SKIP() << "the build or the processor lacks " << lanes << " lanes";
    }
    const int rates[] = {8000,  11025,  16000,  22050,  32000,  44100,  48000,   88200,   95999,
                         96000, 176400, 191999, 192000, 384000, 768000, 1536000, 2822400, 12288000};
    constexpr int kFrames = 1000;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> blockSize(1, 37);
    for (const int rate : rates) {
        ebur128_state* st =
            ebur128_init(TruePeakDetector::kMaxChannels, static_cast<unsigned long>(std::min(rate, kOracleMaxRate)),
                         EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
        ASSERT_NE(st, nullptr);
        for (int channels = 1; channels <= TruePeakDetector::kMaxChannels; ++channels) {
            // Silence longer than the longest history (25 frames) empties the
            // oracle's, as a fresh detector's is.
            const double silence[TruePeakDetector::kMaxChannels] = {};
            for (int i = 0; i < 32; ++i)
                ebur128_add_frames_double(st, silence, 1);
            TruePeakDetector blocks;
            TruePeakDetector reference;
            blocks.Prepare(rate, channels);
            reference.Prepare(rate, channels);
            ASSERT_TRUE(TruePeakDetectorTestAccess::UseLanes(blocks, lanes));
            TruePeakDetectorTestAccess::UseReference(reference);
            // Every rate gives the layout the block loop is written for.
            ASSERT_TRUE(TruePeakDetectorTestAccess::Regular(blocks)) << rate;

            std::vector<double> frames(static_cast<std::size_t>(kFrames * channels));
            double level = 1.0;
            for (int i = 0; i < kFrames; ++i) {
                if (kind(rng) < 3)
                    level = std::pow(10.0, 6.0 * uni(rng)); // 1e-6 to 1e6
                for (int k = 0; k < channels; ++k) {
                    const int c = kind(rng);
                    frames[static_cast<std::size_t>(i * channels + k)] =
                        c == 0                   ? 0.0
                        : c == 1                 ? -0.0
                        : c == 2 && i % 400 == 7 ? std::numeric_limits<double>::infinity()
                        : c == 3 && i % 400 == 9 ? std::numeric_limits<double>::quiet_NaN()
                                                 : level * uni(rng);
                }
            }
            std::vector<double> fromBlocks(kFrames);
            for (int start = 0; start < kFrames;) {
                const int n = std::min(blockSize(rng), kFrames - start);
                blocks.Frames(frames.data() + start * channels, n, fromBlocks.data() + start);
                start += n;
            }
            for (int i = 0; i < kFrames; ++i) {
                const double* frame = frames.data() + i * channels;
                const double expected = OracleFrame(st, frame, channels);
                const double got = reference.Frame(frame);
                ASSERT_TRUE(SameReading(got, expected)) << "reference, " << rate << " Hz, " << channels << " ch, frame "
                                                        << i << ": " << got << " vs " << expected;
                ASSERT_TRUE(SameReading(fromBlocks[i], expected))
                    << lanes << " lanes, " << rate << " Hz, " << channels << " ch, frame " << i << ": " << fromBlocks[i]
                    << " vs " << expected;
            }
        }
        ebur128_destroy(&st);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, TruePeakDetectorLanes, testing::Values(2, 4, 8),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Lanes"; });

// A non-finite sample spoils the interpolated peaks only while it sits in
// the history; DropNonFinite ends that at once.
TEST(TruePeakDetector, DroppingNonFiniteHistoryRestoresTheReading)
{
    TruePeakDetector clean;
    TruePeakDetector spoiled;
    clean.Prepare(48000, 2);
    spoiled.Prepare(48000, 2);
    const double bad[] = {std::numeric_limits<double>::infinity(), 0.0};
    EXPECT_EQ(spoiled.Frame(bad), std::numeric_limits<double>::infinity());
    spoiled.DropNonFinite();
    const double zeros[] = {0.0, 0.0};
    clean.Frame(zeros);
    for (int i = 0; i < 40; ++i) {
        const double frame[] = {0.5 * std::sin(i * 0.7), 0.25 * std::cos(i * 0.3)};
        ASSERT_EQ(spoiled.Frame(frame), clean.Frame(frame)) << i;
    }
}

namespace {

// Frames of the kinds whose largest reading a reader must get exactly:
// noise at levels from 1e-40 to 1e3, a sine just below half the rate (its
// interpolated peaks far above its samples), and audio limited just below a
// ceiling, whose readings lie within a few parts in a million of each other.
std::vector<double> BoundTestFrames(std::mt19937& rng, int frames, int channels, int kind)
{
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    const double level = std::pow(10.0, kind == 0 ? -40.0 : kind == 1 ? -3.0 : kind == 2 ? 0.0 : 3.0);
    std::vector<double> out(static_cast<std::size_t>(frames * channels));
    const double phase = 3.0 * uni(rng);
    for (int i = 0; i < frames; ++i)
        for (int k = 0; k < channels; ++k) {
            double& x = out[static_cast<std::size_t>(i * channels + k)];
            if (kind == 4)
                x = 0.9 * std::sin(3.05 * i + phase + k);
            else if (kind == 5)
                x = 0.98 * std::tanh(8.0 * uni(rng));
            else
                x = level * uni(rng);
        }
    return out;
}

} // namespace

// The bound is never below a reading of the frames it bounds (so a reader
// that skips frames under it never misses a peak), and close above the
// largest for every kind of audio (so that it skips): at 4x and 2x, mono and
// stereo, in pieces of every size, with the history left by reading and by
// skipping alike. Skipped frames leave the history as read ones do.
TEST(TruePeakDetector, ReadingsBoundHoldsEveryReadingAndSkipKeepsTheHistory)
{
    const int rates[] = {44100, 48000, 88200, 96000, 176400};
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> pieceSize(1, TruePeakDetector::kBoundFrames);
    std::uniform_int_distribution<int> kindOf(0, 5);
    int bounded = 0;
    for (const int rate : rates)
        for (int channels = 1; channels <= 2; ++channels) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " ch");
            TruePeakDetector skipping; // reads or skips
            TruePeakDetector reading;  // reads everything
            skipping.Prepare(rate, channels);
            reading.Prepare(rate, channels);
            std::vector<double> peaks(TruePeakDetector::kBoundFrames);
            std::vector<double> expected(TruePeakDetector::kBoundFrames);
            int lastKind = -1;
            int framesOfKind = 0; // frames of that kind just before this piece
            for (int piece = 0; piece < 300; ++piece) {
                const int n = pieceSize(rng);
                const int kind = kindOf(rng);
                // Close above where the history holds audio of the same kind;
                // after a change of level the estimate's error scales with
                // the louder history.
                const bool steady = kind == lastKind && framesOfKind >= 25;
                framesOfKind = kind == lastKind ? framesOfKind + n : n;
                lastKind = kind;
                const std::vector<double> frames = BoundTestFrames(rng, n, channels, kind);
                const double bound = skipping.ReadingsBound(frames.data(), n);
                reading.Frames(frames.data(), n, expected.data());
                const double largest = *std::max_element(expected.begin(), expected.begin() + n);
                if (std::isnan(bound)) {
                    // Only a processor without the estimate's instructions gives none here.
                    skipping.Frames(frames.data(), n, peaks.data());
                    continue;
                }
                ++bounded;
                ASSERT_GE(bound, largest) << "piece " << piece << ", kind " << kind;
                if (steady) {
                    EXPECT_LE(bound, largest * (1.0 + 1e-5) + 2e-30) << "piece " << piece << ", kind " << kind;
                }
                if (piece % 2 == 0) {
                    skipping.Skip(frames.data(), n);
                } else {
                    skipping.Frames(frames.data(), n, peaks.data());
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(peaks[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)])
                            << "piece " << piece << ", frame " << i;
                }
            }
        }
    if (bounded == 0)
        GTEST_SKIP() << "the processor lacks AVX2 and FMA: the readers read every frame";
}

// Where no bound comes cheaply, ReadingsBound says so (NaN) and the reader
// reads every frame.
TEST(TruePeakDetector, ReadingsBoundGivesNoneItCannotVouchFor)
{
    const double frame[] = {0.5, -0.5, 0.5};
    const double nan[] = {0.5, std::numeric_limits<double>::quiet_NaN()};
    const double inf[] = {std::numeric_limits<double>::infinity(), 0.0};
    const double huge[] = {2.0 * TruePeakDetector::kBoundLimit, 0.0};
    TruePeakDetector threeChannels;
    threeChannels.Prepare(48000, 3);
    EXPECT_TRUE(std::isnan(threeChannels.ReadingsBound(frame, 1)));
    TruePeakDetector samplePeaksOnly;
    samplePeaksOnly.Prepare(192000, 2);
    EXPECT_TRUE(std::isnan(samplePeaksOnly.ReadingsBound(frame, 1)));
    TruePeakDetector stereo;
    stereo.Prepare(48000, 2);
    EXPECT_TRUE(std::isnan(stereo.ReadingsBound(nan, 1)));
    EXPECT_TRUE(std::isnan(stereo.ReadingsBound(inf, 1)));
    EXPECT_TRUE(std::isnan(stereo.ReadingsBound(huge, 1)));
    EXPECT_TRUE(std::isnan(stereo.ReadingsBound(frame, 0)));
    EXPECT_TRUE(std::isnan(stereo.ReadingsBound(frame, TruePeakDetector::kBoundFrames + 1)));
    // A NaN read into the history spoils every bound while it lies there.
    stereo.Frame(nan);
    EXPECT_TRUE(std::isnan(stereo.ReadingsBound(frame, 1)));
}
