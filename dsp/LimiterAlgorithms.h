#pragma once

#include "dsp/Limiter.h"

#include <array>
#include <cstddef>

// Each algorithm keeps its smoothing state in a plain value type, Smoothing,
// with the per-frame step as its member: the frame loop copies it into a
// local for the block and back at the end, so that the compiler keeps it in
// registers instead of storing and reloading it around every sample store.

// The release stages of a multi-stage limiter, each a multiple of the release
// time; the smoothed attenuation is the mean of the stages.
template <std::size_t N>
using StageReleases = std::array<double, N>;

// Followers with the 1 ms attack and one release per stage, each covering
// 99.9 % of a step in its time; the envelope is the mean of their states.
// Gain computer: threshold / peak.
template <auto kReleases> // a StageReleases<N>; clang 14 cannot deduce N from the alias
class MultiStageReleaseLimiter final : public Limiter {
public:
    static constexpr std::size_t kStageCount = kReleases.size();

    MultiStageReleaseLimiter();

    void SetRelease(double releaseMs) override;
    void SetSampleRate(int rate) override;
    double Envelope(double attenuation) override;
    double ComputeGain(double peak) override { return RatioGain(peak); }

private:
    void DropNonFiniteSmoothing() noexcept override;
    void ResetSmoothing() noexcept override;
    friend class Limiter;
    friend struct LimiterTestAccess;

    struct Smoothing {
        std::array<EnvelopeFollower, kStageCount> stages{};
        double Envelope(double attenuation) noexcept;
    };
    Smoothing smoothing;
};

// One stage at the release time.
using SimpleLimiter = MultiStageReleaseLimiter<StageReleases<1>{1.0}>;
// Two stages: the release time and half of it.
using TwoStageReleaseLimiter = MultiStageReleaseLimiter<StageReleases<2>{1.0, 0.5}>;
// Three stages: 1, 0.6 and 0.3 times the release time.
using ThreeStageReleaseLimiter = MultiStageReleaseLimiter<StageReleases<3>{1.0, 0.6, 0.3}>;

// Two staggered peak holds in front of a simple follower, so that release
// starts only after the largest attenuation of at least the last half window.
class TransparentLimiter final : public Limiter {
public:
    TransparentLimiter();

    void SetRelease(double releaseMs) override;
    void SetSampleRate(int rate) override;
    double Envelope(double attenuation) override;
    double ComputeGain(double peak) override { return RatioGain(peak); }

private:
    void DropNonFiniteSmoothing() noexcept override;
    void ResetSmoothing() noexcept override;
    friend class Limiter;
    friend struct LimiterTestAccess;

    struct Smoothing {
        EnvelopeFollower follower;
        std::array<double, 2> holds{};
        int holdLength = 0;
        std::array<int, 2> holdCounts{};
        double Envelope(double attenuation) noexcept;
    };
    Smoothing smoothing;
};

// Soft-knee gain computer in dB (ratio 100:1 with a 1 dB quadratic knee) and
// a one-pole follower with a 10 ms attack.
class AnalogLimiter final : public Limiter {
public:
    AnalogLimiter();

    void SetRelease(double releaseMs) override;
    void SetThreshold(double thresholdDb) override;
    void SetSampleRate(int rate) override;
    double Envelope(double attenuation) override;
    double ComputeGain(double peak) override;

private:
    void DropNonFiniteSmoothing() noexcept override;
    void ResetSmoothing() noexcept override;
    friend class Limiter;
    friend struct LimiterTestAccess;

    void SetKnee();

    struct Smoothing {
        EnvelopeFollower follower;
        double Envelope(double attenuation) noexcept { return StepFollower(follower, std::fabs(attenuation)); }
    };

    double kneeLow = 0.0;
    double kneeHigh = 0.0;
    double thresholdDb = -0.2;
    Smoothing smoothing;
};
