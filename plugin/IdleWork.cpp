#include "plugin/TavrelBorvikRv3.h"

#include "dsp/DspTypes.h"
#include "editor/PageCalls.h"
#include "editor/PageProtocol.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Bounds of the loudness texts. A reading beyond one is replaced by it; a NaN
// compares beyond neither and goes out as printf renders it.
constexpr double kLoudnessFloor = -120.0;
constexpr double kRangeCeiling = 120.0;

double NotBelow(double bound, double x) { return x < bound ? bound : x; }
double NotAbove(double bound, double x) { return x > bound ? bound : x; }

void SendText(TavrelBorvikRv3& plugin, ToPageTag tag, const char* text)
{
    PostArbitraryMessageToPage(plugin, static_cast<int>(tag), static_cast<int>(std::strlen(text)), text);
}

void SendText(TavrelBorvikRv3& plugin, ToPageTag tag, const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    SendText(plugin, tag, text);
}

} // namespace

// On the idle thread: the automatic release, then the meter read-outs to the
// page. Everything read here is published for this side: the followers and
// the stage meters are atomics the audio thread stores after each block, and
// the loudness feed measures under its own lock, which the audio thread never
// takes. The release goes through ApplyParamChange, which hands it to the
// audio thread.
//
// The framework runs this every 50 ms while a page is open, and otherwise at
// the next tick after the followers moved or a release setting changed; each
// step leaves out what cannot have changed since it last ran. The read-outs
// are only for the page, and reading the integrated loudness walks every
// gating block since the last reset: a cost that grows with the length of the
// session (about 0.3 ms per read after three hours). With no page open they
// are skipped; the background thread keeps feeding the meters, so the first
// read-out after the page opens is as complete as ever.
void TavrelBorvikRv3::HandleIdle()
{
    if (CachedValue(ParamId::AutoRelease) != 0.0 && ReleaseInputsChanged())
        RunAutomaticRelease();
    if (GetWebView() == nullptr)
        return;

    using tavrel::dsp::LinearToDb;
    double clipperReduction = LinearToDb(clipperMinRatio.load(std::memory_order_relaxed));
    double limiterReduction = LinearToDb(limiterMinGain.load(std::memory_order_relaxed));
    double limiterPeak = LinearToDb(limiterOutputPeak.load(std::memory_order_relaxed));
    double clipperPeak = LinearToDb(clipperInputPeak.load(std::memory_order_relaxed));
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

    const LoudnessTexts texts = FormatLoudness(loudness.Measure());
    SendText(*this, ToPageTag::IntegratedLoudness, texts.integrated.data());
    SendText(*this, ToPageTag::LoudnessRange, texts.range.data());
    SendText(*this, ToPageTag::TruePeak, texts.truePeak.data());
}

TavrelBorvikRv3::LoudnessTexts TavrelBorvikRv3::FormatLoudness(const LoudnessMeterFeed::Readings& readings)
{
    LoudnessTexts texts{};
    const double peakDb = tavrel::dsp::kLogToDb * std::log(std::abs(readings.truePeak));
    std::snprintf(texts.integrated.data(), texts.integrated.size(), "%.2f",
                  NotBelow(kLoudnessFloor, readings.integrated));
    std::snprintf(texts.range.data(), texts.range.size(), "%.2f", NotAbove(kRangeCeiling, readings.range));
    std::snprintf(texts.truePeak.data(), texts.truePeak.size(), "%.2f", NotBelow(kLoudnessFloor, peakDb));
    return texts;
}

// The automatic release depends on the two followers, its own running range
// and the release value; the range and the value change only with a release
// setting. With all of these as at the last run, a run would write nothing.
bool TavrelBorvikRv3::ReleaseInputsChanged()
{
    const std::uint64_t mean = std::bit_cast<std::uint64_t>(meanLevel.load());
    const std::uint64_t peak = std::bit_cast<std::uint64_t>(peakLevel.load());
    const std::uint64_t settings = releaseSettingChanges.load();
    if (mean == lastRunMean && peak == lastRunPeak && settings == lastRunSettings && releaseRunOnce)
        return false;
    lastRunMean = mean;
    lastRunPeak = peak;
    lastRunSettings = settings;
    releaseRunOnce = true;
    return true;
}

void TavrelBorvikRv3::RunAutomaticRelease()
{
    const double ratio = peakLevel.load() / meanLevel.load();
    const double estimate = (releaseHigh - releaseLow) / ratio + releaseLow;
    const double candidate = std::isnan(estimate) ? estimate : std::max(releaseLow, estimate - kReleaseOffset);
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
