#include "dsp/Limiter.h"

#include "dsp/DspTypes.h"
#include "platform/simd/DoubleLanes.h"
#include "platform/simd/DoublePair.h"
#include "platform/simd/PerBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using tavrel::simd::DoublePair;
using tavrel::simd::LoadPair;

// Added to every input sample with a sign that flips each block, so that
// silence never leaves as exact zeros and no denormals build up downstream.
constexpr double kTinyOffset = 1e-15;

// The lookahead ring spans 10 ms: rate / 100 frames.
constexpr int kLookaheadDivisor = 100;

// The ring follows the rate up to the highest a host offers (768 kHz) at the
// highest oversampling (16x); beyond, an absurd rate would reserve memory
// without bound, so the ring stays at that size.
constexpr int kMaxLookaheadRate = 768000 * 16;

// 10 ms of frames; never 0, so the ring stays usable below 100 Hz.
int LookaheadFrames(int rate) { return std::max(1, std::min(rate, kMaxLookaheadRate) / kLookaheadDivisor); }

// 0 when every value is finite, NaN otherwise (inf or NaN times 0 is NaN).
// Two lanes side by side: the order of the sums cannot change a result that
// is 0 or NaN, and the lanes halve the chain of additions.
[[TAVREL_PER_BLOCK]] double NonFiniteProbe(const double* values, int count)
{
    DoublePair probe = {0.0, 0.0};
    int i = 0;
    for (; i + 1 < count; i += 2)
        probe += LoadPair(values + i) * 0.0;
    if (i < count)
        probe[0] += values[i] * 0.0;
    return probe[0] + probe[1];
}

// Two channels gained into frames of two samples, N frames at a time, each
// sample as (x + offset) * gain like any other channel's. Returns the
// NonFiniteProbe of what it wrote (0 or NaN, in whatever order it is summed).
template <int N>
[[gnu::always_inline]] inline double GainStereoFramesIn(const double* left, const double* right, int count,
                                                        double offset, double gain, double* frames) noexcept
{
    using tavrel::simd::DoubleLanes;
    using tavrel::simd::LoadLanes;
    DoubleLanes<N> probe = {};
    int i = 0;
    for (; i + N <= count; i += N) {
        const DoubleLanes<N> l = (LoadLanes<N>(left + i) + offset) * gain;
        const DoubleLanes<N> r = (LoadLanes<N>(right + i) + offset) * gain;
        tavrel::simd::StoreInterleaved<N>(frames + 2 * i, l, r);
        probe += l * 0.0 + r * 0.0;
    }
    double sum = 0.0;
    for (int k = 0; k < N; ++k)
        sum += probe[k];
    for (; i < count; ++i) {
        frames[2 * i] = (left[i] + offset) * gain;
        frames[2 * i + 1] = (right[i] + offset) * gain;
        sum += frames[2 * i] * 0.0 + frames[2 * i + 1] * 0.0;
    }
    return sum;
}

[[TAVREL_PER_BLOCK]] double GainStereoFrames(int lanes, const double* left, const double* right, int count,
                                             double offset, double gain, double* frames) noexcept
{
    double probe = 0.0;
    tavrel::simd::RunInLanes(lanes,
                             [&]<int N>() { probe = GainStereoFramesIn<N>(left, right, count, offset, gain, frames); });
    return probe;
}

} // namespace

Limiter::Limiter(FrameRunners runners) : tinyOffset(kTinyOffset), runners(runners) {}

Limiter::~Limiter() = default;

void Limiter::SetThreshold(double thresholdDb) { threshold = std::exp(thresholdDb * tavrel::dsp::kDbToLog); }

void Limiter::SetInputGain(double gainDb) { inputGain = std::exp(gainDb * tavrel::dsp::kDbToLog); }

void Limiter::SetSampleRate(int rate)
{
    sampleRate = rate;
    truePeaks.Prepare(rate, channels);
    const auto capacity = static_cast<std::size_t>(LookaheadFrames(rate));
    peakRing.reserve(capacity);
    for (auto& line : delayLines)
        line.reserve(capacity);
    lapSuffixMax.reserve(capacity + 1);
    SetLookahead(lookahead);
}

void Limiter::SetLookahead(bool on)
{
    lookahead = on;
    ringLength = on ? LookaheadFrames(sampleRate) : 1;
    const auto n = static_cast<std::size_t>(ringLength);
    // assign() within the reserved capacity fills in place, no allocation.
    peakRing.assign(n, 0.0);
    for (auto& line : delayLines)
        line.assign(n, 0.0);
    lapSuffixMax.assign(n + 1, -std::numeric_limits<double>::infinity());
    lapMax = -std::numeric_limits<double>::infinity();
    writeIndex = 0;
}

void Limiter::Reset() noexcept
{
    truePeaks.Reset();
    nonFiniteSeen = false;
    minGain = 1.0;
    outputPeak = 0.0;
    tinyOffset = kTinyOffset;
    std::fill(peakRing.begin(), peakRing.end(), 0.0);
    for (auto& line : delayLines)
        std::fill(line.begin(), line.end(), 0.0);
    std::fill(lapSuffixMax.begin(), lapSuffixMax.end(), -std::numeric_limits<double>::infinity());
    lapMax = -std::numeric_limits<double>::infinity();
    writeIndex = 0;
    smoothedGain = 1.0;
    requiredGain = 1.0;
    ResetSmoothing();
}

void Limiter::SetChannels(int count)
{
    channels = std::min(count, kMaxChannels);
    truePeaks.Prepare(sampleRate, channels);
}

double Limiter::GetReductionDb() const { return tavrel::dsp::LinearToDb(minGain); }

double Limiter::GetOutputPeakDb() const { return tavrel::dsp::LinearToDb(outputPeak); }

[[TAVREL_PER_BLOCK]] void Limiter::Process(double** channelData, int frames) noexcept
{
    double blockMinGain = 1.0;
    double blockPeak = 0.0;
    if (channels >= 1 && sampleRate >= 1 && channelData != nullptr) {
        tinyOffset = -tinyOffset;
        const bool ringReady =
            peakRing.size() == static_cast<std::size_t>(ringLength) && writeIndex >= 0 && writeIndex < ringLength;
        if (ringReady && frames >= 1) {
            nonFiniteSeen = false;
            const FrameRunner run = useRingScan       ? runners.ringScan
                                    : ringLength == 1 ? runners.oneSlot
                                                      : runners.slidingMax;
            run(*this, channelData, frames, blockMinGain, blockPeak);
            if (nonFiniteSeen)
                DropNonFinite();
        }
    }
    minGain = blockMinGain;
    outputPeak = blockPeak;
}

// Gains one stretch of frames and reads each frame's true peak, keeping each
// frame's gained samples (one per channel, interleaved) and its true peak
// (largest over all channels). The channels themselves are left as they are:
// the frame loop writes every sample of the stretch afterwards.
[[TAVREL_PER_BLOCK]] void Limiter::FeedTruePeaks(double** channelData, int start, int end, double* gained,
                                                 double* peaks) noexcept
{
    const int chans = channels;
    const int count = end - start;
    const double gain = inputGain;
    const double offset = tinyOffset;
    double probe;
    if (chans == 2) {
        probe = GainStereoFrames(lanes, channelData[0] + start, channelData[1] + start, count, offset, gain, gained);
    } else {
        for (int k = 0; k < chans; ++k) {
            const double* x = channelData[k] + start;
            for (int i = 0; i < count; ++i)
                gained[static_cast<std::ptrdiff_t>(i) * chans + k] = (x[i] + offset) * gain;
        }
        probe = NonFiniteProbe(gained, count * chans);
    }
    truePeaks.Frames(gained, count, peaks);
    // Stays 0 unless a sample or a peak is non-finite (inf or NaN times 0 is
    // NaN). A NaN sample leaves a finite peak (NaN never becomes one), so the
    // samples are looked at as well as the peaks.
    probe += NonFiniteProbe(peaks, count);
    nonFiniteSeen = nonFiniteSeen || probe != 0.0;
}

// After a block that carried a non-finite sample or peak: what it left in the
// history, the ring, the delay lines, the gains and the followers is cleared,
// so that the next block starts as after silence with its reduction intact.
void Limiter::DropNonFinite() noexcept
{
    truePeaks.DropNonFinite();
    double req = 1.0;
    for (int slot = 0; slot < ringLength; ++slot) {
        const auto s = static_cast<std::size_t>(slot);
        // A frame whose peak is not finite is dropped whole (samples past
        // float range read as an infinite peak); a NaN sample alone.
        const bool dropFrame = !std::isfinite(peakRing[s]);
        if (dropFrame)
            peakRing[s] = 0.0;
        for (int k = 0; k < channels; ++k) {
            double& x = delayLines[static_cast<std::size_t>(k)][s];
            if (dropFrame || !std::isfinite(x))
                x = 0.0;
        }
        if (peakRing[s] > threshold)
            req = std::min(ComputeGain(peakRing[s]), req);
    }
    constexpr double kNoKey = -std::numeric_limits<double>::infinity();
    // The lap maxima as the frame loop would have built them from these peaks.
    lapMax = kNoKey;
    for (int s = 0; s < writeIndex; ++s)
        lapMax = std::max(lapMax, peakRing[static_cast<std::size_t>(s)]);
    double m = kNoKey;
    for (int s = ringLength - 1; s >= 1; --s) {
        m = std::max(m, peakRing[static_cast<std::size_t>(s)]);
        lapSuffixMax[static_cast<std::size_t>(s)] = m;
    }
    requiredGain = req;
    if (!std::isfinite(smoothedGain))
        smoothedGain = 1.0;
    DropNonFiniteSmoothing();
}
