#pragma once

#include "dsp/TruePeakDetector.h"
#include "platform/simd/AvxDispatch.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

// A one-pole follower record: the limiters smooth their attenuation with it.
// The state starts at 1, the attenuation of no reduction: a fresh limiter
// must not amplify its first frames while the attack catches up from 0.
struct EnvelopeFollower {
    double state = 1.0;   // the follower's output
    int sampleRate = 0;   // rate the coefficients were made for
    double attack = 0.0;  // coefficient while the input exceeds the state
    double release = 0.0; // coefficient otherwise
};

// A follower that a non-finite input left non-finite starts again from no reduction.
inline void DropNonFiniteState(EnvelopeFollower& f) noexcept
{
    if (!std::isfinite(f.state))
        f.state = 1.0;
}

// One follower step; an input equal to the state takes the release. Both
// steps are worked out and one is kept: the next state then waits only for
// a multiply and an add, not for the comparison first.
inline double StepFollower(EnvelopeFollower& f, double u) noexcept
{
    const double attacked = f.state * f.attack + (1.0 - f.attack) * u;
    const double released = f.state * f.release + (1.0 - f.release) * u;
    f.state = u > f.state ? attacked : released;
    return f.state;
}

// Shared core of the five limiter algorithms: input gain, true peak per frame
// (as libebur128 reads it), lookahead ring with one delay line per channel, required and
// smoothed gain, and the two meters of the last block. The algorithms supply
// release coefficients, rate preparation, smoothing and the gain computer.
//
// Single-threaded: the owner makes every change on the audio thread between
// blocks. The meters are written at the end of Process; the owner
// reads them on the same thread and hands them on.
class Limiter {
public:
    // A frame is gathered in a fixed buffer, one slot per channel.
    static constexpr int kMaxChannels = TruePeakDetector::kMaxChannels;

    virtual ~Limiter();
    Limiter(const Limiter&) = delete;
    Limiter& operator=(const Limiter&) = delete;

    virtual void SetRelease(double releaseMs) = 0;
    virtual void SetThreshold(double thresholdDb);
    // A resize point: reserves the ring and the delay lines for 10 ms at this
    // rate so that SetLookahead never allocates; clears the true-peak history.
    virtual void SetSampleRate(int rate);
    // Smooths an attenuation (1 or more); returns the smoothed attenuation.
    virtual double Envelope(double attenuation) = 0;
    // Gain (0 to 1) that a frame peak above the threshold calls for. Must not
    // rise as the peak rises: Process relies on it to track only the ring max.
    virtual double ComputeGain(double peak) = 0;

    // Clears what the audio left behind (the true-peak history, the ring, the
    // delay lines, the gains, the followers and the meters), so that the
    // limiter goes on as a fresh one at these settings would; allocates
    // nothing.
    void Reset() noexcept;

    void SetInputGain(double gainDb);
    void SetLookahead(bool on);
    // Counts above kMaxChannels are clamped; the channels beyond pass untouched.
    void SetChannels(int count);

    int GetLookaheadLength() const { return ringLength; }
    double GetReductionDb() const;
    double GetOutputPeakDb() const;
    // The same, linear.
    double GetMinGain() const { return minGain; }
    double GetOutputPeak() const { return outputPeak; }

    // In place; the output is delayed by GetLookaheadLength() frames. Leaves
    // the audio untouched until a rate and a channel count have been given.
    void Process(double** channelData, int frames) noexcept;

protected:
    using FrameRunner = void (*)(Limiter& self, double** channelData, int frames, double& blockMinGain,
                                 double& blockPeak) noexcept;
    // The frame loop compiled for one algorithm: with the sliding ring
    // maximum, with the ring of one slot that lookahead off leaves (its
    // maximum is the frame's own peak), and with the reference rescan. Made
    // by RunnersFor (dsp/LimiterFrames.h).
    struct FrameRunners {
        FrameRunner slidingMax;
        FrameRunner oneSlot;
        FrameRunner ringScan;
    };
    template <class Algorithm>
    static constexpr FrameRunners RunnersFor() noexcept;

    explicit Limiter(FrameRunners runners);

    // Returns every non-finite follower state to 1 (no reduction) and every
    // non-finite hold to 0, after a block that carried a non-finite value.
    virtual void DropNonFiniteSmoothing() noexcept = 0;
    // The smoothing's state as a fresh limiter at this rate starts it.
    virtual void ResetSmoothing() noexcept = 0;

    // The gain computer of the Simple family: threshold / peak.
    double RatioGain(double peak) const noexcept { return peak > threshold ? threshold / peak : 1.0; }

    double inputGain = 1.0;
    double threshold = 1.0;
    double releaseMs = 500.0;
    int sampleRate = 0;

private:
    friend struct LimiterTestAccess;

    enum class RingWalk { SlidingMax, OneSlot, RingScan };
    template <class Algorithm, RingWalk Walk>
    static void RunFrames(Limiter& self, double** channelData, int frames, double& blockMinGain,
                          double& blockPeak) noexcept;
    // FixedChannels is the channel count when known at compile time, else 0.
    template <class Algorithm, RingWalk Walk, int FixedChannels>
    static void RunFrameLoop(Limiter& self, double** channelData, int frames, double& blockMinGain,
                             double& blockPeak) noexcept;

    void FeedTruePeaks(double** channelData, int start, int end, double* gained, double* peaks) noexcept;
    void DropNonFinite() noexcept;

    TruePeakDetector truePeaks;
    bool nonFiniteSeen = false; // in the block being processed
    double minGain = 1.0;       // meters of the last block, read by the owner after it
    double outputPeak = 0.0;
    double tinyOffset;
    bool lookahead = false;
    int channels = -1;
    std::vector<double> peakRing;
    std::array<std::vector<double>, kMaxChannels> delayLines;
    int writeIndex = 0;
    int ringLength = 1;
    double smoothedGain = 1.0;
    double requiredGain = 1.0;

    FrameRunners runners;
    // Tests switch this on to run the reference rescan of the whole ring in
    // place of the sliding maximum; both must give identical output.
    bool useRingScan = false;
    // Doubles side by side where the input is gained into frames (8, 4 or 2);
    // from four on, the stereo frame loops run compiled for AVX too (same
    // bits). Tests narrow it to check the narrower builds as well.
    int lanes = tavrel::simd::WidestDoubleLanes();

    // Sliding maximum of the ring by laps (slot 0 starts a lap): the largest
    // peak of the current lap so far, and for each slot s the largest of the
    // previous lap from s on, with one -inf entry past the end.
    double lapMax = -std::numeric_limits<double>::infinity();
    std::vector<double> lapSuffixMax;
};
