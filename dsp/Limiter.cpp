#include "dsp/Limiter.h"

#include "dsp/DspTypes.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// libebur128's true-peak mode; the histogram flag keeps its gating memory small.
constexpr int kTruePeakMode = EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM; // 113

// Added to every input sample with a sign that flips each block, so that
// silence never leaves as exact zeros and no denormals build up downstream.
constexpr double kTinyOffset = 1e-15;

// The lookahead ring spans 10 ms: rate / 100 frames.
constexpr int kLookaheadDivisor = 100;

// The highest rate libebur128 accepts. Above it no true-peak state exists and
// Process passes the audio, so the ring need not grow with an absurd rate.
constexpr int kMaxTruePeakRate = 2822400;

// 10 ms of frames; never 0, so the ring stays usable below 100 Hz.
int LookaheadFrames(int rate) { return std::max(1, std::min(rate, kMaxTruePeakRate) / kLookaheadDivisor); }

} // namespace

Limiter::Limiter(FrameRunners runners) : tinyOffset(kTinyOffset), runners(runners) {}

Limiter::~Limiter()
{
    if (truePeakState != nullptr)
        ebur128_destroy(&truePeakState);
}

void Limiter::SetThreshold(double thresholdDb)
{
    threshold = std::exp(thresholdDb * tavrel::dsp::kDbToLog);
}

void Limiter::SetInputGain(double gainDb)
{
    inputGain = std::exp(gainDb * tavrel::dsp::kDbToLog);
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
        // No retry of a missing state here: SetChannels and SetSampleRate
        // already asked libebur128 for these very arguments, so a missing
        // state means it refused them, and a retry would only allocate on the
        // audio thread to be refused again.
        tinyOffset = -tinyOffset;
        const bool ringReady = peakRing.size() == static_cast<std::size_t>(ringLength) &&
                               writeIndex >= 0 && writeIndex < ringLength;
        if (truePeakState != nullptr && ringReady && frames >= 1) {
            const FrameRunner run = useRingScan ? runners.ringScan : runners.slidingMax;
            run(*this, channelData, frames, blockMinGain, blockPeak);
        }
    }
    minGain.store(blockMinGain, std::memory_order_relaxed);
    outputPeak.store(blockPeak, std::memory_order_relaxed);
}

// Gains one stretch of frames in place and feeds it to libebur128 frame by
// frame, keeping each frame's gained samples (one per channel, interleaved) and its
// true peak (largest over all channels).
void Limiter::FeedTruePeaks(double** channelData, int start, int end, double* gained, double* peaks) noexcept
{
    const int chans = channels;
    const double gain = inputGain;
    const double offset = tinyOffset;
    for (int i = start; i < end; ++i) {
        double* frame = gained + static_cast<std::ptrdiff_t>(i - start) * chans;
        for (int k = 0; k < chans; ++k) {
            const double x = (channelData[k][i] + offset) * gain;
            channelData[k][i] = x;
            frame[k] = x;
        }
        ebur128_add_frames_double(truePeakState, frame, 1);
        double p = 0.0;
        for (int k = 0; k < chans; ++k) {
            double v = 0.0;
            ebur128_prev_true_peak(truePeakState, static_cast<unsigned>(k), &v);
            p = std::max(v, p);
        }
        peaks[i - start] = p;
    }
}

