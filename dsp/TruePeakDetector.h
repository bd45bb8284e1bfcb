#pragma once

#include "platform/simd/DoublePair.h"

#include <array>

// The true peak of each frame exactly as libebur128 (1.2.6) reads it when fed
// one frame at a time in true-peak mode: the larger of the frame's sample peak
// and its interpolated peak, where the interpolator is a 49-tap windowed sinc
// split into polyphase branches, fed through a float delay line and summed in
// double in tap order, with each output rounded to float. It upsamples 4x
// below 96 kHz, 2x below 192 kHz and not at all from 192 kHz up, where the
// true peak is the sample peak.
//
// Unlike a libebur128 state it needs no allocation, works at every rate, and
// runs two channels side by side with the same arithmetic in each lane (and
// two frames of them side by side where the processor has AVX, four where it
// runs AVX-512 at full speed).
class TruePeakDetector {
public:
    // The history of eight channels in fixed arrays, so nothing is allocated:
    // the limiter's frame of eight slots fits one detector, and the loudness
    // meters use one detector per eight channels.
    static constexpr int kMaxChannels = 8;

    // Chooses the oversampling for the rate and clears the history.
    // Channel counts outside 1..kMaxChannels are clamped.
    void Prepare(int rate, int channels) noexcept;
    // Clears the history, as a fresh libebur128 state starts.
    void Reset() noexcept;
    // Replaces non-finite values in the history by 0, so that one bad frame
    // does not reach beyond the block it arrived in.
    void DropNonFinite() noexcept;

    // Takes one frame (channels values) and returns its true peak, the
    // largest over all channels (linear).
    double Frame(const double* frame) noexcept;
    // Takes frames consecutive frames (interleaved, channels values each) and
    // writes each one's true peak to peaks: the readings Frame gives one at a
    // time, at a fraction of the cost.
    void Frames(const double* interleaved, int frames, double* peaks) noexcept;

    int Factor() const { return factor; }

    // A reader that keeps only the largest reading (the loudness meter) needs
    // exactly only the frames that could raise it. For up to kBoundFrames
    // frames, ReadingsBound gives a value that no reading Frames would give
    // them exceeds, from the history as it stands and without taking them
    // in: their sample peaks and their interpolated peaks estimated in float,
    // widened by the estimate's worst error. A reader whose largest reading
    // is at least that skips them (Skip), else reads them (Frames). NaN where
    // no bound comes cheaply: a layout other than one channel pair at 2x or
    // 4x, a processor without AVX2 and FMA, a sample that is not finite or is
    // beyond kBoundLimit in magnitude.
    static constexpr int kBoundFrames = 256;
    static constexpr double kBoundLimit = 1e30;
    double ReadingsBound(const double* interleaved, int frames) const noexcept;
    // Takes the frames into the history as Frames does, without reading
    // them. Only where ReadingsBound gave a bound.
    void Skip(const double* interleaved, int frames) noexcept;

private:
    friend struct TruePeakDetectorTestAccess;

    static constexpr int kTaps = 49;
    static constexpr int kMaxFactor = 4;
    // History length of each branch at the smallest factor (2): ceil(49 / 2).
    static constexpr int kMaxDelay = (kTaps + 1) / 2;
    static constexpr int kMaxPairs = kMaxChannels / 2;

    using Pair = tavrel::simd::DoublePair;

    // One polyphase branch: its coefficients and how far back each one reaches.
    struct Branch {
        int count = 0;
        std::array<double, kMaxDelay> coeff{};
        std::array<int, kMaxDelay> back{};
    };

    // The side branches' coefficients for the regular layout in eight lanes
    // (the four-lane loop reads the first four): one table for each factor
    // that every detector reads, aligned so that no load of its lanes spans
    // two cache lines.
    using WideTable = std::array<std::array<std::array<double, 8>, kMaxDelay>, kMaxFactor>;
    alignas(64) static const WideTable kWideTwice;
    alignas(64) static const WideTable kWideFourTimes;

    static double InterpolatorTap(int j, int factor) noexcept;
    static WideTable MakeWideTable(int factor) noexcept;
    void MakeBranches() noexcept;
    bool BranchesAreRegular() const noexcept;
    // Makes room for `room` more frames in every history line.
    void MakeRoom(int room) noexcept;
    // The reference procedure, branch by branch from the tables, any layout.
    template <int Factor>
    double RunFrame(const double* frame) noexcept;
    // The same sums for the layout every rate gives (BranchesAreRegular):
    // tap counts known at compile time and the branches summed side by side,
    // each in its own tap order, so that their chains overlap. OnePair: one
    // or two channels.
    template <int Factor>
    void RunRegular(const double* interleaved, int frames, double* peaks) noexcept;
    template <int Factor, bool OnePair>
    void RunRegularFrames(const double* interleaved, int frames, double* peaks) noexcept;
    // Two frames at a time in four lanes.
    template <int Factor, bool OnePair>
    void RunRegularFramesAvx(const double* interleaved, int frames, double* peaks) noexcept;
    // Four frames at a time in eight lanes (eight in two groups).
    template <int Factor, bool OnePair>
    void RunRegularFramesAvx512(const double* interleaved, int frames, double* peaks) noexcept;
    // The reading without interpolation; Channels 0: any count.
    template <int Channels>
    void RunSamplePeaks(const double* interleaved, int frames, double* peaks) const noexcept;

    // Each history line holds the newest frames in order, oldest first, so
    // that every tap reads without wrapping; when a line is full its last
    // delay - 1 frames move back to its start. Room for 64 frames after
    // them: the block loops take up to eight at a time.
    static constexpr int kLine = kMaxDelay - 1 + 64;

    int factor = 1; // 1: no interpolation
    int delay = 1;
    int channels = 1;
    int pairs = 1;
    int next = 0; // where the next frame goes in each history line
    bool regular = false;
    // Lanes of the block loop: 2, or 4 (two frames at a time) where the
    // processor has AVX, or 8 (four frames) where it runs AVX-512 at full
    // speed.
    int lanes = 2;
    // Tests switch this on to run the reference procedure in every layout.
    bool useReference = false;
    // ReadingsBound's estimate runs here (AVX2 and FMA, one pair, 2x or 4x).
    bool boundable = false;
    // The largest sum of coefficient magnitudes over the branches other than
    // the centre, rounded up: the estimate's error scales with it.
    double sideMagnitudeSum = 0.0;
    std::array<Branch, kMaxFactor> branches{};
    // Each branch's coefficients in two lanes for the regular layout.
    std::array<std::array<Pair, kMaxDelay>, kMaxFactor> laneCoeff{};
    // The factor's table of eight-lane coefficients.
    const WideTable* wideCoeff = &kWideFourTimes;
    // The estimate's coefficients in float, tap by tap: at 4x eight lanes
    // holding branches 1 to 3 for both channels (and two zeros), at 2x
    // branch 1 in every lane.
    std::array<std::array<float, 8>, kMaxDelay> boundCoeff{};
    // The float history of each channel pair, as doubles holding float values.
    std::array<std::array<Pair, kLine>, kMaxPairs> history{};
};
