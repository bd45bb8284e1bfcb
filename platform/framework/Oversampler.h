#pragma once

#include "FunctionRef.h"
#include "HalfBand.h"

#include <memory>

namespace tavrel::framework {

// Runs a processing callback at 1, 2, 4, 8 or 16 times the host rate.
//
// With factor 1 the callback is called once on the caller's buffers. With a
// factor F above 1 every channel is upsampled into an internal block of
// F x frames samples and the callback is called F times, each time with the
// host frame count on consecutive slices (slice i covers upsampled samples
// i x frames to (i + 1) x frames - 1) and separate input and output buffers;
// the callback's outputs are then downsampled into the caller's outputs.
//
// Design: log2(F) cascaded half-band stages, each a polyphase pair of all-pass
// chains with elliptic coefficients (HalfBand.h), the same filter up and down.
// Every stage passes up to 20/48 of the host rate and stops from the mirror of
// that edge about its own Nyquist, at least 95 dB down; that takes 6, 3, 2 and
// 2 coefficients for the stages at 2x, 4x, 8x and 16x. The decimators take the
// odd phase, one sample of the stage rate earlier than the even one.
//
// Measured at a 48 kHz host rate (OversamplerTest and a sweep in 250 Hz steps):
//   factor                          2        4        8        16
//   round-trip ripple to 20 kHz     < 1e-8 dB at every factor
//   images of tones to 20 kHz       -96.4    -95.3    -95.0    -95.0 dB
//   aliases into 0 to 20 kHz        -96.4 dB at every factor
//   round-trip group delay at DC    2.687    3.516    3.791    3.931 host samples
//   ... at 10 kHz                   3.39     4.26     4.54     4.68
//   ... at 20 kHz                   8.64     9.66     9.95     10.09
//
// Channels run in pairs in the two lanes of an SSE2 register, each lane with
// exactly the arithmetic of one channel alone, so the output does not depend on
// how many channels run beside it (nor on whether the loops run compiled for
// AVX, as they do where the processor has it). A NaN, an infinity or an absurd sample spoils
// the rest of its block in its own channel; the next block starts clean.
//
// Threads: Reset and SetOverSampling allocate; ProcessBlock does not.
class Oversampler {
public:
    using StageCallback = FunctionRef<void(double** inputs, double** outputs, int frames)>;

    static constexpr int kMaxFactorIndex = 4;

    // factorIndex 0..4 (factor 2^index); channel counts are the most channels
    // ProcessBlock will serve (six by default: 5.1, the widest layout a host
    // may pass). Always processes in blocks. Prepared for 512 frames.
    Oversampler(int factorIndex = 0, int inputChannels = 6, int outputChannels = 6);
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
    // Clears every filter state and buffer, as Reset does, for the prepared
    // size and factor; allocates nothing.
    void Clear() noexcept;

    // Processes one block. inputs and outputs may be the same buffers. At most
    // the constructed channel counts and the prepared block size are used; a
    // larger frame count is processed in prepared-size pieces (with factor 1 the
    // callback then gets the caller's channels offset per piece). Channels with
    // a null pointer read as silence and are not written. frames <= 0 does
    // nothing. Allocates nothing.
    void ProcessBlock(double** inputs, double** outputs, int frames, int inputChannels, int outputChannels,
                      StageCallback callback);

    // Group delay of one up- and downsampling round trip, in host-rate samples,
    // at low frequencies (for the latency report and its tests).
    double GetGroupDelay() const;

    // The half-band of stage s (0..3; stage s runs at 2^(s + 1) x the host
    // rate), for tests that rebuild the cascade one channel at a time.
    static const HalfBandCoefficients& StageCoefficients(int stage);

    // Where the processor has AVX the filter loops run compiled for it (same
    // bits); tests call this to check the baseline build of them as well.
    void UseBaselineInstructions();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tavrel::framework
