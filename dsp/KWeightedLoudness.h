#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// BS.1770 loudness exactly as libebur128 (1.2.6) measures it: the integrated
// loudness of a state in EBUR128_MODE_I (gating blocks kept in a list) and the
// loudness range of one in EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM, to the
// bit, from one K-weighting of each frame. A pair of libebur128 states would
// K-weight every frame twice, one channel after the other, each step waiting
// for the one before; here the channels of a frame are filtered side by side
// and the filter runs once for both measures.
//
// What makes the readings the same bits: the filter's coefficients come from
// the same formulas, each sample takes the same steps in the same order (no
// fused multiply-add, flush-to-zero while filtering as libebur128 sets it),
// and every gating block sums the squares of the very ring positions, in the
// very order, that a libebur128 state of that mode sums, over a ring of that
// state's length. Each measure keeps such a ring; the filter writes both.
//
// Single-threaded, like a libebur128 state. Prepare allocates; Feed does not
// for the first ten minutes, after which the integrated loudness's list of
// gating blocks grows (libebur128 allocates one entry per block).
class KWeightedLoudness {
public:
    // A channel's part in the sum: left out (the low-frequency channel),
    // counted once, or weighted by 1.41 (the surround channels).
    enum class Role : std::uint8_t { Unused, Front, Surround };

    struct Measures {
        bool integrated = false; // EBUR128_MODE_I
        bool range = false;      // EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM
    };

    // A fresh measurement of `channels` channels (1..64) at `rate` (a rate
    // libebur128 measures without fault, 18 Hz and up), roles[c] for each
    // channel. False, and nothing prepared, if memory runs out.
    bool Prepare(int channels, int rate, const Role* roles, Measures measures);
    void Release() noexcept;
    bool Prepared() const { return channels > 0; }

    // `count` frames of Prepare's channel count, interleaved.
    void Feed(const double* frames, std::size_t count) noexcept;

    // ebur128_loudness_global: LUFS, minus infinity while no block passes the
    // gates or the integrated loudness is not measured.
    double IntegratedLoudness() const;
    // ebur128_loudness_range: LU, 0 while no short-term block passed the
    // absolute gate or the range is not measured.
    double LoudnessRange() const;

private:
    // A libebur128 state's ring of K-weighted frames: its length, and the
    // index (in values) the next frame goes to.
    //
    // Where the ring is exactly one gating block long (every rate that is a
    // multiple of 10 Hz), each block sums the ring from its start: first
    // this lap's frames, then the rest of the last lap's. The first part is
    // the same for every block of the lap, so it is summed once, as the
    // frames arrive (lapSums, per channel, in the same order), and a block
    // only adds the last lap's part to it. The squares are summed in the same
    // order either way; only the repeated work goes.
    struct Ring {
        std::vector<double> values;
        std::size_t frames = 0;
        std::size_t index = 0;
        bool sumsLap = false;
        std::vector<double> lapSums;
    };

    void Filter(const double* in, std::size_t count) noexcept;
    // The mean square of the last blockFrames frames of `ring`, summed as
    // libebur128's gating block sums it.
    double BlockEnergy(const Ring& ring, std::size_t blockFrames) noexcept;
    // Adds the squares of ring frames [from, to), in order, to each
    // channel's running sum in `sums`.
    void AddSquares(const Ring& ring, std::size_t from, std::size_t to, double* sums) const noexcept;
    void AtBoundary() noexcept;

    int channels = 0;
    std::vector<Role> roles;
    Measures measures;
    std::array<double, 5> a{}, b{};
    // v1..v4 of each channel (libebur128's filter state), four per channel.
    std::vector<double> filterState;
    Ring integratedRing; // an EBUR128_MODE_I state's: 400 ms
    Ring rangeRing;      // an EBUR128_MODE_LRA state's: 3 s
    std::size_t samplesIn100ms = 0;
    std::size_t neededFrames = 0;
    std::size_t shortTermFrameCounter = 0;
    std::vector<double> channelSums; // one gating block's, per channel

    // The integrated loudness's gating blocks above the absolute gate, in
    // order, and their sum taken in that order.
    std::vector<double> blocks;
    double blockEnergySum = 0.0;
    // The range's short-term blocks, by 0.1 LU from -70 LUFS.
    std::array<std::uint64_t, 1000> shortTermHistogram{};
};
