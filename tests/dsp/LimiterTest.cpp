#include "dsp/LimiterAlgorithms.h"
#include "support/AllocationCounter.h"
#include "tests/dsp/Block.h"
#include "tests/dsp/LimiterTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using tavrel::test::Block;
using Access = LimiterTestAccess;

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

// A limiter that is ready to process: rate, channels, release and threshold.
template <class L>
void Prepare(L& limiter, int rate, int channels, bool lookahead, double thresholdDb = -6.0)
{
    limiter.SetSampleRate(rate);
    limiter.SetChannels(channels);
    limiter.SetRelease(50.0);
    limiter.SetThreshold(thresholdDb);
    limiter.SetLookahead(lookahead);
}

// Processes one mono frame of the given value.
void Frame(SimpleLimiter& limiter, double value)
{
    double x = value;
    double* ch = &x;
    limiter.Process(&ch, 1);
}

} // namespace

TEST(Limiter, PassesAudioUntilChannelsAreSet)
{
    SimpleLimiter limiter;
    limiter.SetSampleRate(48000);
    Block block(2, 16, 0.9);
    limiter.Process(block.Ptr(), 16);
    EXPECT_EQ(block.data[0][15], 0.9);
    EXPECT_EQ(limiter.GetReductionDb(), 0.0);
    EXPECT_EQ(limiter.GetOutputPeakDb(), kMinusInf);
}

TEST(Limiter, LookaheadRingLengths)
{
    struct Row {
        int rate;
        bool on;
        int length;
    };
    // Below 100 Hz the 10 ms ring would hold no frame: one frame instead.
    const Row rows[] = {{44100, true, 441}, {48000, true, 480}, {768000, true, 7680},
                        {48000, false, 1},  {50, true, 1},      {0, true, 1}};
    for (const auto& row : rows) {
        SimpleLimiter limiter;
        limiter.SetSampleRate(row.rate);
        limiter.SetLookahead(row.on);
        EXPECT_EQ(limiter.GetLookaheadLength(), row.length) << row.rate;
    }
}

TEST(Limiter, LookaheadDelaysByTheRing)
{
    SimpleLimiter limiter;
    Prepare(limiter, 48000, 2, true, 0.0);
    Block block(2, 1000, 0.25);
    limiter.Process(block.Ptr(), 1000);
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ(block.data[1][i], 0.0) << i;
    EXPECT_NE(block.data[1][480], 0.0);

    // A rate below 100 Hz with lookahead on still runs, one frame late.
    SimpleLimiter slow;
    Prepare(slow, 50, 1, true, 0.0);
    Block tiny(1, 3, 0.25);
    slow.Process(tiny.Ptr(), 3);
    EXPECT_EQ(tiny.data[0][0], 0.0);
    EXPECT_NE(tiny.data[0][1], 0.0);
}

// At 192 kHz and above libebur128 does not interpolate: a frame's true peak
// is its largest |sample|, which makes ring arithmetic exact in these tests.
constexpr int kPlainPeakRate = 200000;

TEST(Limiter, WithoutLookaheadOutputIsThePreviousFrame)
{
    SimpleLimiter limiter;
    Prepare(limiter, kPlainPeakRate, 1, false, -6.0);
    limiter.SetInputGain(6.0);
    const double gain = std::exp(6.0 * 0.1151292546497);
    const double thr = Access::Threshold(limiter);
    double offset = 1e-15;
    double previous = 0.0; // gained input of the previous frame
    const double inputs[] = {0.1, -0.2, 0.3, 0.05, 0.9, -0.7, 0.0, 0.02};
    for (double in : inputs) {
        offset = -offset; // one Process call per frame, so the offset flips every frame
        double x = in;
        double* ch = &x;
        limiter.Process(&ch, 1);
        EXPECT_EQ(x, Access::SmoothedGain(limiter) * previous);
        previous = (in + offset) * gain;
        // The gain comes from the newest frame's peak.
        if (std::fabs(previous) > thr) {
            EXPECT_EQ(Access::RequiredGain(limiter), thr / std::fabs(previous));
        }
    }
}

TEST(Limiter, RequiredGainFollowsPeaksThroughTheRing)
{
    SimpleLimiter limiter;
    Prepare(limiter, kPlainPeakRate, 1, true, -20.0);
    const int length = limiter.GetLookaheadLength();
    ASSERT_EQ(length, 2000);
    const double thr = Access::Threshold(limiter); // peaks carry the 1e-15 offset
    auto quiet = [&](int n) {
        for (int i = 0; i < n; ++i)
            Frame(limiter, 0.0);
    };

    // One loud frame lowers the required gain as it enters and gives it back
    // exactly when it leaves the ring.
    Frame(limiter, 0.5);
    EXPECT_NEAR(Access::RequiredGain(limiter), thr / 0.5, 1e-12);
    quiet(length - 1);
    EXPECT_NEAR(Access::RequiredGain(limiter), thr / 0.5, 1e-12);
    quiet(1);
    EXPECT_EQ(Access::RequiredGain(limiter), 1.0);

    // Quieter then louder: the louder one holds the gain until it leaves.
    Frame(limiter, 0.5);
    quiet(9);
    Frame(limiter, 0.9);
    EXPECT_NEAR(Access::RequiredGain(limiter), thr / 0.9, 1e-12);
    quiet(length - 10);
    EXPECT_NEAR(Access::RequiredGain(limiter), thr / 0.9, 1e-12); // the 0.5 has left
    quiet(9);
    EXPECT_NEAR(Access::RequiredGain(limiter), thr / 0.9, 1e-12);
    quiet(1);
    EXPECT_EQ(Access::RequiredGain(limiter), 1.0);

    // Louder then quieter: when the louder leaves the gain rises only to what
    // the remaining one calls for.
    Frame(limiter, 0.9);
    quiet(9);
    Frame(limiter, 0.5);
    EXPECT_NEAR(Access::RequiredGain(limiter), thr / 0.9, 1e-12);
    quiet(length - 10);
    EXPECT_NEAR(Access::RequiredGain(limiter), thr / 0.5, 1e-12);
    quiet(10);
    EXPECT_EQ(Access::RequiredGain(limiter), 1.0);
}

TEST(Limiter, ClearingTheRingKeepsTheRequiredGain)
{
    SimpleLimiter limiter;
    Prepare(limiter, 48000, 1, true, -6.0);
    Block loud(1, 100, 0.9);
    limiter.Process(loud.Ptr(), 100);
    const double req = Access::RequiredGain(limiter);
    ASSERT_LT(req, 1.0);
    limiter.SetLookahead(false);
    EXPECT_EQ(Access::RequiredGain(limiter), req);
    limiter.SetSampleRate(44100);
    EXPECT_EQ(Access::RequiredGain(limiter), req);
    // The cleared ring holds no reducing peak, so quiet frames keep it too.
    Block quiet(1, 2000, 0.01);
    limiter.Process(quiet.Ptr(), 2000);
    EXPECT_EQ(Access::RequiredGain(limiter), req);
}

TEST(Limiter, TinyOffsetFlipsSignEveryCall)
{
    SimpleLimiter limiter;
    Prepare(limiter, 48000, 1, false, 0.0);
    limiter.SetInputGain(6.0);
    const double gain = std::exp(6.0 * 0.1151292546497);
    double offset = 1e-15;
    auto run = [&](Block& block, int frames) {
        offset = -offset; // the first call after construction adds -1e-15
        limiter.Process(block.Ptr(), frames);
    };
    Block settle(1, 4000);
    run(settle, 4000); // let the follower reach 1
    for (int call = 0; call < 4; ++call) {
        Block zeros(1, 4);
        run(zeros, 4);
        // Frames 1 to 3 leave as this call's offset, gained; never exact zeros.
        for (int i = 1; i < 4; ++i)
            EXPECT_DOUBLE_EQ(zeros.data[0][i], offset * gain * Access::SmoothedGain(limiter)) << call;
        // A block of no frames flips the sign too, and reports no peak.
        Block none(1, 1, 0.5);
        run(none, 0);
        EXPECT_EQ(none.data[0][0], 0.5);
        EXPECT_EQ(limiter.GetOutputPeakDb(), kMinusInf);
        EXPECT_EQ(limiter.GetReductionDb(), 0.0);
    }
    Block zeros(1, 64);
    run(zeros, 64);
    EXPECT_NEAR(limiter.GetOutputPeakDb(), 20.0 * std::log10(1e-15 * gain), 1.0); // about -294 dB
}

// Rates libebur128 refuses (below 16 Hz, above 2,822,400 Hz) once left the
// limiter without a true-peak state: the audio passed unlimited, and the ring
// was clamped. Now every rate limits, the ring follows the real rate up to
// 768 kHz x 16, and nothing is read or written past a buffer.
TEST(Limiter, LimitsAtEveryRateWithARingFromTheRealRate)
{
    struct Row {
        int rate;
        int ringLength;
    };
    const Row rows[] = {{1, 1},
                        {16, 1},
                        {17, 1},
                        {3072000, 30720},
                        {3000000, 30000},
                        {12288000, 122880},
                        {std::numeric_limits<int>::max(), 122880}};
    for (const auto& row : rows) {
        SimpleLimiter limiter;
        Prepare(limiter, row.rate, 2, true, -6.0);
        EXPECT_EQ(limiter.GetLookaheadLength(), row.ringLength) << row.rate;
        const int frames = 3 * row.ringLength + 64;
        Block block(2, frames, 0.9);
        limiter.Process(block.Ptr(), frames);
        EXPECT_LT(limiter.GetReductionDb(), -3.0) << row.rate;
        for (int i = row.ringLength; i < frames; ++i)
            ASSERT_LE(std::fabs(block.data[0][i]), 0.9) << row.rate << " frame " << i;
    }
}

// A burst of NaN, infinities and absurd values spoils at most its own block:
// the next block's output equals that of a twin that saw a silent block in
// its place, once the twin's smoothing has caught up with the reduction the
// finite part of the burst left behind.
TEST(Limiter, NonFiniteBurstStaysInItsBlock)
{
    const double bursts[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300};
    std::unique_ptr<Limiter> limiters[] = {std::make_unique<SimpleLimiter>(),
                                           std::make_unique<TwoStageReleaseLimiter>(),
                                           std::make_unique<ThreeStageReleaseLimiter>(),
                                           std::make_unique<TransparentLimiter>(), std::make_unique<AnalogLimiter>()};
    for (const double burst : bursts) {
        for (auto& limiter : limiters) {
            Prepare(*limiter, 48000, 2, true, -1.0);
            limiter->SetRelease(5.0);
            Block spoiled(2, 512);
            for (int i = 0; i < 512; ++i)
                spoiled.data[0][i] = spoiled.data[1][i] = 0.5 * std::sin(0.05 * i);
            spoiled.data[1][300] = burst;
            limiter->Process(spoiled.Ptr(), 512);
            // Half a second of a steady sine afterwards: finite, limited to the
            // ceiling, and back to the unreduced sine at the end.
            double last = 0.0;
            for (int n = 0; n < 50; ++n) {
                Block block(2, 512);
                for (int i = 0; i < 512; ++i)
                    block.data[0][i] = block.data[1][i] = 0.5 * std::sin(0.05 * (512 * (n + 1) + i));
                limiter->Process(block.Ptr(), 512);
                for (int i = 0; i < 512; ++i) {
                    ASSERT_TRUE(std::isfinite(block.data[0][i]) && std::isfinite(block.data[1][i]))
                        << burst << " " << n;
                    ASSERT_LE(std::fabs(block.data[1][i]), 0.5) << burst << " " << n;
                }
                last = limiter->GetReductionDb();
            }
            EXPECT_GT(last, -0.01) << burst;
        }
    }
}

TEST(Limiter, StereoMatchesTheGeneralChannelPath)
{
    // Two channels take a path of their own, into the true-peak frames and
    // through the frame loop (compiled for AVX where the processor has it),
    // with lookahead on and off. A third channel repeating the first leaves
    // every frame's peak as it was, so the three-channel limiter (the general
    // path) must give the stereo one's output to the bit, in both builds of
    // the stereo loop, odd block lengths and non-finite samples included.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> uni(-1.5, 1.5);
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               1e300};
    for (bool lookahead : {false, true}) {
        TransparentLimiter stereo;
        TransparentLimiter baseline;
        TransparentLimiter three;
        TransparentLimiter fourLanes; // between the widest and the baseline
        Prepare(stereo, 48000, 2, lookahead, -3.0);
        Prepare(baseline, 48000, 2, lookahead, -3.0);
        Prepare(fourLanes, 48000, 2, lookahead, -3.0);
        Access::UseBaselineInstructions(baseline);
        Access::UseLanes(fourLanes, std::min(4, tavrel::simd::WidestDoubleLanes()));
        Prepare(three, 48000, 3, lookahead, -3.0);
        for (int frames : {1, 2, 7, 255, 256, 257, 512, 33}) {
            Block a(2, frames);
            for (auto& ch : a.data)
                for (double& x : ch)
                    x = uni(rng);
            if (frames == 7)
                a.data[1][3] = specials[rng() % 3];
            Block b(3, frames);
            b.data[0] = a.data[0];
            b.data[1] = a.data[1];
            b.data[2] = a.data[0];
            Block c = a;
            c.pointers = {c.data[0].data(), c.data[1].data()};
            Block d = a;
            d.pointers = {d.data[0].data(), d.data[1].data()};
            stereo.Process(a.Ptr(), frames);
            baseline.Process(c.Ptr(), frames);
            fourLanes.Process(d.Ptr(), frames);
            three.Process(b.Ptr(), frames);
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(std::memcmp(a.data[k].data(), b.data[k].data(), a.data[k].size() * sizeof(double)), 0)
                    << lookahead << " " << frames << " channel " << k;
                ASSERT_EQ(std::memcmp(c.data[k].data(), b.data[k].data(), c.data[k].size() * sizeof(double)), 0)
                    << lookahead << " " << frames << " channel " << k << ", baseline";
                ASSERT_EQ(std::memcmp(d.data[k].data(), b.data[k].data(), d.data[k].size() * sizeof(double)), 0)
                    << lookahead << " " << frames << " channel " << k << ", four lanes";
            }
        }
    }
}

TEST(Limiter, MoreThanEightChannelsAreClamped)
{
    // Mended: the frame buffer holds eight; channels beyond pass untouched.
    SimpleLimiter limiter;
    Prepare(limiter, 48000, 10, false);
    EXPECT_EQ(Access::Channels(limiter), 8);
    Block block(10, 64, 0.9);
    limiter.Process(block.Ptr(), 64);
    EXPECT_EQ(block.data[0][0], 0.0); // delayed
    EXPECT_LT(limiter.GetReductionDb(), 0.0);
    EXPECT_EQ(block.data[8], std::vector<double>(64, 0.9));
    EXPECT_EQ(block.data[9], std::vector<double>(64, 0.9));
}

TEST(Limiter, LookaheadAndProcessAllocateNothingOnceSized)
{
    std::unique_ptr<Limiter> limiters[] = {std::make_unique<SimpleLimiter>(),
                                           std::make_unique<TwoStageReleaseLimiter>(),
                                           std::make_unique<ThreeStageReleaseLimiter>(),
                                           std::make_unique<TransparentLimiter>(), std::make_unique<AnalogLimiter>()};
    Block block(2, 512, 1.5);
    for (auto& limiter : limiters) {
        Prepare(*limiter, 768000, 2, false);
        tavrel::test::AllocationScope scope;
        limiter->SetLookahead(true);
        limiter->Process(block.Ptr(), 512);
        limiter->SetLookahead(false);
        limiter->Process(block.Ptr(), 512);
        limiter->SetLookahead(true);
        limiter->SetThreshold(-3.0);
        limiter->SetInputGain(2.0);
        limiter->Process(block.Ptr(), 512);
        EXPECT_EQ(scope.Count(), 0u);
    }
}

// The sliding maximum, and with lookahead off the ring of one slot, must
// reproduce the reference rescan of the whole ring exactly: same output
// samples and same required gain, bit for bit, through threshold, release,
// lookahead and rate changes and through non-finite samples.
template <class L>
void ExpectSlidingMaxMatchesRescan(unsigned seed)
{
    L fast;
    L reference;
    Access::UseRingScan(reference);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const int rates[] = {8000, 16000, 44100, 48000, 50};

    auto both = [&](auto&& f) {
        f(fast);
        f(reference);
    };
    both([](auto& l) {
        l.SetSampleRate(16000);
        l.SetChannels(2);
        l.SetRelease(20.0);
        l.SetThreshold(-6.0);
        l.SetLookahead(true);
    });

    long compared = 0;
    for (int blockIndex = 0; blockIndex < 400; ++blockIndex) {
        const double event = uni(rng);
        if (event < 0.15) {
            const double thr = -12.0 * uni(rng);
            both([&](auto& l) { l.SetThreshold(thr); });
        } else if (event < 0.25) {
            const double rel = 1.0 + 300.0 * uni(rng);
            both([&](auto& l) { l.SetRelease(rel); });
        } else if (event < 0.32) {
            const bool on = uni(rng) < 0.7;
            both([&](auto& l) { l.SetLookahead(on); });
        } else if (event < 0.36) {
            const int rate = rates[static_cast<int>(uni(rng) * 5) % 5];
            both([&](auto& l) { l.SetSampleRate(rate); });
        }

        const int frames = static_cast<int>(uni(rng) * 600.0);
        Block a(2, std::max(frames, 1));
        // Quiet noise with loud bursts of random length: peaks enter and leave
        // the ring in every order, with sustained stretches above threshold.
        double level = 0.1;
        for (int i = 0; i < frames; ++i) {
            if (uni(rng) < 0.02)
                level = uni(rng) < 0.5 ? 0.05 + 0.2 * uni(rng) : 0.5 + 1.5 * uni(rng);
            a.data[0][i] = level * (2.0 * uni(rng) - 1.0);
            a.data[1][i] = level * (2.0 * uni(rng) - 1.0);
        }
        // Now and then a NaN, an infinity or a sample past float range.
        if (frames > 0 && uni(rng) < 0.05) {
            const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                       -std::numeric_limits<double>::infinity(), 1e300};
            const int at = static_cast<int>(uni(rng) * frames) % frames;
            a.data[static_cast<std::size_t>(at % 2)][static_cast<std::size_t>(at)] =
                specials[static_cast<int>(uni(rng) * 3) % 3];
        }
        Block b = a;
        b.pointers = {b.data[0].data(), b.data[1].data()};
        fast.Process(a.Ptr(), frames);
        reference.Process(b.Ptr(), frames);
        ASSERT_EQ(std::memcmp(a.data[0].data(), b.data[0].data(), a.data[0].size() * sizeof(double)), 0) << blockIndex;
        ASSERT_EQ(std::memcmp(a.data[1].data(), b.data[1].data(), a.data[1].size() * sizeof(double)), 0) << blockIndex;
        ASSERT_EQ(Access::RequiredGain(fast), Access::RequiredGain(reference)) << blockIndex;
        ASSERT_EQ(fast.GetReductionDb(), reference.GetReductionDb()) << blockIndex;
        compared += frames;
    }
    EXPECT_GT(compared, 100000);
}

TEST(Limiter, SlidingMaximumMatchesFullRescan)
{
    ExpectSlidingMaxMatchesRescan<SimpleLimiter>(1);
    ExpectSlidingMaxMatchesRescan<TwoStageReleaseLimiter>(2);
    ExpectSlidingMaxMatchesRescan<ThreeStageReleaseLimiter>(3);
    ExpectSlidingMaxMatchesRescan<TransparentLimiter>(4);
    ExpectSlidingMaxMatchesRescan<AnalogLimiter>(5);
}

TEST(Limiter, ComputeGainNeverRisesWithThePeak)
{
    // The premise of the sliding maximum, checked densely over the range a
    // ring may hold, including the analog knee edges to the last ulp.
    std::unique_ptr<Limiter> limiters[] = {std::make_unique<SimpleLimiter>(),
                                           std::make_unique<TwoStageReleaseLimiter>(),
                                           std::make_unique<ThreeStageReleaseLimiter>(),
                                           std::make_unique<TransparentLimiter>(), std::make_unique<AnalogLimiter>()};
    for (double thresholdDb : {-0.2, -6.0, -12.0}) {
        std::vector<double> peaks;
        const double thr = std::exp(thresholdDb * 0.1151292546497);
        for (double p = thr; p < thr * 20.0; p *= 1.0001)
            peaks.push_back(p);
        for (double edgeDb : {thresholdDb - 0.5, thresholdDb + 0.5}) {
            double p = std::exp(edgeDb * 0.1151292546497);
            for (int i = 0; i < 200; ++i)
                p = std::nextafter(p, 0.0);
            for (int i = 0; i < 400; ++i, p = std::nextafter(p, 10.0))
                peaks.push_back(p);
        }
        std::sort(peaks.begin(), peaks.end());
        for (auto& limiter : limiters) {
            limiter->SetThreshold(thresholdDb);
            double last = 1.0;
            for (double p : peaks) {
                if (!(p > thr))
                    continue;
                const double g = limiter->ComputeGain(p);
                ASSERT_LE(g, last) << p;
                last = g;
            }
        }
    }
}
