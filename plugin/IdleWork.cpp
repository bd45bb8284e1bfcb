#include "plugin/TavrelBorvikRv3.h"

#include "dsp/DspTypes.h"
#include "editor/PageCalls.h"
#include "editor/PageProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

void SendText(TavrelBorvikRv3& plugin, ToPageTag tag, const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    PostArbitraryMessageToPage(plugin, static_cast<int>(tag), static_cast<int>(std::strlen(text)), text);
}

} // namespace

// Every 50 ms: the automatic release, then the meter read-outs to the page.
// The meters' own reads are safe against the audio thread (atomics for the
// stage meters, the loudness meters' mutex), and the release goes through
// ApplyParamChange, which hands it to the audio thread.
void TavrelBorvikRv3::HandleIdle()
{
    if (CachedValue(ParamId::AutoRelease) != 0.0) {
        const double ratio = peakLevel.load() / meanLevel.load();
        const double estimate = (releaseHigh - releaseLow) / ratio + releaseLow;
        const double candidate = std::isnan(estimate) ? estimate : std::max(releaseLow, estimate - releaseOffset);
        if (!std::isnan(candidate)) {
            releaseRunningMax.store(std::max(candidate, releaseRunningMax.load()));
            releaseRunningMin.store(std::min(candidate, releaseRunningMin.load()));
        }
        const double lo = releaseRunningMin.load();
        const double hi = releaseRunningMax.load();
        const double target = lo + (hi - lo) * 0.5;
        auto* release = GetParam(ToIndex(ParamId::LimiterRelease));
        if (target != release->Value()) {
            release->Set(target);
            ApplyParamChange(ToIndex(ParamId::LimiterRelease));
            InformHostOfParamChange(ToIndex(ParamId::LimiterRelease), release->GetNormalized());
            PostParamValueToPage(ToIndex(ParamId::LimiterRelease), target, false);
        }
    }

    Limiter* limiter = currentLimiter.load();
    double clipperReduction = clipper->GetReductionDb();
    double limiterReduction = limiter->GetReductionDb();
    double limiterPeak = limiter->GetOutputPeakDb();
    double clipperPeak = clipper->GetPeakDb();
    if (CachedValue(ParamId::ClipperEnabled) == 0.0) {
        clipperReduction = 0.0;
        clipperPeak = -INFINITY;
    }
    if (CachedValue(ParamId::LimiterEnabled) == 0.0) {
        limiterReduction = 0.0;
        limiterPeak = -INFINITY;
    }
    PostControlValueToPage(*this, static_cast<int>(ToPageTag::ClipperReduction), clipperReduction);
    PostControlValueToPage(*this, static_cast<int>(ToPageTag::LimiterReduction), limiterReduction);
    SendText(*this, ToPageTag::LimiterOutputPeak, "%+.2f", limiterPeak);
    SendText(*this, ToPageTag::ClipperInputPeak, "%+.2f", clipperPeak);

    const double integrated = integratedMeter.Measure();
    SendText(*this, ToPageTag::IntegratedLoudness, "%.2f", std::max(-120.0, integrated));
    const double range = rangeMeter.Measure();
    SendText(*this, ToPageTag::LoudnessRange, "%.2f", std::min(120.0, range));
    const double peakDb = tavrel::dsp::kLogToDb * std::log(std::abs(truePeakMeter.Measure()));
    SendText(*this, ToPageTag::TruePeak, "%.2f", std::max(-120.0, peakDb));
}
