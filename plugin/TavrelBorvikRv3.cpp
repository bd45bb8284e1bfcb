#include "plugin/TavrelBorvikRv3.h"

#include "platform/simd/PerBlock.h"

#include <algorithm>

using tavrel::framework::InstanceInfo;

namespace {

// Oversampling and limiter-type values name one of five choices; any other
// value (only possible from a mistyped caller) leaves the choice as it is.
bool IsChoiceOfFive(double v) { return v == 0.0 || v == 1.0 || v == 2.0 || v == 3.0 || v == 4.0; }

} // namespace

TavrelBorvikRv3::TavrelBorvikRv3(const InstanceInfo& info) : PluginBase(info, MakePluginConfig())
{
    for (auto& value : paramValues)
        value.store(0.0, std::memory_order_relaxed);

    InitParameters(*this);
    SetEditorInitFunc([this] { LoadEditorPage(); });
    darkMode.store(LoadPreferences(), std::memory_order_relaxed);

    const auto* release = GetParam(ToIndex(ParamId::LimiterRelease));
    releaseLow = release->GetMin();
    releaseHigh = release->GetMax();
    releaseRunningMin.store(release->GetMax());
    PublishStageMeters(); // the idle hook may read before the first block
}

TavrelBorvikRv3::~TavrelBorvikRv3()
{
    // The idle hook uses everything below; stop it before anything goes.
    StopIdleTimer();
    // The loudness feed, the chain and the mutex follow in reverse
    // declaration order.
}

// ---- Parameter changes ------------------------------------------------------

void TavrelBorvikRv3::ApplyParamChange(int paramIdx)
{
    const auto* param = GetParam(paramIdx);
    if (!param || paramIdx >= kNumParams)
        return;
    const double v = param->Value();
    paramValues[paramIdx].exchange(v);
    if (paramIdx == ToIndex(ParamId::AutoRelease) || paramIdx == ToIndex(ParamId::LimiterRelease)) {
        // The automatic release looks again at the next idle tick.
        releaseSettingChanges.fetch_add(1);
        RequestIdle();
    }

    switch (static_cast<ParamId>(paramIdx)) {
    case ParamId::ClipperOversampling:
    case ParamId::LimiterOversampling: {
        const bool clipperStage = paramIdx == ToIndex(ParamId::ClipperOversampling);
        if (IsChoiceOfFive(v))
            (clipperStage ? clipperFactor : limiterFactor).store(1 << static_cast<int>(v));
        (clipperStage ? clipperFactorChanged : limiterFactorChanged).store(true);
        return;
    }
    case ParamId::SyncReleaseToTempo: {
        // The tempo of this moment, not of the block that applies the change:
        // a later tempo change leaves the release alone.
        const int i = static_cast<int>(v) - 1;
        const double factor = (i >= 0 && i <= 20) ? tempoSyncFactors[i] : 1.0;
        syncedRelease.store(v != 0.0 ? 60000.0 / GetTempo() * factor : CachedValue(ParamId::LimiterRelease));
        QueueDspChange(paramIdx);
        return;
    }
    case ParamId::AutoRelease:
        releaseRunningMax.store(0.0);
        releaseRunningMin.store(releaseHigh);
        if (v == 0.0)
            ApplyParamChange(CachedValue(ParamId::SyncReleaseToTempo) != 0.0 ? ToIndex(ParamId::SyncReleaseToTempo)
                                                                             : ToIndex(ParamId::LimiterRelease));
        return;
    case ParamId::ClipperEnabled:
    case ParamId::LimiterCeiling:
    case ParamId::LimiterEnabled:
    case ParamId::GainCompensation:
    case ParamId::Delta: return; // ProcessBlock reads the cache
    default: QueueDspChange(paramIdx);
    }
}

void TavrelBorvikRv3::QueueDspChange(int paramIdx) { queuedChanges[paramIdx].store(changeSequence.fetch_add(1) + 1); }

[[TAVREL_PER_BLOCK]] void TavrelBorvikRv3::ApplyQueuedDspChanges()
{
    // Collect the queued changes and replay them in the order they were made:
    // later ones win (a manual release after a synced one, and the reverse).
    std::array<std::pair<std::uint64_t, int>, kNumParams> pending{};
    int count = 0;
    for (int i = 0; i < kNumParams; ++i) {
        // A plain load first: most blocks have nothing queued, and an exchange
        // on every entry would be a locked write per parameter per block.
        if (queuedChanges[i].load(std::memory_order_relaxed) == 0)
            continue;
        if (const std::uint64_t seq = queuedChanges[i].exchange(0); seq != 0)
            pending[count++] = {seq, i};
    }
    std::sort(pending.begin(), pending.begin() + count);
    for (int n = 0; n < count; ++n)
        ApplyDspChange(pending[n].second);
}

void TavrelBorvikRv3::ApplyDspChange(int paramIdx)
{
    const double v = paramValues[paramIdx].load(std::memory_order_relaxed);
    switch (static_cast<ParamId>(paramIdx)) {
    case ParamId::ClipperGain: chain.SetClipperGain(v); break;
    case ParamId::ClipperType: chain.SetClipperCurve(static_cast<int>(v)); break;
    case ParamId::LimiterGain: chain.SetLimiterGain(v); break;
    case ParamId::LimiterType:
        if (IsChoiceOfFive(v))
            chain.SetLimiterType(static_cast<int>(v));
        break;
    case ParamId::LimiterRelease: chain.SetLimiterRelease(v); break;
    case ParamId::SyncReleaseToTempo: chain.SetLimiterRelease(syncedRelease.load()); break;
    case ParamId::LimiterLookahead: chain.SetLimiterLookahead(v >= 0.5); break;
    default: break;
    }
}
