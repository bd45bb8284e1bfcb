#pragma once

#include "platform/filters/RbjHighShelf.h"

#include <array>
#include <atomic>

// The clipper stage: drive gain, optional 4500 Hz pre-emphasis, one of the
// clip curves, matching de-emphasis, and two meters of the last block.
// Works in place on non-interleaved channels.
//
// Threads: Process and SetChannels run on the audio thread; the gain, curve
// and emphasis setters may run on another thread, so those three are atomics
// that Process reads once per block. The meters are atomics written once at
// the end of Process and read by the getters on the main thread.
class Clipper {
public:
    static constexpr int kMaxEmphasisChannels = 10;

    Clipper();

    // Designs the twenty emphasis filters for rate; their states carry over.
    void SetSampleRate(int rate);
    void SetGain(double gainDb);
    void SetChannels(int count);
    void SetCurve(int curve);
    void SetEmphasis(bool on);

    double GetReductionDb() const;
    double GetPeakDb() const;

    // Channels beyond the ten emphasis filter pairs are driven and clipped but
    // not emphasised: there is no filter state for them.
    void Process(double** channelData, int frames) noexcept;

private:
    template <int Curve, bool Emphasis>
    void ProcessChannel(double* x, int frames, int k, double drive, double& peak, double& ratio) noexcept;

    std::atomic<double> drive{1.0};
    std::atomic<double> minRatio{1.0};
    int channels = 1;
    std::atomic<double> inputPeak{0.0};
    std::atomic<bool> emphasis{false};
    std::atomic<int> curve{static_cast<int>(0)};
    std::array<tavrel::filters::RbjHighShelf, kMaxEmphasisChannels> preEmphasis;
    std::array<tavrel::filters::RbjHighShelf, kMaxEmphasisChannels> deEmphasis;
};
