#include "dsp/Limiter.h"

#include "dsp/DspTypes.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kTruePeakMode = EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM; // 113

// 10 ms of frames; never 0, so the ring stays usable below 100 Hz.
int LookaheadFrames(int rate) { return std::max(1, rate / 100); }

} // namespace

Limiter::Limiter() = default;

Limiter::~Limiter()
{
    if (truePeakState != nullptr)
        ebur128_destroy(&truePeakState);
}

void Limiter::SetThreshold(double thresholdDb)
{
    threshold.store(std::exp(thresholdDb * tavrel::dsp::kDbToLog), std::memory_order_relaxed);
}

void Limiter::SetInputGain(double gainDb)
{
    inputGain.store(std::exp(gainDb * tavrel::dsp::kDbToLog), std::memory_order_relaxed);
}

void Limiter::ReplaceState(int count, int rate)
{
    if (truePeakState != nullptr)
        ebur128_destroy(&truePeakState);
    // Negative counts would wrap to huge unsigned values; libebur128 refuses
    // zero channels and rates out of its range by returning null.
    if (count >= 1 && rate >= 0)
        truePeakState = ebur128_init(static_cast<unsigned>(count), static_cast<unsigned long>(rate), kTruePeakMode);
}

void Limiter::SetSampleRate(int rate)
{
    sampleRate = rate;
    std::lock_guard lock(mutex);
    ReplaceState(channels, rate);
    const auto capacity = static_cast<std::size_t>(LookaheadFrames(rate));
    peakRing.reserve(capacity);
    for (auto& line : delayLines)
        line.reserve(capacity);
    maxValues.reserve(capacity);
    maxSlots.reserve(capacity);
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
    maxValues.assign(n, 0.0);
    maxSlots.assign(n, 0);
    maxHead = 0;
    maxCount = 0;
    writeIndex = 0;
}

void Limiter::SetChannels(int count)
{
    channels = std::min(count, kMaxChannels);
    std::lock_guard lock(mutex);
    ReplaceState(channels, sampleRate);
}

double Limiter::GetReductionDb() const
{
    return tavrel::dsp::kLogToDb * std::log(std::fabs(minGain.load(std::memory_order_relaxed)));
}

double Limiter::GetOutputPeakDb() const
{
    return tavrel::dsp::kLogToDb * std::log(std::fabs(outputPeak.load(std::memory_order_relaxed)));
}

void Limiter::Process(double** channelData, int frames) noexcept
{
    double blockMinGain = 1.0;
    double blockPeak = 0.0;
    if (channels >= 1 && channelData != nullptr) {
        // One lock per block: nothing else takes it while a block runs, and
        // SetChannels/SetSampleRate from set-up simply wait for the block.
        std::lock_guard lock(mutex);
        if (truePeakState == nullptr)
            ReplaceState(channels, sampleRate);
        tinyOffset = -tinyOffset;
        const bool ringReady = peakRing.size() == static_cast<std::size_t>(ringLength) &&
                               writeIndex >= 0 && writeIndex < ringLength;
        if (truePeakState != nullptr && ringReady && frames >= 1) {
            if (useRingScan)
                ProcessFrames<true>(channelData, frames, blockMinGain, blockPeak);
            else
                ProcessFrames<false>(channelData, frames, blockMinGain, blockPeak);
        }
    }
    minGain.store(blockMinGain, std::memory_order_relaxed);
    outputPeak.store(blockPeak, std::memory_order_relaxed);
}

// Legend: p = largest true peak of the frame over all channels, old = the peak
// leaving the ring, req = required gain (running minimum of what the ring's
// peaks call for), g = smoothed gain applied to the delayed frame.
template <bool RingScan>
void Limiter::ProcessFrames(double** channelData, int frames, double& blockMinGain, double& blockPeak) noexcept
{
    const int chans = channels;
    const double gain = inputGain.load(std::memory_order_relaxed);
    const double thr = threshold.load(std::memory_order_relaxed);
    const double offset = tinyOffset;
    const int length = ringLength;
    double* ring = peakRing.data();
    double* queueValues = maxValues.data();
    int* queueSlots = maxSlots.data();
    int w = writeIndex;
    int head = maxHead;
    int count = maxCount;
    double req = requiredGain;
    double g = smoothedGain;
    std::array<double, kMaxChannels> frame{};

    for (int i = 0; i < frames; ++i) {
        for (int k = 0; k < chans; ++k) {
            const double x = (channelData[k][i] + offset) * gain;
            channelData[k][i] = x;
            frame[k] = x;
        }
        ebur128_add_frames_double(truePeakState, frame.data(), 1);
        double p = 0.0;
        for (int k = 0; k < chans; ++k) {
            double v = 0.0;
            ebur128_prev_true_peak(truePeakState, static_cast<unsigned>(k), &v);
            p = std::max(v, p);
        }

        const double old = std::fabs(ring[w]);
        ring[w] = p;

        if constexpr (RingScan) {
            if (old > thr) {
                req = 1.0;
                for (int s = 0; s < length; ++s) {
                    const double e = ring[s];
                    if (e > thr)
                        req = std::min(ComputeGain(e), req);
                }
            } else if (p > thr) {
                req = std::min(ComputeGain(p), req);
            }
        } else {
            // The oldest ring entry leaves at slot w; if it is still queued it
            // is the queue's front.
            if (count > 0 && queueSlots[head] == w) {
                head = head + 1 == length ? 0 : head + 1;
                --count;
            }
            // NaN never exceeds the threshold; keep it out of the ordering.
            const double key = std::isnan(p) ? -std::numeric_limits<double>::infinity() : p;
            while (count > 0) {
                int back = head + count - 1;
                if (back >= length)
                    back -= length;
                if (queueValues[back] > key)
                    break;
                --count;
            }
            int tail = head + count;
            if (tail >= length)
                tail -= length;
            queueValues[tail] = key;
            queueSlots[tail] = w;
            ++count;

            if (old > thr) {
                // ComputeGain never rises with the peak, so the smallest gain
                // over the ring is the one the ring maximum calls for.
                req = 1.0;
                const double peakMax = queueValues[head];
                if (peakMax > thr)
                    req = std::min(ComputeGain(peakMax), req);
            } else if (p > thr) {
                req = std::min(ComputeGain(p), req);
            }
        }

        g = 1.0 / Envelope(1.0 / req);

        for (int k = 0; k < chans; ++k) {
            double& slot = delayLines[k][w];
            channelData[k][i] = g * slot;
            slot = frame[k];
        }
        w = w + 1 == length ? 0 : w + 1;

        blockMinGain = std::min(blockMinGain, g);
        blockPeak = std::max(blockPeak, p * g);
    }

    writeIndex = w;
    maxHead = head;
    maxCount = count;
    requiredGain = req;
    smoothedGain = g;
}
