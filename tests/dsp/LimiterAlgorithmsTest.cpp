#include "dsp/LimiterAlgorithms.h"
#include "tests/dsp/Block.h"
#include "tests/dsp/LimiterTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using tavrel::test::Block;

namespace {

using Access = LimiterTestAccess;

double Db(double gain) { return 8.685889638065037 * std::log(gain); }

// The coefficient rules: the Simple family covers 99.9 % of a step in t
// milliseconds, the Analog follower is a one-pole time constant.
double Covering(double ms) { return std::pow(0.001, 1.0 / (44100.0 * ms * 0.001)); }
double OnePole(double seconds) { return std::exp(-1.0 / (44100.0 * seconds)); }

template <auto kReleases>
std::vector<EnvelopeFollower> Followers(MultiStageReleaseLimiter<kReleases>& l)
{
    const auto& stages = Access::Stages(l);
    return {stages.begin(), stages.end()};
}
template <class L>
std::vector<EnvelopeFollower> Followers(L& l)
{
    return {Access::Follower(l)};
}

// A release of 100 ms at 44.1 kHz, set before the rate and after it: before
// any rate the coefficient is 0 (the follower jumps to its input), and the
// rate then recomputes it from the stored release time.
template <class L>
void ExpectCoefficients(const char* name, double attack, const std::vector<double>& releases)
{
    for (bool releaseFirst : {true, false}) {
        SCOPED_TRACE(testing::Message() << name << (releaseFirst ? ", release before the rate" : ", rate first"));
        L limiter;
        if (releaseFirst) {
            limiter.SetRelease(100.0);
            for (const EnvelopeFollower& f : Followers(limiter))
                EXPECT_EQ(f.release, 0.0);
        }
        limiter.SetSampleRate(44100);
        if (!releaseFirst)
            limiter.SetRelease(100.0);
        const std::vector<EnvelopeFollower> followers = Followers(limiter);
        ASSERT_EQ(followers.size(), releases.size());
        for (std::size_t s = 0; s < followers.size(); ++s) {
            EXPECT_EQ(followers[s].attack, attack) << "stage " << s;
            EXPECT_EQ(followers[s].release, releases[s]) << "stage " << s;
        }
    }
}

} // namespace

TEST(LimiterAlgorithms, FollowerCoefficientsAt44100)
{
    EXPECT_NEAR(Covering(1.0), 0.855013, 1e-6);
    EXPECT_NEAR(Covering(100.0), 0.998435, 1e-6);
    EXPECT_NEAR(Covering(50.0), 0.996872, 1e-6);
    EXPECT_NEAR(OnePole(0.01), 0.997735, 1e-6);
    EXPECT_NEAR(OnePole(0.1), 0.999773, 1e-6);

    ExpectCoefficients<SimpleLimiter>("Simple", Covering(1.0), {Covering(100.0)});
    ExpectCoefficients<TwoStageReleaseLimiter>("Borvik", Covering(1.0), {Covering(100.0), Covering(50.0)});
    ExpectCoefficients<ThreeStageReleaseLimiter>("Borvik Rv2", Covering(1.0),
                                                 {Covering(100.0), Covering(60.0), Covering(30.0)});
    ExpectCoefficients<TransparentLimiter>("Transparent", Covering(1.0), {Covering(100.0)});
    ExpectCoefficients<AnalogLimiter>("Analog", OnePole(0.01), {OnePole(0.1)});
}

// After a burst the Transparent limiter's gain comes back 99.9 % of the way
// in its release time, counted from when its holds let go of the burst: at
// most a hold window (and the true-peak filter's delay) after the burst's
// last frame.
TEST(LimiterAlgorithms, TransparentRecoversWithinItsRelease)
{
    constexpr int kRate = 44100;
    constexpr double kReleaseMs = 100.0;
    constexpr int kReleaseFrames = 4410;
    constexpr int kTruePeakDelay = 25; // at most half the interpolation filter's 49 taps
    TransparentLimiter limiter;
    limiter.SetSampleRate(kRate);
    limiter.SetChannels(1);
    limiter.SetRelease(kReleaseMs);
    limiter.SetThreshold(-6.0);
    limiter.SetLookahead(false);
    const int holdWindow = Access::HoldLength(limiter) + 1;

    constexpr int kBurstFrames = kRate / 5;
    double burstAttenuation = 0.0;
    int recovered = -1; // frames after the burst's last one
    for (int i = 0; i < kBurstFrames + 3 * kReleaseFrames; ++i) {
        double x = i < kBurstFrames ? 2.0 * std::sin(2.0 * 3.141592653589793 * 1000.0 * i / kRate) : 0.0;
        double* px = &x;
        limiter.Process(&px, 1);
        const double attenuation = 1.0 / Access::SmoothedGain(limiter);
        if (i == kBurstFrames - 1)
            burstAttenuation = attenuation;
        if (i >= kBurstFrames && recovered < 0 && attenuation - 1.0 <= 0.001 * (burstAttenuation - 1.0))
            recovered = i - (kBurstFrames - 1);
    }
    ASSERT_GT(Db(burstAttenuation), 11.0); // about 12 dB over the threshold
    EXPECT_GE(recovered, kReleaseFrames);
    EXPECT_LE(recovered, kReleaseFrames + holdWindow + kTruePeakDelay);
}

TEST(LimiterAlgorithms, GainComputers)
{
    SimpleLimiter simple;
    simple.SetThreshold(-6.0);
    const double thr = std::exp(-6.0 * 0.1151292546497);
    EXPECT_EQ(simple.ComputeGain(2.0 * thr), 0.5);
    EXPECT_EQ(simple.ComputeGain(thr), 1.0);
    TransparentLimiter transparent; // inherits the simple gain computer
    transparent.SetThreshold(-6.0);
    EXPECT_EQ(transparent.ComputeGain(2.0 * thr), 0.5);

    AnalogLimiter analog;
    analog.SetThreshold(-0.2);
    EXPECT_EQ(Access::KneeLow(analog), -0.2 - 0.5);
    EXPECT_EQ(Access::KneeHigh(analog), -0.2 + 0.5);
    EXPECT_NEAR(Db(analog.ComputeGain(1.0)), -0.99 * 0.7 * 0.7 / 2.0, 1e-9); // in the knee: -0.24255
    EXPECT_NEAR(Db(analog.ComputeGain(std::exp((-0.2 + 3.0) * 0.1151292546497))), -2.97, 1e-9);
    // Both pieces meet at the top of the knee with -0.495 dB.
    EXPECT_NEAR(Db(analog.ComputeGain(std::exp(0.3 * 0.1151292546497))), -0.495, 1e-9);
    EXPECT_NEAR(Db(analog.ComputeGain(std::exp(0.2999999 * 0.1151292546497))), -0.495, 1e-6);

    // The knee is rebuilt from the stored threshold on a rate change.
    AnalogLimiter fresh;
    fresh.SetSampleRate(48000);
    EXPECT_EQ(Access::ThresholdDb(fresh), -0.2);
    EXPECT_EQ(Access::KneeLow(fresh), -0.2 - 0.5);
}

TEST(LimiterAlgorithms, EnvelopesCombineTheirStages)
{
    TwoStageReleaseLimiter two;
    two.SetSampleRate(48000);
    two.SetRelease(80.0);
    ThreeStageReleaseLimiter three;
    three.SetSampleRate(48000);
    three.SetRelease(80.0);
    for (double x : {4.0, 4.0, 1.0, -2.0, 1.0}) {
        const double e2 = two.Envelope(x);
        EXPECT_EQ(e2, (Access::Stages(two)[0].state + Access::Stages(two)[1].state) * 0.5);
        const double e3 = three.Envelope(x);
        EXPECT_EQ(e3,
                  (Access::Stages(three)[0].state + Access::Stages(three)[1].state + Access::Stages(three)[2].state) /
                      3.0);
    }
    // Followers take |x|; an input equal to the state takes the release.
    EnvelopeFollower f{0.5, 48000, 0.0, 1.0};
    EXPECT_EQ(StepFollower(f, 0.5), 0.5);
    EXPECT_EQ(StepFollower(f, 0.7), 0.7); // attack 0: jumps
}

// A fresh limiter's followers start at the attenuation of no reduction. Its
// twin "before" has them at 0, as they once started, which raised the first
// frames by up to 47 dB (Analog at 44.1 kHz: 441 times) and left a gain one
// ulp above 1 for good. The fresh one never amplifies and never reduces less
// than the twin; under the ceiling its gain is exactly 1 from the first
// frame; under sustained limiting its output becomes the twin's, bit for
// bit, once the twin's attack has caught up.
template <class L>
void ExpectNoStartingBoost(double level, bool lookahead)
{
    L fresh;
    L before;
    Access::SetFollowerStates(before, 0.0);
    for (Limiter* l : {static_cast<Limiter*>(&fresh), static_cast<Limiter*>(&before)}) {
        l->SetSampleRate(44100);
        l->SetChannels(1);
        l->SetRelease(100.0);
        l->SetThreshold(-0.2);
        l->SetLookahead(lookahead);
    }
    const bool limiting = level > 1.0;
    constexpr int kFrames = 44100;
    constexpr int kSettledFrom = kFrames - 8000;
    for (int i = 0; i < kFrames; ++i) {
        double x = level * std::sin(2.0 * 3.141592653589793 * 1000.0 * i / 44100.0);
        double y = x;
        double* px = &x;
        double* py = &y;
        fresh.Process(&px, 1);
        before.Process(&py, 1);
        const double gain = Access::SmoothedGain(fresh);
        if (!limiting) {
            ASSERT_EQ(gain, 1.0) << i;
        }
        ASSERT_LE(gain, 1.0) << i;
        ASSERT_LE(gain, Access::SmoothedGain(before)) << i;
        if (limiting && i >= kSettledFrom) {
            ASSERT_EQ(x, y) << i;
        }
    }
}

TEST(LimiterAlgorithms, FreshFollowersNeverBoostTheFirstFrames)
{
    for (bool lookahead : {false, true}) {
        for (double level : {0.1, 2.0}) {
            ExpectNoStartingBoost<SimpleLimiter>(level, lookahead);
            ExpectNoStartingBoost<TwoStageReleaseLimiter>(level, lookahead);
            ExpectNoStartingBoost<ThreeStageReleaseLimiter>(level, lookahead);
            ExpectNoStartingBoost<TransparentLimiter>(level, lookahead);
            ExpectNoStartingBoost<AnalogLimiter>(level, lookahead);
        }
    }
}

TEST(LimiterAlgorithms, TransparentHoldsRestartStaggered)
{
    TransparentLimiter limiter;
    limiter.SetSampleRate(44100);
    EXPECT_EQ(Access::HoldLength(limiter), 344);
    EXPECT_EQ(Access::HoldCounts(limiter)[1], 172);
    limiter.SetSampleRate(48000);
    EXPECT_EQ(Access::HoldLength(limiter), 375);
    EXPECT_EQ(Access::HoldCounts(limiter)[0], 0);
    EXPECT_EQ(Access::HoldCounts(limiter)[1], 187);

    // A falling attenuation: a hold changes only when it restarts.
    std::vector<int> restarts[2];
    double previous[2] = {Access::Holds(limiter)[0], Access::Holds(limiter)[1]};
    for (int frame = 1; frame <= 1200; ++frame) {
        limiter.Envelope(10000.0 - frame);
        for (int h = 0; h < 2; ++h) {
            if (frame > 1 && Access::Holds(limiter)[h] != previous[h])
                restarts[h].push_back(frame);
            previous[h] = Access::Holds(limiter)[h];
        }
    }
    EXPECT_EQ(restarts[0], (std::vector<int>{376, 752, 1128}));
    EXPECT_EQ(restarts[1], (std::vector<int>{189, 565, 941}));
}

TEST(LimiterAlgorithms, TransparentBelow128HzFollowsTheCurrentAttenuation)
{
    TransparentLimiter limiter;
    limiter.SetSampleRate(100);
    EXPECT_EQ(Access::HoldLength(limiter), 0);
    limiter.Envelope(5.0);
    limiter.Envelope(2.0);
    EXPECT_EQ(Access::Holds(limiter)[0], 2.0);
    EXPECT_EQ(Access::Holds(limiter)[1], 2.0);
}

TEST(LimiterAlgorithms, SustainedLimitingHoldsTheCeiling)
{
    // Every algorithm brings a steady loud tone under the threshold once the
    // attack has settled (Analog to within its 100:1 ratio and knee).
    std::unique_ptr<Limiter> limiters[] = {std::make_unique<SimpleLimiter>(),
                                           std::make_unique<TwoStageReleaseLimiter>(),
                                           std::make_unique<ThreeStageReleaseLimiter>(),
                                           std::make_unique<TransparentLimiter>(), std::make_unique<AnalogLimiter>()};
    for (auto& limiter : limiters) {
        limiter->SetSampleRate(48000);
        limiter->SetChannels(2);
        limiter->SetRelease(100.0);
        limiter->SetThreshold(-6.0);
        limiter->SetLookahead(true);
        Block block(2, 48000);
        for (int i = 0; i < 48000; ++i)
            block.data[0][i] = block.data[1][i] = 1.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * i / 48000.0);
        limiter->Process(block.Ptr(), 48000);
        double peak = 0.0;
        for (int i = 24000; i < 48000; ++i)
            peak = std::max(peak, std::fabs(block.data[0][i]));
        EXPECT_LT(Db(peak), -6.0 + 0.2);
        EXPECT_GT(Db(peak), -6.0 - 1.0);
        EXPECT_NEAR(limiter->GetReductionDb(), Db(std::exp(-6.0 * 0.1151292546497) / 1.5), 1.0);
    }
}
