#pragma once

#include "FunctionRef.h"

#include <memory>

namespace tavrel::framework {

// Runs a processing callback at 1, 2, 4, 8 or 16 times the host rate, using
// cascaded half-band IIR stages (polyphase all-pass pairs) to go up and down.
//
// With factor 1 the callback is called once on the caller's buffers. With a
// factor F above 1 every channel is upsampled into an internal block of
// F x frames samples and the callback is called F times, each time with the
// host frame count on consecutive slices (slice i covers upsampled samples
// i x frames to (i + 1) x frames - 1) and separate input and output buffers;
// the callback's outputs are then downsampled into the caller's outputs.
//
// Threads: Reset and SetOverSampling allocate; ProcessBlock does not.
class Oversampler {
public:
    using StageCallback = FunctionRef<void(double** inputs, double** outputs, int frames)>;

    static constexpr int kMaxFactorIndex = 4;

    // factorIndex 0..4 (factor 2^index); blockProcessing is kept for the
    // framework's interface (we always process in blocks); channel counts are
    // the most channels ProcessBlock will serve. Prepared for 512 frames.
    Oversampler(int factorIndex = 0, bool blockProcessing = true, int inputChannels = 6,
                int outputChannels = 6);
    ~Oversampler();
    Oversampler(const Oversampler&) = delete;
    Oversampler& operator=(const Oversampler&) = delete;

    // Sets the factor index (values outside 0..4 are clamped); when the index
    // changes the oversampler is also reset for 512 frames.
    void SetOverSampling(int factorIndex);
    int GetFactorIndex() const;
    int GetFactor() const;

    // Clears every filter state and prepares the internal buffers for blocks of
    // up to blockSize host frames (at least 1; at most 8192, longer blocks are
    // processed in pieces anyway).
    void Reset(int blockSize);
    int GetPreparedFrames() const;

    // Processes one block. inputs and outputs may be the same buffers. At most
    // the constructed channel counts and the prepared block size are used; a
    // larger frame count is processed in prepared-size pieces (with factor 1 the
    // callback then gets the caller's channels offset per piece). Channels with
    // a null pointer read as silence and are not written. frames <= 0 does
    // nothing. Allocates nothing.
    void ProcessBlock(double** inputs, double** outputs, int frames, int inputChannels,
                      int outputChannels, StageCallback callback);

    // Group delay of one up- and downsampling round trip, in host-rate samples,
    // at low frequencies (for the latency report and its tests).
    double GetGroupDelay() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tavrel::framework
