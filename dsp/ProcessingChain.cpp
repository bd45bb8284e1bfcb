#include "dsp/ProcessingChain.h"

#include "platform/filters/AbsurdSample.h"
#include "platform/simd/AvxDispatch.h"
#include "platform/simd/PerBlock.h"

#include <algorithm>
#include <cmath>

using tavrel::dsp::kDbToLog;

namespace {

// Factor index of the oversampler for a factor, or -1 for any other value.
int FactorIndex(int factor)
{
    switch (factor) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return -1;
    }
}

// Clamps every sample to ±limit in two tests: a NaN fails the first and
// becomes +limit. Four samples at a time where the processor has AVX.
[[TAVREL_PER_BLOCK]] void Clamp(double** channels, int channelCount, int frames, double limit)
{
    tavrel::simd::RunWidest(tavrel::simd::ProcessorHasAvx(), [channels, channelCount, frames, limit] {
        for (int ch = 0; ch < channelCount; ++ch) {
            double* x = channels[ch];
            for (int i = 0; i < frames; ++i) {
                const double v = x[i] < limit ? x[i] : limit;
                x[i] = v > -limit ? v : -limit;
            }
        }
    });
}

// An infinite or absurd sample (the clipper stage, when on, never lets one
// through) would drive the limiter's smoothing to infinity or far past any
// sane reduction and silence the output for seconds; it reaches the limiter
// stage as silence instead. This happens before oversampling, whose filters
// would otherwise spread it over the rest of the block as a long, huge ring.
// NaN fails the test and is contained by the limiter itself.
[[TAVREL_PER_BLOCK]] void SilenceAbsurdSamples(double** channels, int channelCount, int frames)
{
    tavrel::simd::RunWidest(tavrel::simd::ProcessorHasAvx(), [channels, channelCount, frames] {
        for (int ch = 0; ch < channelCount; ++ch) {
            double* x = channels[ch];
            for (int i = 0; i < frames; ++i)
                x[i] = std::fabs(x[i]) > tavrel::filters::kAbsurdMagnitude ? 0.0 : x[i];
        }
    });
}

} // namespace

ProcessingChain::ProcessingChain()
    : clipper(std::make_unique<Clipper>()),
      limiters{std::make_unique<SimpleLimiter>(), std::make_unique<TwoStageReleaseLimiter>(),
               std::make_unique<ThreeStageReleaseLimiter>(), std::make_unique<TransparentLimiter>(),
               std::make_unique<AnalogLimiter>()},
      currentLimiter(limiters[static_cast<int>(LimiterKind::Transparent)].get()),
      clipperReference(kMaxChannels, std::vector<double>(512, 0.0)),
      limiterReference(kMaxChannels, std::vector<double>(512, 0.0))
{
    ApplyLimiterCeiling();
}

ProcessingChain::~ProcessingChain() = default;

void ProcessingChain::Prepare(double rate, int maxBlock)
{
    sampleRate = static_cast<int>(rate);
    announcedBlock = maxBlock;
    for (auto& limiter : limiters)
        limiter->SetSampleRate(limiterFactor * sampleRate);
    clipperFactorPending = true;
    limiterFactorPending = true;
}

void ProcessingChain::Reset() noexcept
{
    clipper->Reset();
    for (auto& limiter : limiters)
        limiter->Reset();
    clipperOversampler.Clear();
    limiterOversampler.Clear();
    for (auto* references : {&clipperReference, &limiterReference}) {
        for (auto& buffer : *references)
            std::fill(buffer.begin(), buffer.end(), 0.0);
    }
    meanLevel = 0.0;
    peakLevel = 0.0;
}

// ---- Settings ---------------------------------------------------------------

void ProcessingChain::SetClipperGain(double gainDb)
{
    clipperGain = std::exp(gainDb * kDbToLog);
    clipper->SetGain(gainDb);
}

void ProcessingChain::SetClipperCurve(int curve)
{
    clipper->SetCurve(curve);
    clipper->SetEmphasis(curve == static_cast<int>(ClipCurve::Tape));
}

void ProcessingChain::SetClipperOversampling(int factor)
{
    if (FactorIndex(factor) >= 0)
        clipperFactor = factor;
    clipperFactorPending = true;
}

void ProcessingChain::SetLimiterGain(double gainDb)
{
    limiterGain = std::exp(gainDb * kDbToLog);
    for (auto& limiter : limiters)
        limiter->SetInputGain(gainDb);
}

void ProcessingChain::SetLimiterType(int kind)
{
    if (kind >= 0 && kind < static_cast<int>(limiters.size()))
        currentLimiter = limiters[kind].get();
}

void ProcessingChain::SetLimiterCeiling(double ceilingDb)
{
    // Set every block: the exponentials only when the value changed.
    if (ceilingDb == limiterCeilingDb)
        return;
    limiterCeilingDb = ceilingDb;
    ApplyLimiterCeiling();
}

// Every limiter takes the ceiling, so the one switched to next has it too.
void ProcessingChain::ApplyLimiterCeiling()
{
    limiterCeiling = std::exp(limiterCeilingDb * kDbToLog);
    for (auto& limiter : limiters)
        limiter->SetThreshold(limiterCeilingDb);
}

void ProcessingChain::SetLimiterRelease(double releaseMs)
{
    for (auto& limiter : limiters)
        limiter->SetRelease(releaseMs);
}

void ProcessingChain::SetLimiterLookahead(bool on)
{
    for (auto& limiter : limiters)
        limiter->SetLookahead(on);
}

void ProcessingChain::SetLimiterOversampling(int factor)
{
    if (FactorIndex(factor) >= 0)
        limiterFactor = factor;
    limiterFactorPending = true;
}

void ProcessingChain::AdaptNow(int channels)
{
    if (channels >= 1)
        AdaptChannelCount(std::min(channels, kMaxChannels));
    ApplyPendingFactors();
    ComputeLatency();
    AdaptBlockSize();
}

// ---- One block --------------------------------------------------------------

[[TAVREL_PER_BLOCK]] void ProcessingChain::Process(double** inputs, double** outputs, int frames, int n,
                                                   MeterTap tap) noexcept
{
    if (n < 1 || !inputs || !outputs)
        return;
    // The buffers are prepared for kMaxChannels; a host passing more gets the
    // extra ones through unprocessed rather than overrunning anything.
    for (int ch = kMaxChannels; ch < n; ++ch) {
        if (inputs[ch] && outputs[ch] && inputs[ch] != outputs[ch] && frames > 0)
            std::copy(inputs[ch], inputs[ch] + frames, outputs[ch]);
    }
    n = std::min(n, kMaxChannels);

    // A block longer than announced is processed in pieces of the prepared size,
    // so the stage buffers are never overrun.
    const int piece = std::max(1, announcedBlock > 0 ? announcedBlock : blockSize);
    int done = 0;
    do {
        const int m = std::clamp(frames - done, 0, piece);
        double* in[kMaxChannels];
        double* out[kMaxChannels];
        for (int ch = 0; ch < n; ++ch) {
            in[ch] = inputs[ch] + done;
            out[ch] = outputs[ch] + done;
        }
        ProcessPiece(in, out, m, n, tap);
        done += m;
    } while (done < frames);
}

// The steps of one block, in order.
[[TAVREL_PER_BLOCK]] void ProcessingChain::ProcessPiece(double** inputs, double** outputs, int frames, int n,
                                                        MeterTap tap) noexcept
{
    AdaptChannelCount(n);
    ApplyPendingFactors();
    ComputeLatency();
    AdaptBlockSize();

    const double gClip = clipperGain;
    const double gLim = limiterGain;

    FollowInputLevel(inputs, frames);
    clipper->SetChannels(channelCount);
    RunClipperStage(inputs, frames, gClip);
    RunLimiterStage(inputs, frames, gLim);

    for (int ch = 0; ch < n; ++ch) {
        if (outputs[ch] != inputs[ch])
            std::copy(inputs[ch], inputs[ch] + frames, outputs[ch]);
    }
    // The meters read the output before gain compensation.
    tap(outputs, n, frames);
    ApplyGainCompensation(outputs, frames, gClip, gLim);
}

[[TAVREL_PER_BLOCK]] void ProcessingChain::AdaptChannelCount(int n)
{
    if (n == channelCount)
        return;
    channelCount = n;
    for (auto& limiter : limiters)
        limiter->SetChannels(n);
    // A channel that comes into use gets buffers of the current size.
    PrepareChannelBuffers(n);
}

[[TAVREL_PER_BLOCK]] void ProcessingChain::ApplyPendingFactors()
{
    if (clipperFactorPending)
        ApplyClipperOversampling();
    if (limiterFactorPending)
        ApplyLimiterOversampling();
}

[[TAVREL_PER_BLOCK]] void ProcessingChain::ComputeLatency()
{
    // A stage delays the audio (its oversampler, the limiter's lookahead ring)
    // only while it runs; a disabled stage passes the audio straight through.
    latency = 0;
    if (clipperFactor > 1 && clipperEnabled)
        latency += kOversamplerLatency;
    if (limiterEnabled) {
        latency += currentLimiter->GetLookaheadLength() / limiterFactor;
        if (limiterFactor > 1)
            latency += kOversamplerLatency;
    }
}

[[TAVREL_PER_BLOCK]] void ProcessingChain::AdaptBlockSize()
{
    if (const int b = announcedBlock; b != blockSize && b > 0) {
        blockSize = b;
        limiterOversampler.Reset(b);
        clipperOversampler.Reset(b);
        PrepareChannelBuffers(channelCount);
    }
}

[[TAVREL_PER_BLOCK]] void ProcessingChain::FollowInputLevel(double* const* inputs, int frames)
{
    // Level followers of the input for the automatic release. A quiet sample
    // ends the scan for the whole block.
    double mean = meanLevel;
    double peak = peakLevel;
    bool quiet = false;
    for (int ch = 0; ch < channelCount && !quiet; ++ch) {
        for (int i = 0; i < frames; ++i) {
            const double s = inputs[ch][i] * inputs[ch][i];
            if (s < kQuietLevelSquared) {
                quiet = true;
                break;
            }
            mean = mean + (s - mean) * kLevelCoefficient;
            peak = std::max(peak + (s - peak) * kLevelCoefficient, s);
        }
    }
    // A non-finite, overflowing or absurd sample would leave the followers at
    // NaN, infinity or a level that takes seconds to fall; such a block leaves
    // them as they were. The peak is at least the square of every sample seen.
    constexpr double kAbsurdSquare = tavrel::filters::kAbsurdMagnitude * tavrel::filters::kAbsurdMagnitude;
    if (!std::isfinite(mean) || !(peak <= kAbsurdSquare))
        return;
    meanLevel = mean;
    peakLevel = peak;
}

[[TAVREL_PER_BLOCK]] void ProcessingChain::RunClipperStage(double** inputs, int frames, double gClip)
{
    if (!clipperEnabled)
        return;
    clipperOversampler.ProcessBlock(
        inputs, inputs, frames, channelCount, channelCount,
        [this, gClip](double** in, double** out, int m) { ProcessClipperStage(in, out, m, gClip); });
    Clamp(inputs, channelCount, frames, 1.0);
}

[[TAVREL_PER_BLOCK]] void ProcessingChain::RunLimiterStage(double** inputs, int frames, double gLim)
{
    if (!limiterEnabled)
        return;
    // The clipper stage leaves every sample within ±1 (Clamp): nothing absurd.
    if (!clipperEnabled)
        SilenceAbsurdSamples(inputs, channelCount, frames);
    limiterOversampler.ProcessBlock(
        inputs, inputs, frames, channelCount, channelCount,
        [this, gLim](double** in, double** out, int m) { ProcessLimiterStage(in, out, m, gLim); });
    Clamp(inputs, channelCount, frames, limiterCeiling);
}

[[TAVREL_PER_BLOCK]] void ProcessingChain::ApplyGainCompensation(double** outputs, int frames, double gClip,
                                                                 double gLim)
{
    if (!gainCompensation || delta)
        return;
    const double a = clipperEnabled ? 1.0 / gClip : 1.0;
    const double b = limiterEnabled ? gLim : 1.0;
    const double k = a / b;
    for (int ch = 0; ch < channelCount; ++ch) {
        for (int i = 0; i < frames; ++i)
            outputs[ch][i] *= k;
    }
}

// ---- The stage callbacks, run by the oversamplers ----------------------------

// The copy and the subtraction run several samples at a time (four where the
// processor has AVX).
[[TAVREL_PER_BLOCK]] void ProcessingChain::KeepRemovedPart(double* const* in, double* const* out, References& reference,
                                                           int m, bool clipperStage)
{
    const int channels = channelCount;
    if (!delta) {
        // Nothing listens to the removed part: the stage's output only.
        for (int ch = 0; ch < channels; ++ch)
            if (out[ch] != in[ch])
                std::copy(in[ch], in[ch] + m, out[ch]);
        return;
    }
    // Captured by value: nothing of the scan below has its address taken.
    tavrel::simd::RunWidest(tavrel::simd::ProcessorHasAvx(), [in, out, &reference, channels, m] {
        for (int ch = 0; ch < channels; ++ch) {
            const double* x = in[ch];
            double* y = out[ch];
            double* ref = reference[ch].data();
            for (int i = 0; i < m; ++i) {
                y[i] = x[i];
                ref[i] -= x[i];
            }
        }
    });
    if (!clipperStage || !limiterEnabled) {
        for (int ch = 0; ch < channels; ++ch)
            std::copy(reference[ch].data(), reference[ch].data() + m, out[ch]);
    }
}

// Delta plays what a stage removes: the stage's input, gained, is kept to
// take its output from. Nothing else reads it and each block makes its own,
// so without Delta it is not made. The loop runs compiled for AVX where the
// processor has it: four samples at a time, each with the arithmetic it has
// alone.
[[TAVREL_PER_BLOCK]] void ProcessingChain::KeepStageInput(double* const* in, References& reference, int m, double gain)
{
    if (!delta)
        return;
    tavrel::simd::RunWidest(tavrel::simd::ProcessorHasAvx(), [&] {
        for (int ch = 0; ch < channelCount; ++ch) {
            const double* x = in[ch];
            double* ref = reference[ch].data();
            for (int i = 0; i < m; ++i)
                ref[i] = x[i] * gain;
        }
    });
}

[[TAVREL_PER_BLOCK]] void ProcessingChain::ProcessClipperStage(double** in, double** out, int m, double gClip)
{
    KeepStageInput(in, clipperReference, m, gClip);
    clipper->Process(in, m);
    KeepRemovedPart(in, out, clipperReference, m, true);
}

[[TAVREL_PER_BLOCK]] void ProcessingChain::ProcessLimiterStage(double** in, double** out, int m, double gLim)
{
    KeepStageInput(in, limiterReference, m, gLim);
    currentLimiter->Process(in, m);
    KeepRemovedPart(in, out, limiterReference, m, false);
}

// ---- Resizing: a new channel count, block size or factor --------------------

void ProcessingChain::PrepareChannelBuffers(int channels)
{
    const auto clipperSize = static_cast<std::size_t>(blockSize) * clipperFactor;
    const auto limiterSize = static_cast<std::size_t>(blockSize) * limiterFactor;
    for (int ch = 0; ch < channels && ch < kMaxChannels; ++ch) {
        if (clipperReference[ch].size() != clipperSize)
            clipperReference[ch].assign(clipperSize, 0.0);
        if (limiterReference[ch].size() != limiterSize)
            limiterReference[ch].assign(limiterSize, 0.0);
    }
}

void ProcessingChain::ApplyClipperOversampling()
{
    clipperFactorPending = false;
    if (const int index = FactorIndex(clipperFactor); index != clipperOversampler.GetFactorIndex())
        clipperOversampler.SetOverSampling(index);
    clipperOversampler.Reset(blockSize);
    clipper->SetSampleRate(clipperFactor * sampleRate);
    for (auto& buffer : clipperReference)
        buffer.assign(static_cast<std::size_t>(blockSize) * clipperFactor, 0.0);
}

void ProcessingChain::ApplyLimiterOversampling()
{
    limiterFactorPending = false;
    if (const int index = FactorIndex(limiterFactor); index != limiterOversampler.GetFactorIndex())
        limiterOversampler.SetOverSampling(index);
    limiterOversampler.Reset(blockSize);
    for (auto& limiter : limiters)
        limiter->SetSampleRate(limiterFactor * sampleRate);
    for (auto& buffer : limiterReference)
        buffer.assign(static_cast<std::size_t>(blockSize) * limiterFactor, 0.0);
}
