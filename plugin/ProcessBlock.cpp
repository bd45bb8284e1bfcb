#include "plugin/TavrelBorvikRv3.h"

#include "platform/simd/PerBlock.h"

namespace {

// The tail reported to Logic: the largest 24-bit count (2^24 - 1), which
// keeps Logic calling the plug-in after the input ends (the limiter's release
// and the meters keep running on silence).
constexpr int kLogicTailSamples = 16777215;

} // namespace

[[TAVREL_PER_BLOCK]] void TavrelBorvikRv3::ProcessBlock(double** inputs, double** outputs, int nFrames)
{
    ApplyQueuedDspChanges();

    const int n = NInChansConnected();
    if (n < 1 || !inputs || !outputs)
        return;
    PushBlockSettings();
    const bool offline = IsRenderingOffline();
    chain.Process(inputs, outputs, nFrames, n, [this, offline](double* const* out, int channels, int frames) {
        loudness.Push(out, channels, frames, offline);
    });
    ReportLatency();
    PublishStageMeters();
}

[[TAVREL_PER_BLOCK]] void TavrelBorvikRv3::PushBlockSettings()
{
    // The flag is cleared as it is read: a change made while the factor is
    // being applied sets it again and is applied with the next block.
    if (clipperFactorChanged.exchange(false))
        chain.SetClipperOversampling(clipperFactor.load());
    if (limiterFactorChanged.exchange(false))
        chain.SetLimiterOversampling(limiterFactor.load());
    chain.SetMaxBlock(GetBlockSize());
    chain.SetClipperEnabled(CachedValue(ParamId::ClipperEnabled) == 1.0);
    chain.SetLimiterEnabled(CachedValue(ParamId::LimiterEnabled) == 1.0);
    chain.SetLimiterCeiling(CachedValue(ParamId::LimiterCeiling));
    chain.SetGainCompensation(CachedValue(ParamId::GainCompensation) != 0.0);
    chain.SetDelta(CachedValue(ParamId::Delta) != 0.0);
}

[[TAVREL_PER_BLOCK]] void TavrelBorvikRv3::ReportLatency()
{
    if (const int latency = chain.GetLatency(); latency != reportedLatency) {
        reportedLatency = latency;
        SetLatency(latency);
    }
}

[[TAVREL_PER_BLOCK]] void TavrelBorvikRv3::PublishStageMeters()
{
    clipperMinRatio.store(chain.GetClipperMinRatio(), std::memory_order_relaxed);
    clipperInputPeak.store(chain.GetClipperInputPeak(), std::memory_order_relaxed);
    limiterMinGain.store(chain.GetLimiterMinGain(), std::memory_order_relaxed);
    limiterOutputPeak.store(chain.GetLimiterOutputPeak(), std::memory_order_relaxed);
    const double mean = chain.GetMeanLevel();
    const double peak = chain.GetPeakLevel();
    // The automatic release follows the level followers at the next idle
    // tick, when they moved.
    if (mean != meanLevel.load(std::memory_order_relaxed) || peak != peakLevel.load(std::memory_order_relaxed)) {
        meanLevel.store(mean, std::memory_order_relaxed);
        peakLevel.store(peak, std::memory_order_relaxed);
        if (CachedValue(ParamId::AutoRelease) != 0.0)
            RequestIdle();
    }
}

// ---- Processing reset -------------------------------------------------------

void TavrelBorvikRv3::ResetProcessing()
{
    const double rate = GetSampleRate();
    const int block = GetBlockSize();
    if (rate == static_cast<double>(chain.GetSampleRate()) && block == chain.GetBlockSize() &&
        !clipperFactorChanged.load() && !limiterFactorChanged.load())
        return;

    // The limiters take the rate at the factor the next block applies.
    chain.SetLimiterOversampling(limiterFactor.load());
    chain.Prepare(rate, block);
    // The feed's own side re-creates the meter states at this rate.
    loudness.Restart(chain.GetSampleRate());
    clipperFactorChanged.store(true);
    limiterFactorChanged.store(true);
    // No block runs during set-up: what the first block would apply (queued
    // settings, both factors, the block size) is applied here, in the order
    // the block applies it, so the first block allocates and designs nothing
    // and its output is the same. A factor chosen while processing runs is
    // still applied by the next block.
    ApplyQueuedDspChanges();
    PushBlockSettings();
    chain.AdaptNow(NInChansConnected());

    if (GetHost() == tavrel::framework::Host::Logic)
        SetTailSize(kLogicTailSamples);
}
