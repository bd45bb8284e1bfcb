/*
 * Binds the three limiter families to the shared Limiter core: each derives its follower
 * coefficients from the rate and release time, steps its smoothing once per frame, and resets or
 * repairs that state on request. Each SetSampleRate calls the base first, then stores the rate in
 * its followers before deriving coefficients, because SetRelease reads the follower's stored rate.
 * A release set before any rate therefore gets coefficients from rate 0 until SetSampleRate
 * recomputes them.
 */
#include "dsp/LimiterAlgorithms.h"

#include "dsp/DspTypes.h"
#include "dsp/LimiterFrames.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSecondsPerMs = 0.001;
constexpr double kMsPerSecond = 1000.0;

// What a follower of the Simple family leaves of a step after its time:
// it covers 99.9 %.
constexpr double kFollowerResidual = 0.001;

// The Simple family's attack time.
constexpr double kAttackMs = 1.0;

// The follower covers 99.9 % of a step in t milliseconds. A rate of 0 gives
// a coefficient of 0: the follower jumps to its input until a rate arrives.
double FollowerCoef(int rate, double ms)
{
    const double frames = static_cast<double>(rate) * ms * kSecondsPerMs;
    // Example: 48000 Hz and 1 ms give 48 frames and 0.001^(1/48) ≈ 0.866, and 48 steps of 0.866
    // leave 0.001 of the step. With a rate of 0, 1/0 is infinite and the power is 0.
    return std::pow(kFollowerResidual, 1.0 / frames);
}

// One-pole time constant.
double OnePoleCoef(int rate, double seconds) { return std::exp(-1.0 / (static_cast<double>(rate) * seconds)); }

// The Transparent holds restart every rate / 128 frames (about 8 ms), the
// second one half a window after the first.
constexpr int kHoldWindowsPerSecond = 128;
// At 48000 Hz a hold lasts 375 frames, and the second starts 187 frames in, because integer
// division drops the half.
constexpr int kHoldStaggerDivisor = 2 * kHoldWindowsPerSecond;

// The Analog gain computer: slope 0.99 above the threshold (a ratio of 100:1)
// and a quadratic knee 1 dB wide centred on it.
constexpr double kAnalogAttackSeconds = 0.01;
constexpr double kAnalogSlope = 0.99;
constexpr double kKneeWidthDb = 1.0;
constexpr double kHalfKneeDb = 0.5 * kKneeWidthDb;

} // namespace

// MultiStageReleaseLimiter

template <auto kReleases>
MultiStageReleaseLimiter<kReleases>::MultiStageReleaseLimiter() : Limiter(RunnersFor<MultiStageReleaseLimiter>())
{
}

template <auto kReleases>
void MultiStageReleaseLimiter<kReleases>::SetRelease(double ms)
{
    releaseMs = ms;
    auto& stages = smoothing.stages;
    // Stage s releases over ms × kReleases[s]. For the three-stage set at 500 ms that is 500, 300
    // and 150 ms.
    for (std::size_t s = 0; s < kStageCount; ++s)
        stages[s].release = FollowerCoef(stages[s].sampleRate, ms * kReleases[s]);
}

template <auto kReleases>
void MultiStageReleaseLimiter<kReleases>::SetSampleRate(int rate)
{
    Limiter::SetSampleRate(rate);
    for (auto& s : smoothing.stages) {
        s.sampleRate = rate;
        s.attack = FollowerCoef(rate, kAttackMs);
    }
    // The release coefficients depend on the rate, so they are recomputed here from the stored
    // release time.
    SetRelease(releaseMs);
}

template <auto kReleases>
double MultiStageReleaseLimiter<kReleases>::Envelope(double x)
{
    return smoothing.Envelope(x);
}

template <auto kReleases>
double MultiStageReleaseLimiter<kReleases>::Smoothing::Envelope(double x) noexcept
{
    const double u = std::fabs(x);
    // Every stage steps on every frame. The slower stages keep part of the attenuation for longer,
    // so their mean releases fastest at first and more slowly later.
    double sum = StepFollower(stages[0], u);
    for (std::size_t s = 1; s < kStageCount; ++s)
        sum += StepFollower(stages[s], u);
    return sum / static_cast<double>(kStageCount);
}

template <auto kReleases>
void MultiStageReleaseLimiter<kReleases>::DropNonFiniteSmoothing() noexcept
{
    for (auto& s : smoothing.stages)
        DropNonFiniteState(s);
}

template <auto kReleases>
void MultiStageReleaseLimiter<kReleases>::ResetSmoothing() noexcept
{
    for (auto& s : smoothing.stages)
        s.state = EnvelopeFollower{}.state;
}

template class MultiStageReleaseLimiter<StageReleases<1>{1.0}>;
template class MultiStageReleaseLimiter<StageReleases<2>{1.0, 0.5}>;
template class MultiStageReleaseLimiter<StageReleases<3>{1.0, 0.6, 0.3}>;

// TransparentLimiter

TransparentLimiter::TransparentLimiter() : Limiter(RunnersFor<TransparentLimiter>()) {}

void TransparentLimiter::SetRelease(double ms)
{
    releaseMs = ms;
    smoothing.follower.release = FollowerCoef(smoothing.follower.sampleRate, ms);
}

void TransparentLimiter::SetSampleRate(int rate)
{
    Limiter::SetSampleRate(rate);
    EnvelopeFollower& follower = smoothing.follower;
    follower.sampleRate = rate;
    follower.attack = FollowerCoef(rate, kAttackMs);
    follower.release = FollowerCoef(rate, releaseMs);
    smoothing.holdLength = sampleRate / kHoldWindowsPerSecond;
    smoothing.holdCounts = {0, sampleRate / kHoldStaggerDivisor};
}

double TransparentLimiter::Envelope(double x) { return smoothing.Envelope(x); }

double TransparentLimiter::Smoothing::Envelope(double x) noexcept
{
    for (int h = 0; h < 2; ++h) {
        const int n = holdCounts[h];
        holdCounts[h] = n + 1;
        // A hold is cleared once its count reaches holdLength. The current input enters it in the
        // same call, so a fresh hold never starts below the present attenuation.
        if (n >= holdLength) {
            holdCounts[h] = 0;
            holds[h] = 0.0;
        }
        holds[h] = std::max(x, holds[h]);
    }
    const double v = holds[1] > holds[0] ? holds[1] : holds[0];
    return StepFollower(follower, std::fabs(v));
}

void TransparentLimiter::DropNonFiniteSmoothing() noexcept
{
    DropNonFiniteState(smoothing.follower);
    // A zero hold is replaced by the next input through the max.
    for (double& h : smoothing.holds)
        if (!std::isfinite(h))
            h = 0.0;
}

void TransparentLimiter::ResetSmoothing() noexcept
{
    smoothing.follower.state = EnvelopeFollower{}.state;
    smoothing.holds = {};
    // The stagger is restored along with the zeroed holds, so the two windows stay half a window
    // apart, as after SetSampleRate.
    smoothing.holdCounts = {0, sampleRate / kHoldStaggerDivisor};
}

// AnalogLimiter

AnalogLimiter::AnalogLimiter() : Limiter(RunnersFor<AnalogLimiter>()) {}

void AnalogLimiter::SetKnee()
{
    kneeLow = thresholdDb - kHalfKneeDb;
    kneeHigh = thresholdDb + kHalfKneeDb;
}

void AnalogLimiter::SetRelease(double ms)
{
    releaseMs = ms;
    EnvelopeFollower& follower = smoothing.follower;
    follower.release = OnePoleCoef(follower.sampleRate, ms / kMsPerSecond);
    // The attack is recomputed here as well, so a new rate reaches both coefficients. Example:
    // 48000 Hz and 10 ms give exp(-1/480) ≈ 0.9979.
    follower.attack = OnePoleCoef(follower.sampleRate, kAnalogAttackSeconds);
}

void AnalogLimiter::SetThreshold(double dB)
{
    Limiter::SetThreshold(dB);
    thresholdDb = dB;
    // The knee bounds depend on the dB threshold, so they must follow every threshold change.
    SetKnee();
}

void AnalogLimiter::SetSampleRate(int rate)
{
    Limiter::SetSampleRate(rate);
    smoothing.follower.sampleRate = rate;
    SetKnee();
    SetRelease(releaseMs);
}

void AnalogLimiter::DropNonFiniteSmoothing() noexcept { DropNonFiniteState(smoothing.follower); }

void AnalogLimiter::ResetSmoothing() noexcept { smoothing.follower.state = EnvelopeFollower{}.state; }

double AnalogLimiter::Envelope(double x) { return smoothing.Envelope(x); }

double AnalogLimiter::ComputeGain(double p)
{
    const double pDb = tavrel::dsp::kLogToDb * std::log(std::fabs(p));
    double gDb;
    // Inside the knee the reduction grows with the square of the distance d above kneeLow, as
    // -0.495·d². At kneeHigh (d = 1) this is -0.495 dB, the same value the line above the knee
    // gives there. Example: at threshold -0.2 dB, a +1 dB peak gets (-1.2)·0.99 = -1.188 dB, and
    // anything below the knee gets 0 dB.
    if (kneeLow < pDb && pDb < kneeHigh)
        gDb = (kneeLow - pDb) * ((pDb - kneeLow) / kKneeWidthDb * 0.5 * kAnalogSlope);
    else
        gDb = std::min((thresholdDb - pDb) * kAnalogSlope, 0.0);
    return std::exp(gDb * tavrel::dsp::kDbToLog);
}
