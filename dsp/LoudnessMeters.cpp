#include "dsp/LoudnessMeters.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace {

// Frames interleaved per libebur128 call by AddFrames: long enough that the
// per-call cost vanishes, short enough to stay in the first-level cache.
constexpr int kPieceFrames = 256;

void SetChannelRoles(ebur128_state* st, int count)
{
    auto set = [st](std::initializer_list<int> roles) {
        unsigned k = 0;
        for (int role : roles)
            ebur128_set_channel(st, k++, role);
    };
    switch (count) {
    case 1: set({EBUR128_CENTER}); break;
    case 2: set({EBUR128_LEFT, EBUR128_RIGHT}); break;
    case 3: set({EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER}); break;
    case 5: set({EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND}); break;
    // 5.1 with the low-frequency channel left out of the measurement.
    case 6:
        set({EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
             EBUR128_RIGHT_SURROUND});
        break;
    default: break; // libebur128's default roles
    }
}

} // namespace

AutoGainLUFS::AutoGainLUFS(int m) : mode(m) {}

AutoGainLUFS::~AutoGainLUFS() { Release(); }

void AutoGainLUFS::Release() noexcept
{
    if (stateChannels > 0)
        ReleaseState();
    stateChannels = 0;
}

void AutoGainLUFS::Init(int rate)
{
    Release();
    const int count = channelCount;
    if (count < 1 || count > kMaxChannels || !HandlesRate(rate) || !CreateState(count, rate))
        return;
    stateChannels = count;
    interleaved.resize(static_cast<std::size_t>(kPieceFrames) * static_cast<std::size_t>(count));
}

void AutoGainLUFS::Reset() { Init(sampleRate); }

bool AutoGainLUFS::CreateState(int channels, int rate)
{
    state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), mode);
    if (state == nullptr)
        return false;
    SetChannelRoles(state, channels);
    return true;
}

void AutoGainLUFS::ReleaseState() noexcept
{
    if (state != nullptr)
        ebur128_destroy(&state);
}

void AutoGainLUFS::FeedState(const double* frames, std::size_t count) noexcept
{
    ebur128_add_frames_double(state, frames, count);
}

void AutoGainLUFS::AddInterleaved(const double* frames, std::size_t count) noexcept
{
    if (stateChannels > 0 && count > 0)
        FeedState(frames, count);
}

void AutoGainLUFS::AddFrames(double** channelData, int frames) noexcept
{
    if (stateChannels == 0 || channelData == nullptr || frames <= 0)
        return;
    // The caller's block holds channelCount channels; a state made for more
    // (the count changed before its Reset) gets silence for the rest.
    const int sc = stateChannels;
    const int given = std::min(channelCount, sc);
    for (int done = 0; done < frames; done += kPieceFrames) {
        const int piece = std::min(kPieceFrames, frames - done);
        double* out = interleaved.data();
        for (int j = 0; j < piece; ++j)
            for (int c = 0; c < sc; ++c) {
                const double* in = c < given ? channelData[c] : nullptr;
                *out++ = in != nullptr ? in[done + j] : 0.0;
            }
        FeedState(interleaved.data(), static_cast<std::size_t>(piece));
    }
}

AutoGainLUFSIntegrated::AutoGainLUFSIntegrated() : AutoGainLUFS(EBUR128_MODE_I) {}
AutoGainLUFSRange::AutoGainLUFSRange() : AutoGainLUFS(EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM) {}
AutoGainLUFSTruePeak::AutoGainLUFSTruePeak() : AutoGainLUFS(EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM) {}

double AutoGainLUFSIntegrated::Measure()
{
    if (state == nullptr)
        return -std::numeric_limits<double>::infinity();
    double value = -100.0;
    ebur128_loudness_global(state, &value);
    return value;
}

double AutoGainLUFSRange::Measure()
{
    if (state == nullptr)
        return -100.0;
    double value = -100.0;
    ebur128_loudness_range(state, &value);
    return value;
}

double AutoGainLUFSTruePeak::Measure()
{
    if (StateChannels() == 0 || channelCount <= 0)
        return -100.0;
    return std::max(-100.0, peak);
}

bool AutoGainLUFSTruePeak::CreateState(int channels, int rate)
{
    constexpr int group = TruePeakDetector::kMaxChannels;
    detectors.resize(static_cast<std::size_t>((channels + group - 1) / group));
    for (std::size_t g = 0; g < detectors.size(); ++g)
        detectors[g].Prepare(rate, std::min(group, channels - static_cast<int>(g) * group));
    framePeaks.resize(kPieceFrames);
    peak = 0.0;
    return true;
}

void AutoGainLUFSTruePeak::ReleaseState() noexcept { peak = 0.0; }

// libebur128 keeps the largest reading per channel and reports the largest
// channel; the largest frame reading over all channels is the same number.
// A NaN reading never wins, as in libebur128's comparisons.
void AutoGainLUFSTruePeak::FeedState(const double* frames, std::size_t count) noexcept
{
    const auto channels = static_cast<std::size_t>(StateChannels());
    double p = peak;
    if (detectors.size() == 1) {
        // The detector's block loop, a piece at a time.
        TruePeakDetector& d = detectors.front();
        while (count > 0) {
            const std::size_t piece = std::min(count, framePeaks.size());
            d.Frames(frames, static_cast<int>(piece), framePeaks.data());
            for (std::size_t i = 0; i < piece; ++i)
                if (framePeaks[i] > p)
                    p = framePeaks[i];
            frames += piece * channels;
            count -= piece;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i, frames += channels)
            for (std::size_t g = 0; g < detectors.size(); ++g) {
                const double v = detectors[g].Frame(frames + g * TruePeakDetector::kMaxChannels);
                if (v > p)
                    p = v;
            }
    }
    peak = p;
}
