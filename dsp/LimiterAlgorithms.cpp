#include "dsp/LimiterAlgorithms.h"

#include "dsp/DspTypes.h"
#include "dsp/LimiterFrames.h"

#include <algorithm>
#include <cmath>

namespace {

// The follower covers 99.9 % of a step in t milliseconds. A rate of 0 gives
// a coefficient of 0: the follower jumps to its input until a rate arrives.
double FollowerCoef(int rate, double ms)
{
    const double frames = static_cast<double>(rate) * ms * 0.001;
    return std::pow(0.001, 1.0 / frames);
}

// One-pole time constant.
double OnePoleCoef(int rate, double seconds)
{
    return std::exp(-1.0 / (static_cast<double>(rate) * seconds));
}

constexpr double kAttackMs = 1.0;
constexpr double kAnalogAttackSeconds = 0.01;

} // namespace

// SimpleLimiter

SimpleLimiter::SimpleLimiter() { BindAlgorithm<SimpleLimiter>(); }

void SimpleLimiter::SetRelease(double ms)
{
    releaseMs.store(ms, std::memory_order_relaxed);
    follower.release = FollowerCoef(follower.sampleRate, ms);
}

void SimpleLimiter::SetSampleRate(int rate)
{
    Limiter::SetSampleRate(rate);
    follower.sampleRate = rate;
    follower.attack = FollowerCoef(rate, kAttackMs);
    follower.release = FollowerCoef(follower.sampleRate, releaseMs.load(std::memory_order_relaxed));
}

double SimpleLimiter::Envelope(double x) { return StepFollower(follower, std::fabs(x)); }

double SimpleLimiter::ComputeGain(double p)
{
    const double thr = threshold.load(std::memory_order_relaxed);
    return p > thr ? thr / p : 1.0;
}

// TwoStageReleaseLimiter

TwoStageReleaseLimiter::TwoStageReleaseLimiter() { BindAlgorithm<TwoStageReleaseLimiter>(); }

void TwoStageReleaseLimiter::SetRelease(double ms)
{
    releaseMs.store(ms, std::memory_order_relaxed);
    stages[0].release = FollowerCoef(stages[0].sampleRate, ms);
    stages[1].release = FollowerCoef(stages[1].sampleRate, ms * 0.5);
}

void TwoStageReleaseLimiter::SetSampleRate(int rate)
{
    Limiter::SetSampleRate(rate); // not SimpleLimiter's: its follower is unused here
    for (auto& s : stages) {
        s.sampleRate = rate;
        s.attack = FollowerCoef(rate, kAttackMs);
    }
    TwoStageReleaseLimiter::SetRelease(releaseMs.load(std::memory_order_relaxed));
}

double TwoStageReleaseLimiter::Envelope(double x)
{
    const double u = std::fabs(x);
    const double s1 = StepFollower(stages[0], u);
    const double s2 = StepFollower(stages[1], u);
    return (s1 + s2) * 0.5;
}

// ThreeStageReleaseLimiter

ThreeStageReleaseLimiter::ThreeStageReleaseLimiter() { BindAlgorithm<ThreeStageReleaseLimiter>(); }

void ThreeStageReleaseLimiter::SetRelease(double ms)
{
    releaseMs.store(ms, std::memory_order_relaxed);
    stages[0].release = FollowerCoef(stages[0].sampleRate, ms);
    stages[1].release = FollowerCoef(stages[1].sampleRate, ms * 0.6);
    stages[2].release = FollowerCoef(stages[2].sampleRate, ms * 0.3);
}

void ThreeStageReleaseLimiter::SetSampleRate(int rate)
{
    Limiter::SetSampleRate(rate);
    for (auto& s : stages) {
        s.sampleRate = rate;
        s.attack = FollowerCoef(rate, kAttackMs);
    }
    ThreeStageReleaseLimiter::SetRelease(releaseMs.load(std::memory_order_relaxed));
}

double ThreeStageReleaseLimiter::Envelope(double x)
{
    const double u = std::fabs(x);
    const double s1 = StepFollower(stages[0], u);
    const double s2 = StepFollower(stages[1], u);
    const double s3 = StepFollower(stages[2], u);
    return (s1 + s2 + s3) / 3.0;
}

// TransparentLimiter

TransparentLimiter::TransparentLimiter() { BindAlgorithm<TransparentLimiter>(); }

void TransparentLimiter::SetSampleRate(int rate)
{
    SimpleLimiter::SetSampleRate(rate);
    holdLength = sampleRate / 128;
    holdCounts = {0, sampleRate / 256}; // the second hold half a window behind
}

double TransparentLimiter::Envelope(double x)
{
    for (int h = 0; h < 2; ++h) {
        const int n = holdCounts[h];
        holdCounts[h] = n + 1;
        if (n >= holdLength) {
            holdCounts[h] = 0;
            holds[h] = 0.0;
        }
        holds[h] = std::max(x, holds[h]);
    }
    const double v = holds[1] > holds[0] ? holds[1] : holds[0];
    return StepFollower(follower, std::fabs(v));
}

// AnalogLimiter

AnalogLimiter::AnalogLimiter() { BindAlgorithm<AnalogLimiter>(); }

void AnalogLimiter::SetRelease(double ms)
{
    releaseMs.store(ms, std::memory_order_relaxed);
    analogFollower.release = OnePoleCoef(analogFollower.sampleRate, ms / 1000.0);
    analogFollower.attack = OnePoleCoef(analogFollower.sampleRate, kAnalogAttackSeconds);
}

void AnalogLimiter::SetThreshold(double dB)
{
    threshold.store(std::exp(dB * tavrel::dsp::kDbToLog), std::memory_order_relaxed);
    thresholdDb = dB;
    kneeWidth = 1.0;
    kneeLow = dB - 0.5;
    kneeHigh = dB + 0.5;
}

void AnalogLimiter::SetSampleRate(int rate)
{
    Limiter::SetSampleRate(rate);
    analogFollower.sampleRate = rate;
    kneeWidth = 1.0;
    kneeLow = thresholdDb - 0.5;
    kneeHigh = thresholdDb + 0.5;
    analogFollower.release = OnePoleCoef(rate, releaseMs.load(std::memory_order_relaxed) / 1000.0);
    analogFollower.attack = OnePoleCoef(analogFollower.sampleRate, kAnalogAttackSeconds);
}

double AnalogLimiter::Envelope(double x) { return StepFollower(analogFollower, std::fabs(x)); }

double AnalogLimiter::ComputeGain(double p)
{
    const double pDb = tavrel::dsp::kLogToDb * std::log(std::fabs(p));
    double gDb;
    if (kneeLow < pDb && pDb < kneeHigh)
        gDb = (kneeLow - pDb) * ((pDb - kneeLow) / kneeWidth * 0.5 * 0.99);
    else
        gDb = std::min((thresholdDb - pDb) * 0.99, 0.0);
    return std::exp(gDb * tavrel::dsp::kDbToLog);
}
