#pragma once

#include "platform/filters/RbjHighShelf.h"

#include <array>

// The clipper stage: drive gain, optional 4500 Hz pre-emphasis, one of the
// clip curves, matching de-emphasis, and two meters of the last block.
// Works in place on non-interleaved channels.
//
// Threads: every setter and Process run on the audio thread (the plug-in
// applies parameter changes there). The meters are written at the end of
// Process; the owner reads them on the same thread and hands them on.
//
// A non-finite sample makes its own block's output non-finite from there on,
// never a later block's: the emphasis filters drop non-finite state at the
// end of the block.
class Clipper {
public:
    // One emphasis filter pair per channel, held in place so processing never
    // allocates; ten pairs leave room above the six channels the chain passes.
    static constexpr int kMaxChannels = 10;

    // Also checks the four-lane curves once per process (about two
    // milliseconds the first time): construct off the audio thread.
    Clipper();

    // Designs the twenty emphasis filters for rate; their states carry over.
    void SetSampleRate(int rate);
    void SetGain(double gainDb);
    // Clamped to 0..kMaxChannels.
    void SetChannels(int count);
    void SetCurve(int curve);
    void SetEmphasis(bool on);

    // Clears the emphasis filters and the meters; allocates nothing.
    void Reset() noexcept;

    double GetReductionDb() const;
    double GetPeakDb() const;
    // The same, linear.
    double GetMinRatio() const { return minRatio; }
    double GetInputPeak() const { return inputPeak; }

    void Process(double** channelData, int frames) noexcept;

private:
    template <int Curve, bool Emphasis>
    void ProcessChannel(double* x, int frames, int k, double drive, double& peak, double& ratio) noexcept;
    // Channels k and k + 1 with emphasis, their filters side by side.
    template <int Curve>
    void ProcessEmphasisPair(double* x0, double* x1, int frames, int k, double drive, double& peak,
                             double& ratio) noexcept;

    void DropNonFiniteEmphasisState() noexcept;

    friend struct ClipperTestAccess;

    double drive = 1.0;
    // Doubles side by side in the drive and ratio passes (8, 4 or 2): the
    // widest that pays on this processor; tests narrow it to check the rest.
    int lanes = 2;
    double minRatio = 1.0; // meters of the last block, read by the owner after it
    int channels = 1;
    double inputPeak = 0.0;
    bool emphasis = false;
    int curve = 0;
    std::array<tavrel::filters::RbjHighShelf, kMaxChannels> preEmphasis;
    std::array<tavrel::filters::RbjHighShelf, kMaxChannels> deEmphasis;
};
