#pragma once

#include "dsp/LimiterAlgorithms.h"

// Opens the limiters' state to the tests (the classes name it a friend).
struct LimiterTestAccess {
    static double RequiredGain(const Limiter& l) { return l.requiredGain; }
    static double SmoothedGain(const Limiter& l) { return l.smoothedGain; }
    static double Threshold(const Limiter& l) { return l.threshold; }
    static double ReleaseMs(const Limiter& l) { return l.releaseMs; }
    static int Channels(const Limiter& l) { return l.channels; }
    // Runs the reference rescan of the whole ring in place of the sliding maximum.
    static void UseRingScan(Limiter& l) { l.useRingScan = true; }
    // Runs the baseline build of the stereo frame loops where AVX would be
    // used, and two lanes where the input is gained into frames.
    static void UseBaselineInstructions(Limiter& l) { l.lanes = 2; }
    // At most `lanes` doubles side by side (8, 4 or 2).
    static void UseLanes(Limiter& l, int lanes) { l.lanes = lanes; }

    template <auto kReleases>
    static auto& Stages(MultiStageReleaseLimiter<kReleases>& l)
    {
        return l.smoothing.stages;
    }
    static EnvelopeFollower& Follower(TransparentLimiter& l) { return l.smoothing.follower; }
    static auto& Holds(TransparentLimiter& l) { return l.smoothing.holds; }
    static auto& HoldCounts(TransparentLimiter& l) { return l.smoothing.holdCounts; }
    static int HoldLength(const TransparentLimiter& l) { return l.smoothing.holdLength; }
    static EnvelopeFollower& Follower(AnalogLimiter& l) { return l.smoothing.follower; }
    // Every follower of the algorithm to one state.
    template <auto kReleases>
    static void SetFollowerStates(MultiStageReleaseLimiter<kReleases>& l, double state)
    {
        for (auto& s : l.smoothing.stages)
            s.state = state;
    }
    static void SetFollowerStates(TransparentLimiter& l, double state) { l.smoothing.follower.state = state; }
    static void SetFollowerStates(AnalogLimiter& l, double state) { l.smoothing.follower.state = state; }
    static double KneeLow(const AnalogLimiter& l) { return l.kneeLow; }
    static double KneeHigh(const AnalogLimiter& l) { return l.kneeHigh; }
    static double ThresholdDb(const AnalogLimiter& l) { return l.thresholdDb; }
};
