#pragma once

// The per-frame loop of Limiter::Process, as a template over the algorithm so
// that each algorithm's Envelope and ComputeGain inline into it. Included by
// the files that bind algorithms; not part of the public interface.

#include "dsp/Limiter.h"

#include "platform/simd/PerBlock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

template <class Algorithm>
constexpr Limiter::FrameRunners Limiter::RunnersFor() noexcept
{
    // Final, so that the calls through Algorithm* below bind statically and
    // inline; no subclass can override them behind the loop's back.
    static_assert(std::is_final_v<Algorithm>, "a limiter algorithm must be final");
    return {&Limiter::RunFrames<Algorithm, RingWalk::SlidingMax>, &Limiter::RunFrames<Algorithm, RingWalk::OneSlot>,
            &Limiter::RunFrames<Algorithm, RingWalk::RingScan>};
}

// Legend: p = the frame's true peak, old = the peak leaving the ring, req =
// required gain (running minimum of what the ring's peaks call for), g =
// smoothed gain applied to the delayed frame, gainPeak = the peak whose
// ComputeGain set req.
//
// Each chunk runs in two passes: the true peaks first, then the ring and the
// gain. Keeping the detector's calls out of the gain loop lets both loops
// pipeline; every frame sees the same computations in the same order.
//
// With a ring of one slot (lookahead off) the ring and the delay lines are
// held in locals for the block: the ring's maximum is the frame's own peak
// (the sliding walk's lap maximum is the frame's key, and the suffix past the
// only slot is -inf), and each channel's delayed sample is the previous
// frame's.
template <class Algorithm, Limiter::RingWalk Walk>
[[TAVREL_PER_BLOCK]] void Limiter::RunFrames(Limiter& self, double** channelData, int frames, double& blockMinGain,
                                             double& blockPeak) noexcept
{
    // Stereo gets a loop of its own, with the channel loop unrolled and the
    // registers it frees kept for the gain's state, compiled for AVX where
    // the processor has it.
    if constexpr (Walk != RingWalk::RingScan) {
        if (self.channels == 2) {
            tavrel::simd::RunWidest(self.lanes >= 4, [&] {
                RunFrameLoop<Algorithm, Walk, 2>(self, channelData, frames, blockMinGain, blockPeak);
            });
            return;
        }
    }
    RunFrameLoop<Algorithm, Walk, 0>(self, channelData, frames, blockMinGain, blockPeak);
}

template <class Algorithm, Limiter::RingWalk Walk, int FixedChannels>
[[TAVREL_PER_BLOCK]] void Limiter::RunFrameLoop(Limiter& self, double** channelData, int frames, double& blockMinGain,
                                                double& blockPeak) noexcept
{
    constexpr bool kOneSlot = Walk == RingWalk::OneSlot;
    auto* algorithm = static_cast<Algorithm*>(&self);
    // Locals for the block, written back at its end: the sample stores below
    // could alias members, which would make the compiler reload and store
    // them around every frame.
    typename Algorithm::Smoothing smoothing = algorithm->smoothing;
    auto envelope = [&smoothing](double x) { return smoothing.Envelope(x); };
    auto computeGain = [algorithm](double p) { return algorithm->ComputeGain(p); };
    double minGain = blockMinGain;
    double maxPeak = blockPeak;

    const int chans = FixedChannels > 0 ? FixedChannels : self.channels;
    const double thr = self.threshold;
    const int length = self.ringLength;
    double* ring = self.peakRing.data();
    double* suffixMax = self.lapSuffixMax.data();
    int w = self.writeIndex;
    double lapMax = self.lapMax;
    double req = self.requiredGain;
    double g = self.smoothedGain;
    // NaN compares false with everything: "no peak known", "not cached".
    constexpr double kNoPeak = std::numeric_limits<double>::quiet_NaN();
    constexpr double kNoKey = -std::numeric_limits<double>::infinity();
    double gainPeak = kNoPeak;
    double invertedReq = kNoPeak;
    double invReq = 1.0 / req;
    std::array<double*, kMaxChannels> lines{};
    std::array<double*, kMaxChannels> outs{};
    std::array<double, kMaxChannels> held{}; // one slot: each delay line's sample
    for (int k = 0; k < chans; ++k) {
        lines[static_cast<std::size_t>(k)] = self.delayLines[static_cast<std::size_t>(k)].data();
        outs[static_cast<std::size_t>(k)] = channelData[k];
        held[static_cast<std::size_t>(k)] = lines[static_cast<std::size_t>(k)][0];
    }
    double slot = ring[0]; // one slot: the ring

    // A reducing peak left the ring: req becomes what the ring's maximum calls
    // for. ComputeGain never rises with the peak, so the smallest gain over
    // the ring is the one the ring maximum calls for, and a peak no larger
    // than gainPeak cannot lower req. gainPeak lives for one block: threshold
    // and knee change between blocks.
    auto rescan = [&](double peakMax) {
        if (!(peakMax > thr)) {
            req = 1.0;
            gainPeak = kNoPeak;
        } else if (peakMax != gainPeak) {
            const double c = computeGain(peakMax);
            req = std::min(c, 1.0);
            gainPeak = c <= 1.0 ? peakMax : kNoPeak;
        }
    };
    // A peak entered the ring.
    auto enter = [&](double p) {
        if (p > thr && !(p <= gainPeak)) {
            const double c = computeGain(p);
            if (c <= req)
                gainPeak = p;
            req = std::min(c, req);
        }
    };

    // Small enough that the scratch stays a few cache lines, taken again by
    // each chunk of the block instead of a fresh stretch of stack.
    constexpr int kChunk = 64;
    std::array<double, kChunk> peaks;
    std::array<double, kChunk * kMaxChannels> gained;
    for (int start = 0; start < frames; start += kChunk) {
        const int end = std::min(frames, start + kChunk);
        self.FeedTruePeaks(channelData, start, end, gained.data(), peaks.data());

        for (int i = start; i < end; ++i) {
            const double p = peaks[static_cast<std::size_t>(i - start)];
            double old;
            if constexpr (kOneSlot) {
                old = std::fabs(slot);
                slot = p;
            } else {
                old = std::fabs(ring[w]);
                ring[w] = p;
            }

            if constexpr (Walk == RingWalk::RingScan) {
                // The reference rescan: the whole ring again whenever a
                // reducing peak leaves it.
                if (old > thr) {
                    req = 1.0;
                    for (int s = 0; s < length; ++s) {
                        const double e = ring[s];
                        if (e > thr)
                            req = std::min(computeGain(e), req);
                    }
                } else if (p > thr) {
                    req = std::min(computeGain(p), req);
                }
            } else if constexpr (kOneSlot) {
                // The ring is this frame alone, its maximum the frame's own
                // peak. A NaN peak fails "above the threshold" just as the
                // -inf key that stands for it in the lap maximum.
                if (old > thr)
                    rescan(p);
                else
                    enter(p);
            } else {
                // The ring holds this lap's peaks in slots 0..w and the
                // previous lap's after w: its maximum is the larger of lapMax
                // and suffixMax[w + 1], rebuilt once per lap (suffixMax[length]
                // stays -inf). No per-frame branch follows the data, unlike a
                // monotonic queue whose pops mispredict on random peaks. The
                // zeros a reset leaves never exceed the threshold. NaN never
                // does either; keep it out of the maximum.
                const double key = std::isnan(p) ? kNoKey : p;
                if (w == 0) {
                    double m = kNoKey;
                    for (int s = length - 1; s >= 1; --s) {
                        const double e = ring[s];
                        m = std::max(m, std::isnan(e) ? kNoKey : e);
                        suffixMax[s] = m;
                    }
                    lapMax = key;
                } else {
                    lapMax = std::max(lapMax, key);
                }

                if (old > thr)
                    rescan(std::max(lapMax, suffixMax[w + 1]));
                else
                    enter(p);
            }

            if (req != invertedReq) {
                invertedReq = req;
                invReq = 1.0 / req;
            }
            g = 1.0 / envelope(invReq);

            const double* frame = gained.data() + static_cast<std::ptrdiff_t>(i - start) * chans;
            for (int k = 0; k < chans; ++k) {
                double& delayed = kOneSlot ? held[static_cast<std::size_t>(k)] : lines[static_cast<std::size_t>(k)][w];
                outs[static_cast<std::size_t>(k)][i] = g * delayed;
                delayed = frame[k];
            }
            if constexpr (!kOneSlot)
                w = w + 1 == length ? 0 : w + 1;

            minGain = std::min(minGain, g);
            maxPeak = std::max(maxPeak, p * g);
        }
    }

    if constexpr (kOneSlot) {
        // The lap maximum as the sliding walk leaves it: the last frame's key.
        lapMax = std::isnan(slot) ? kNoKey : slot;
        ring[0] = slot;
        for (int k = 0; k < chans; ++k)
            lines[static_cast<std::size_t>(k)][0] = held[static_cast<std::size_t>(k)];
    }
    algorithm->smoothing = smoothing;
    blockMinGain = minGain;
    blockPeak = maxPeak;

    self.writeIndex = w;
    self.lapMax = lapMax;
    self.requiredGain = req;
    self.smoothedGain = g;
}
