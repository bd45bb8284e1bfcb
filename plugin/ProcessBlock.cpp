#include "plugin/TavrelBorvikRv3.h"

#include "dsp/DspTypes.h"
#include "platform/filters/AvxDispatch.h"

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

// The tail reported to Logic: the largest 24-bit count (2^24 - 1), which
// keeps Logic calling the plug-in after the input ends (the limiter's release
// and the meters keep running on silence).
constexpr int kLogicTailSamples = 16777215;

// Clamps every sample to ±limit in two tests: a NaN fails the first and
// becomes +limit.
void Clamp(double** channels, int channelCount, int frames, double limit)
{
    for (int ch = 0; ch < channelCount; ++ch) {
        for (int i = 0; i < frames; ++i) {
            double x = channels[ch][i];
            x = x < limit ? x : limit;
            channels[ch][i] = x > -limit ? x : -limit;
        }
    }
}

} // namespace

void TavrelBorvikRv3::ProcessBlock(double** inputs, double** outputs, int nFrames)
{
    ApplyQueuedDspChanges();

    int n = NInChansConnected();
    if (n < 1 || !inputs || !outputs)
        return;
    // The buffers are prepared for six channels; a host passing more gets the
    // extra ones through unprocessed rather than overrunning anything.
    for (int ch = kMaxChannels; ch < n; ++ch) {
        if (inputs[ch] && outputs[ch] && inputs[ch] != outputs[ch] && nFrames > 0)
            std::copy(inputs[ch], inputs[ch] + nFrames, outputs[ch]);
    }
    n = std::min(n, kMaxChannels);

    // A block longer than announced is processed in pieces of the prepared size,
    // so the stage buffers are never overrun.
    const int announced = GetBlockSize();
    const int piece = std::max(1, announced > 0 ? announced : blockSize);
    int done = 0;
    do {
        const int frames = std::clamp(nFrames - done, 0, piece);
        double* in[kMaxChannels];
        double* out[kMaxChannels];
        for (int ch = 0; ch < n; ++ch) {
            in[ch] = inputs[ch] + done;
            out[ch] = outputs[ch] + done;
        }
        ProcessChunk(in, out, frames, n);
        done += frames;
    } while (done < nFrames);
}

void TavrelBorvikRv3::ProcessChunk(double** inputs, double** outputs, int nFrames, int n)
{
    AdaptChannelCount(n);
    ApplyPendingFactors();
    ReportLatency();
    AdaptBlockSize();

    const double gClip = std::exp(CachedValue(ParamId::ClipperGain) * kDbToLog);
    const double gLim = std::exp(CachedValue(ParamId::LimiterGain) * kDbToLog);

    FollowInputLevel(inputs, nFrames);
    clipper->SetChannels(channelCount);
    RunClipperStage(inputs, nFrames, gClip);
    RunLimiterStage(inputs, nFrames, gLim);

    for (int ch = 0; ch < n; ++ch) {
        if (outputs[ch] != inputs[ch])
            std::copy(inputs[ch], inputs[ch] + nFrames, outputs[ch]);
    }
    // The meters read the output before gain compensation.
    loudness.Push(outputs, n, nFrames, IsRenderingOffline());
    ApplyGainCompensation(outputs, nFrames, gClip, gLim);
    PublishStageMeters();
}

void TavrelBorvikRv3::AdaptChannelCount(int n)
{
    if (n == channelCount)
        return;
    // The loudness feed sees the new count with the next block it is given
    // and restarts the meters for it on its own side.
    channelCount = n;
    for (auto& limiter : limiters)
        limiter->SetChannels(n);
    // A channel that comes into use gets buffers of the current size.
    PrepareChannelBuffers(n);
}

void TavrelBorvikRv3::ApplyPendingFactors()
{
    // The flag is cleared as it is read: a change made while the factor is
    // being applied sets it again and is applied with the next block.
    if (clipperFactorChanged.exchange(false))
        ApplyClipperOversampling();
    if (limiterFactorChanged.exchange(false))
        ApplyLimiterOversampling();
}

void TavrelBorvikRv3::ReportLatency()
{
    // A stage delays the audio (its oversampler, the limiter's lookahead ring)
    // only while it runs; a disabled stage passes the audio straight through.
    const Limiter* limiter = currentLimiter.load(std::memory_order_relaxed);
    const int lFactor = limiterFactor.load(std::memory_order_relaxed);
    int latency = 0;
    if (clipperFactor.load(std::memory_order_relaxed) > 1 && CachedValue(ParamId::ClipperEnabled) == 1.0)
        latency += kOversamplerLatency;
    if (CachedValue(ParamId::LimiterEnabled) == 1.0) {
        latency += limiter->GetLookaheadLength() / lFactor;
        if (lFactor > 1)
            latency += kOversamplerLatency;
    }
    if (latency != reportedLatency) {
        reportedLatency = latency;
        SetLatency(latency);
    }
}

void TavrelBorvikRv3::AdaptBlockSize()
{
    // Everything resized here is the audio thread's own: no lock.
    if (const int b = GetBlockSize(); b != blockSize && b > 0) {
        blockSize = b;
        limiterOversampler.Reset(b);
        clipperOversampler.Reset(b);
        PrepareChannelBuffers(channelCount);
    }
}

void TavrelBorvikRv3::FollowInputLevel(double* const* inputs, int nFrames)
{
    // Level followers of the input for the automatic release. A quiet sample
    // ends the scan for the whole block.
    const double meanBefore = meanLevel.load(std::memory_order_relaxed);
    const double peakBefore = peakLevel.load(std::memory_order_relaxed);
    double mean = meanBefore;
    double peak = peakBefore;
    bool quiet = false;
    for (int ch = 0; ch < channelCount && !quiet; ++ch) {
        for (int i = 0; i < nFrames; ++i) {
            const double s = inputs[ch][i] * inputs[ch][i];
            if (s < kQuietLevelSquared) {
                quiet = true;
                break;
            }
            mean = mean + (s - mean) * kLevelCoefficient;
            peak = std::max(peak + (s - peak) * kLevelCoefficient, s);
        }
    }
    // A non-finite or overflowing sample would leave the followers at NaN or
    // infinity for good; such a block leaves them as they were.
    if (!std::isfinite(mean) || !std::isfinite(peak))
        return;
    meanLevel.store(mean, std::memory_order_relaxed);
    peakLevel.store(peak, std::memory_order_relaxed);
    // The automatic release follows them at the next idle tick.
    if ((mean != meanBefore || peak != peakBefore) && CachedValue(ParamId::AutoRelease) != 0.0)
        RequestIdle();
}

void TavrelBorvikRv3::RunClipperStage(double** inputs, int nFrames, double gClip)
{
    if (CachedValue(ParamId::ClipperEnabled) != 1.0)
        return;
    clipperOversampler.ProcessBlock(inputs, inputs, nFrames, channelCount, channelCount,
                                    [this, gClip](double** in, double** out, int m) {
                                        ProcessClipperStage(in, out, m, gClip);
                                    });
    Clamp(inputs, channelCount, nFrames, 1.0);
}

void TavrelBorvikRv3::RunLimiterStage(double** inputs, int nFrames, double gLim)
{
    const double ceilingDb = CachedValue(ParamId::LimiterCeiling);
    currentLimiter.load(std::memory_order_relaxed)->SetThreshold(ceilingDb);
    if (CachedValue(ParamId::LimiterEnabled) != 1.0)
        return;
    limiterOversampler.ProcessBlock(inputs, inputs, nFrames, channelCount, channelCount,
                                    [this, gLim](double** in, double** out, int m) {
                                        ProcessLimiterStage(in, out, m, gLim);
                                    });
    Clamp(inputs, channelCount, nFrames, std::exp(ceilingDb * kDbToLog));
}

void TavrelBorvikRv3::ApplyGainCompensation(double** outputs, int nFrames, double gClip, double gLim)
{
    if (CachedValue(ParamId::GainCompensation) == 0.0 || CachedValue(ParamId::Delta) != 0.0)
        return;
    const double a = CachedValue(ParamId::ClipperEnabled) != 0.0 ? 1.0 / gClip : 1.0;
    const double b = CachedValue(ParamId::LimiterEnabled) != 0.0 ? gLim : 1.0;
    const double k = a / b;
    for (int ch = 0; ch < channelCount; ++ch) {
        for (int i = 0; i < nFrames; ++i)
            outputs[ch][i] *= k;
    }
}

void TavrelBorvikRv3::PublishStageMeters()
{
    const Limiter* limiter = currentLimiter.load(std::memory_order_relaxed);
    clipperReductionDb.store(clipper->GetReductionDb(), std::memory_order_relaxed);
    clipperPeakDb.store(clipper->GetPeakDb(), std::memory_order_relaxed);
    limiterReductionDb.store(limiter->GetReductionDb(), std::memory_order_relaxed);
    limiterPeakDb.store(limiter->GetOutputPeakDb(), std::memory_order_relaxed);
}

// The copy and the subtraction carry no parameter read, so they run several
// samples at a time (four where the processor has AVX); the Delta test still
// re-reads the parameters for every frame (all channels of a frame alike), so
// that a change from the page takes effect within the block.
void TavrelBorvikRv3::KeepRemovedPart(double* const* in, double* const* out, std::vector<std::vector<double>>& reference,
                                      int m, bool clipperStage)
{
    // Captured by value: nothing of the scan below has its address taken.
    const int channels = channelCount;
    tavrel::filters::RunWidest(tavrel::filters::ProcessorHasAvx(), [in, out, &reference, channels, m] {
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
    double* removed[kMaxChannels];
    for (int ch = 0; ch < channels; ++ch)
        removed[ch] = reference[ch].data();
    // Unrolled only to spare the loop's own counting: every frame still
    // reads the parameters.
#pragma GCC unroll 4
    for (int i = 0; i < m; ++i) {
        const bool delta = CachedValue(ParamId::Delta) != 0.0 &&
                           (!clipperStage || CachedValue(ParamId::LimiterEnabled) == 0.0);
        if (delta) {
            for (int ch = 0; ch < channels; ++ch)
                out[ch][i] = removed[ch][i];
        }
    }
}

// The stage callbacks' own loops run compiled for AVX where the processor has
// it: four samples at a time, each with the arithmetic it has alone.
void TavrelBorvikRv3::ProcessClipperStage(double** in, double** out, int m, double gClip)
{
    const bool avx = tavrel::filters::ProcessorHasAvx();
    tavrel::filters::RunWidest(avx, [&] {
        for (int ch = 0; ch < channelCount; ++ch) {
            const double* x = in[ch];
            double* ref = clipperReference[ch].data();
            for (int i = 0; i < m; ++i)
                ref[i] = x[i] * gClip;
        }
    });
    clipper->Process(in, m);
    KeepRemovedPart(in, out, clipperReference, m, true);
}

void TavrelBorvikRv3::ProcessLimiterStage(double** in, double** out, int m, double gLim)
{
    Limiter* limiter = currentLimiter.load(std::memory_order_relaxed);
    const bool avx = tavrel::filters::ProcessorHasAvx();
    tavrel::filters::RunWidest(avx, [&] {
        for (int ch = 0; ch < channelCount; ++ch) {
            double* x = in[ch];
            double* ref = limiterReference[ch].data();
            for (int i = 0; i < m; ++i) {
                const double v = x[i];
                ref[i] = v * gLim;
                // An infinite sample (the clipper stage, when on, never lets one
                // through) would drive the limiter's smoothing to infinity and
                // silence it for good; it reaches the limiter as silence instead.
                x[i] = std::isinf(v) ? 0.0 : v;
            }
        }
    });
    limiter->Process(in, m);
    KeepRemovedPart(in, out, limiterReference, m, false);
}

void TavrelBorvikRv3::PrepareChannelBuffers(int channels)
{
    const auto clipperSize = static_cast<std::size_t>(blockSize) * clipperFactor.load();
    const auto limiterSize = static_cast<std::size_t>(blockSize) * limiterFactor.load();
    for (int ch = 0; ch < channels && ch < kMaxChannels; ++ch) {
        if (clipperReference[ch].size() != clipperSize)
            clipperReference[ch].assign(clipperSize, 0.0);
        if (limiterReference[ch].size() != limiterSize)
            limiterReference[ch].assign(limiterSize, 0.0);
    }
}

// ---- Oversampling changes and reset -----------------------------------------

void TavrelBorvikRv3::ApplyClipperOversampling()
{
    const int factor = clipperFactor.load();
    if (const int index = FactorIndex(factor); index >= 0 && index != clipperOversampler.GetFactorIndex())
        clipperOversampler.SetOverSampling(index);
    clipperOversampler.Reset(blockSize);
    clipper->SetSampleRate(factor * sampleRate);
    for (auto& buffer : clipperReference)
        buffer.assign(static_cast<std::size_t>(blockSize) * factor, 0.0);
}

void TavrelBorvikRv3::ApplyLimiterOversampling()
{
    const int factor = limiterFactor.load();
    if (const int index = FactorIndex(factor); index >= 0 && index != limiterOversampler.GetFactorIndex())
        limiterOversampler.SetOverSampling(index);
    limiterOversampler.Reset(blockSize);
    for (auto& limiter : limiters)
        limiter->SetSampleRate(factor * sampleRate);
    for (auto& buffer : limiterReference)
        buffer.assign(static_cast<std::size_t>(blockSize) * factor, 0.0);
}

void TavrelBorvikRv3::ResetProcessing()
{
    const double rate = GetSampleRate();
    const int block = GetBlockSize();
    if (rate == static_cast<double>(sampleRate) && block == blockSize && !clipperFactorChanged.load() &&
        !limiterFactorChanged.load())
        return;

    sampleRate = static_cast<int>(rate);
    // The feed's own side re-creates the meter states at this rate.
    loudness.Restart(sampleRate);
    for (auto& limiter : limiters)
        limiter->SetSampleRate(limiterFactor.load() * sampleRate);
    clipperFactorChanged.store(true);
    limiterFactorChanged.store(true);

    if (GetHost() == tavrel::framework::Host::Logic)
        SetTailSize(kLogicTailSamples);
}
