#pragma once

#include "dsp/Limiter.h"

#include <array>

// Release by the follower rule: the attenuation falls by 99.9 % of a step in
// the release time; attack is 1 ms. Gain computer: threshold / peak.
class SimpleLimiter : public Limiter {
public:
    SimpleLimiter();

    void SetRelease(double releaseMs) override;
    void SetSampleRate(int rate) override;
    double Envelope(double attenuation) override;
    double ComputeGain(double peak) override;

protected:
    EnvelopeFollower follower;
};

// Two release stages (the release time and half of it), averaged.
class TwoStageReleaseLimiter : public SimpleLimiter {
public:
    TwoStageReleaseLimiter();
    void SetRelease(double releaseMs) override;
    void SetSampleRate(int rate) override;
    double Envelope(double attenuation) override;

protected:
    std::array<EnvelopeFollower, 2> stages{};
};

// Three release stages (1, 0.6 and 0.3 times the release time), averaged.
class ThreeStageReleaseLimiter : public SimpleLimiter {
public:
    ThreeStageReleaseLimiter();
    void SetRelease(double releaseMs) override;
    void SetSampleRate(int rate) override;
    double Envelope(double attenuation) override;

protected:
    std::array<EnvelopeFollower, 3> stages{};
};

// Two staggered peak holds in front of the follower, so that release starts
// only after the largest attenuation of at least the last half window.
class TransparentLimiter : public SimpleLimiter {
public:
    TransparentLimiter();
    void SetSampleRate(int rate) override;
    double Envelope(double attenuation) override;

protected:
    std::array<double, 2> holds{};
    int holdLength = 0;
    std::array<int, 2> holdCounts{};
};

// Soft-knee gain computer in dB (ratio 100:1 with a 1 dB quadratic knee) and
// a one-pole follower with a 10 ms attack.
class AnalogLimiter : public SimpleLimiter {
public:
    AnalogLimiter();
    void SetRelease(double releaseMs) override;
    void SetThreshold(double thresholdDb) override;
    void SetSampleRate(int rate) override;
    double Envelope(double attenuation) override;
    double ComputeGain(double peak) override;

protected:
    double kneeWidth = 0.0;
    double kneeLow = 0.0;
    double kneeHigh = 0.0;
    double thresholdDb = -0.2;
    EnvelopeFollower analogFollower;
};
