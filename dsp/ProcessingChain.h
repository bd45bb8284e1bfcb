#pragma once

#include "dsp/Clipper.h"
#include "dsp/DspTypes.h"
#include "dsp/LimiterAlgorithms.h"
#include "platform/framework/FunctionRef.h"
#include "platform/framework/Oversampler.h"

#include <array>
#include <memory>
#include <vector>

// The whole audio path of the maximiser as one object: input level followers,
// the clipper stage in its oversampler, the limiter stage in its oversampler,
// each followed by a clamp, Delta, a tap for the loudness meters and gain
// compensation. Process walks these steps in order; the owner sets the
// parameters through the plain setters (dB, ms, on/off, choices) between
// blocks and reads the results (latency, stage meters, level followers)
// after one.
//
// Single-threaded: every call comes from one thread at a time (the audio
// thread once processing runs). Handing changes over from other threads is
// the owner's business.
//
// Allocation: construction prepares blocks of up to 512 frames at factor 1 on
// kMaxChannels channels. Process allocates only when it adapts to a new
// channel count, oversampling factor or block size, and nothing otherwise.
class ProcessingChain {
public:
    // Channels the oversamplers and the reference buffers are prepared for:
    // six, for 5.1, the widest layout a host gives an effect of this kind.
    // The first Process counts as a change of channel count from this one.
    static constexpr int kMaxChannels = 6;
    // Each oversampler's filters delay its stage by this many samples at the
    // host rate, for every factor above 1.
    static constexpr int kOversamplerLatency = 5;

    // The meters' tap: the output of every channel before gain compensation.
    using MeterTap = tavrel::framework::FunctionRef<void(double* const* outputs, int channels, int frames)>;

    ProcessingChain();
    ~ProcessingChain();
    ProcessingChain(const ProcessingChain&) = delete;
    ProcessingChain& operator=(const ProcessingChain&) = delete;

    // A new host rate (truncated to whole samples per second) and largest
    // block. The limiters take the rate at once; the next Process applies
    // both oversampling factors again (clearing the oversamplers and the
    // reference buffers) and adapts to the block size.
    void Prepare(double sampleRate, int maxBlock);
    // Clears what the audio left behind (filter states, limiter rings and
    // followers, level followers, reference buffers, meters), keeping every
    // setting and size; the chain goes on as a freshly prepared one would.
    // Allocates nothing.
    void Reset() noexcept;
    // The largest block the host announces now; Process adapts to it.
    void SetMaxBlock(int maxBlock) { announcedBlock = maxBlock; }
    // Adapts now, as the next Process would first thing, to this channel count,
    // the pending oversampling factors and the announced block, so that the
    // next Process finds nothing to allocate or design. For set-up, while no
    // block runs; the state is the same as if the next Process had adapted.
    void AdaptNow(int channels);

    // Settings, in user units. Oversampling factors are 1, 2, 4, 8 or 16 (any
    // other keeps the factor) and take effect with the next Process, which
    // clears that stage; asking again, for any factor, clears it too.
    void SetClipperGain(double gainDb);
    // Emphasis is on exactly for ClipCurve::Tape.
    void SetClipperCurve(int curve);
    void SetClipperOversampling(int factor);
    void SetClipperEnabled(bool on) { clipperEnabled = on; }
    void SetLimiterGain(double gainDb);
    // LimiterKind 0 to 4; any other value keeps the current limiter.
    void SetLimiterType(int kind);
    void SetLimiterRelease(double releaseMs);
    void SetLimiterCeiling(double ceilingDb);
    void SetLimiterLookahead(bool on);
    void SetLimiterOversampling(int factor);
    void SetLimiterEnabled(bool on) { limiterEnabled = on; }
    void SetGainCompensation(bool on) { gainCompensation = on; }
    // The part of the signal the last running stage removed, in place of the
    // signal itself.
    void SetDelta(bool on) { delta = on; }

    // Processes one block from inputs into outputs (they may be the same
    // buffers; the stages work in place in inputs). channels below 1 does
    // nothing. Channels beyond kMaxChannels are copied through untouched, and
    // a block longer than the announced largest block is processed in pieces
    // of that size. tap sees each piece's output before gain compensation.
    void Process(double** inputs, double** outputs, int frames, int channels, MeterTap tap) noexcept;
    void Process(double** inputs, double** outputs, int frames, int channels) noexcept
    {
        Process(inputs, outputs, frames, channels, [](double* const*, int, int) {});
    }

    // Read-outs, valid after a Process.
    int GetLatency() const { return latency; }
    double GetClipperReductionDb() const { return clipper->GetReductionDb(); }
    double GetClipperPeakDb() const { return clipper->GetPeakDb(); }
    double GetLimiterReductionDb() const { return currentLimiter->GetReductionDb(); }
    double GetLimiterPeakDb() const { return currentLimiter->GetOutputPeakDb(); }
    // The same four, linear (tavrel::dsp::LinearToDb gives the dB).
    double GetClipperMinRatio() const { return clipper->GetMinRatio(); }
    double GetClipperInputPeak() const { return clipper->GetInputPeak(); }
    double GetLimiterMinGain() const { return currentLimiter->GetMinGain(); }
    double GetLimiterOutputPeak() const { return currentLimiter->GetOutputPeak(); }
    // Followers of the squared input, for the automatic release.
    double GetMeanLevel() const { return meanLevel; }
    double GetPeakLevel() const { return peakLevel; }

    // What the chain is adapted to.
    int GetSampleRate() const { return sampleRate; }
    int GetBlockSize() const { return blockSize; }
    int GetChannelCount() const { return channelCount; }
    int GetClipperFactor() const { return clipperFactor; }
    int GetLimiterFactor() const { return limiterFactor; }
    // A factor waits for the next Process to be applied.
    bool ClipperFactorPending() const { return clipperFactorPending; }
    bool LimiterFactorPending() const { return limiterFactorPending; }

    const Clipper& GetClipper() const { return *clipper; }
    const Limiter& GetLimiter(LimiterKind kind) const { return *limiters[static_cast<int>(kind)]; }
    const Limiter& GetCurrentLimiter() const { return *currentLimiter; }

private:
    friend class ProcessingChainProbe; // tests look inside

    // Level followers: a squared input below this (|x| below about -30 dBFS)
    // ends the block's scan, so quiet passages do not drag the crest down.
    static constexpr double kQuietLevelSquared = 0.001;
    static constexpr double kLevelCoefficient = 0.01;

    using References = std::vector<std::vector<double>>;

    void ProcessPiece(double** inputs, double** outputs, int frames, int channels, MeterTap tap) noexcept;
    void AdaptChannelCount(int n);
    void ApplyPendingFactors();
    void ApplyLimiterCeiling();
    void ComputeLatency();
    void AdaptBlockSize();
    void FollowInputLevel(double* const* inputs, int frames);
    void RunClipperStage(double** inputs, int frames, double gClip);
    void RunLimiterStage(double** inputs, int frames, double gLim);
    void ApplyGainCompensation(double** outputs, int frames, double gClip, double gLim);

    void ProcessClipperStage(double** in, double** out, int frames, double gain);
    void ProcessLimiterStage(double** in, double** out, int frames, double gain);
    // With Delta on, keeps a stage's input, gained, in reference.
    void KeepStageInput(double* const* in, References& reference, int frames, double gain);
    // Copies a stage's result to out; with Delta on, leaves in reference what
    // the stage removed and gives out the removed part (the clipper's only
    // while the limiter stage is off).
    void KeepRemovedPart(double* const* in, double* const* out, References& reference, int frames, bool clipperStage);
    void ApplyClipperOversampling();
    void ApplyLimiterOversampling();
    void PrepareChannelBuffers(int channels);

    // Adapted state: what the last block used.
    int channelCount = kMaxChannels;
    int blockSize = 512;
    int announcedBlock = 512;
    int sampleRate = 0;
    int clipperFactor = 1;
    int limiterFactor = 1;
    bool clipperFactorPending = false;
    bool limiterFactorPending = false;
    int latency = 0;

    // Settings.
    bool clipperEnabled = true;
    bool limiterEnabled = true;
    bool gainCompensation = false;
    bool delta = false;
    // The stages' gains and the ceiling, linear, worked out when they change
    // rather than every block (the ceiling in dB too, to see that it did).
    double clipperGain = 1.0;
    double limiterGain = 1.0;
    double limiterCeilingDb = -0.2;
    double limiterCeiling = 0.0;

    double meanLevel = 0.0;
    double peakLevel = 0.0;

    std::unique_ptr<Clipper> clipper;
    std::array<std::unique_ptr<Limiter>, 5> limiters;
    Limiter* currentLimiter = nullptr;
    tavrel::framework::Oversampler clipperOversampler{0, kMaxChannels, kMaxChannels};
    tavrel::framework::Oversampler limiterOversampler{0, kMaxChannels, kMaxChannels};
    // The gained input of each stage per channel, then what the stage removed.
    References clipperReference;
    References limiterReference;
};
