#pragma once

#include "dsp/KWeightedLoudness.h"
#include "dsp/TruePeakDetector.h"

#include <ebur128.h>

#include <cstddef>
#include <vector>

// Loudness meters after ITU-R BS.1770 / EBU R 128, reading what libebur128
// states of their modes read, to the bit, at a fraction of the cost: the
// integrated loudness and the loudness range come from KWeightedLoudness
// (one K-weighting for both when the range meter reads the integrated
// meter's state), the true peak from our detector (a libebur128 state would
// also K-weight and gate the frames for a loudness nobody reads). They read
// the output blocks and never change them.
//
// Single-threaded: Init, Reset, Process and Measure belong to one thread at a
// time. The plug-in feeds them off its audio thread (plugin/LoudnessMeterFeed).
class AutoGainBase {
public:
    AutoGainBase() = default;
    virtual ~AutoGainBase() = default;
    AutoGainBase(const AutoGainBase&) = delete;
    AutoGainBase& operator=(const AutoGainBase&) = delete;

    // Feeds one block of channelCount non-interleaved channels.
    void Process(double** channelData, int frames) noexcept { AddFrames(channelData, frames); }

    virtual double Measure() = 0;
    virtual void AddFrames(double** channelData, int frames) noexcept = 0;
    virtual void Init(int rate) = 0;
    virtual void Reset() = 0;

    int channelCount = 0;
    int sampleRate = 44100;
};

class AutoGainLUFS : public AutoGainBase {
public:
    // The rates libebur128 measures without fault. It accepts 16 and 17 Hz
    // too but then writes out of bounds when fed; above the top it refuses.
    static constexpr int kMinRate = 18;
    static constexpr int kMaxRate = 2822400;
    static constexpr bool HandlesRate(int rate) { return rate >= kMinRate && rate <= kMaxRate; }
    // The most channels libebur128 creates a state for.
    static constexpr int kMaxChannels = 64;

    ~AutoGainLUFS() override;

    // Creates the state for channelCount channels at rate; outside the rates
    // and channel counts above the meter has no state.
    void Init(int rate) override;
    // Replaces the state by a fresh one at sampleRate.
    void Reset() override;
    // Interleaves the block in pieces and feeds them; libebur128 reads the
    // same whether fed frame by frame or in blocks.
    void AddFrames(double** channelData, int frames) noexcept override;
    // Feeds frames already interleaved with StateChannels() values each.
    void AddInterleaved(const double* frames, std::size_t count) noexcept;

    // Channels of the current state; 0 without a state.
    int StateChannels() const { return stateChannels; }

protected:
    explicit AutoGainLUFS(int mode);

    // The measurement behind the meter. The default is the K-weighted
    // loudness of the meter's mode (libebur128 flags) with the channel roles
    // of its count.
    // True if a state now exists for channels (1..kMaxChannels) at rate.
    virtual bool CreateState(int channels, int rate);
    virtual void ReleaseState() noexcept;
    // frames: count frames of StateChannels() interleaved values each.
    virtual void FeedState(const double* frames, std::size_t count) noexcept;

    const int mode;
    KWeightedLoudness::Measures measures; // what the mode asks of the state
    KWeightedLoudness loudness;

private:
    void Release() noexcept;

    int stateChannels = 0;
    std::vector<double> interleaved; // one piece of AddFrames, sized by Init
};

// Integrated loudness in LUFS; minus infinity without a state or gated blocks.
class AutoGainLUFSIntegrated : public AutoGainLUFS {
public:
    AutoGainLUFSIntegrated();
    double Measure() override;

private:
    friend class AutoGainLUFSRange;
    // From the next Init on, the state keeps the loudness range too.
    void AlsoKeepRange() { measures.range = true; }
};

// Loudness range in LU; -100 without a state.
class AutoGainLUFSRange : public AutoGainLUFS {
public:
    AutoGainLUFSRange();
    // Reads the range from the state of `integrated` instead of keeping one:
    // every frame is K-weighted once for both meters. The owner feeds,
    // re-creates and resets the two together, this one first, and keeps
    // `integrated` alive as long as this meter.
    explicit AutoGainLUFSRange(AutoGainLUFSIntegrated& integrated);
    double Measure() override;

private:
    bool CreateState(int channels, int rate) override;
    void FeedState(const double* frames, std::size_t count) noexcept override;

    const AutoGainLUFSIntegrated* source = nullptr;
};

// Largest true peak over all channels, linear; -100 without a state. Its
// state is a running maximum of our detector's per-frame readings, which
// equals libebur128's ebur128_true_peak in the meter's mode over the same
// frames: it exists for the same rates and channel counts, starts at 0 and
// keeps the largest of every frame's true and sample peaks.
class AutoGainLUFSTruePeak : public AutoGainLUFS {
public:
    AutoGainLUFSTruePeak();
    double Measure() override;

private:
    bool CreateState(int channels, int rate) override;
    void ReleaseState() noexcept override;
    void FeedState(const double* frames, std::size_t count) noexcept override;

    // One detector per group of TruePeakDetector::kMaxChannels channels.
    std::vector<TruePeakDetector> detectors;
    std::vector<double> framePeaks; // one piece of the detector's readings
    double peak = 0.0;
};
