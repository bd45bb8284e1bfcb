#include "dsp/LoudnessMeters.h"

#include <algorithm>
#include <limits>

namespace {

// Frames interleaved per libebur128 call by AddFrames: long enough that the
// per-call cost vanishes, short enough to stay in the first-level cache.
constexpr int kPieceFrames = 256;
static_assert(kPieceFrames <= TruePeakDetector::kBoundFrames, "the true-peak meter bounds a whole piece");

// Channel roles by count: mono is a centre channel, six channels are 5.1
// with the low-frequency channel left out; other counts take libebur128's
// default roles (four as quad).
std::vector<KWeightedLoudness::Role> ChannelRoles(int count)
{
    using Role = KWeightedLoudness::Role;
    switch (count) {
    case 1: return {Role::Front};
    case 2: return {Role::Front, Role::Front};
    case 3: return {Role::Front, Role::Front, Role::Front};
    case 4: return {Role::Front, Role::Front, Role::Surround, Role::Surround};
    case 5: return {Role::Front, Role::Front, Role::Front, Role::Surround, Role::Surround};
    default: break;
    }
    // libebur128's default: left, right, centre, unused, left and right
    // surround, the rest unused.
    std::vector<Role> roles(static_cast<std::size_t>(count), Role::Unused);
    const Role defaults[] = {Role::Front, Role::Front, Role::Front, Role::Unused, Role::Surround, Role::Surround};
    for (std::size_t c = 0; c < roles.size() && c < std::size(defaults); ++c)
        roles[c] = defaults[c];
    return roles;
}

} // namespace

AutoGainLUFS::AutoGainLUFS(int m)
    : mode(m), measures{(m & EBUR128_MODE_I) == EBUR128_MODE_I, (m & EBUR128_MODE_LRA) == EBUR128_MODE_LRA}
{
}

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
    const std::vector<KWeightedLoudness::Role> roles = ChannelRoles(channels);
    return loudness.Prepare(channels, rate, roles.data(), measures);
}

void AutoGainLUFS::ReleaseState() noexcept { loudness.Release(); }

void AutoGainLUFS::FeedState(const double* frames, std::size_t count) noexcept { loudness.Feed(frames, count); }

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
AutoGainLUFSRange::AutoGainLUFSRange(AutoGainLUFSIntegrated& integrated)
    : AutoGainLUFS(EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM), source(&integrated)
{
    integrated.AlsoKeepRange();
}
AutoGainLUFSTruePeak::AutoGainLUFSTruePeak() : AutoGainLUFS(EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM) {}

double AutoGainLUFSIntegrated::Measure()
{
    if (!loudness.Prepared())
        return -std::numeric_limits<double>::infinity();
    return loudness.IntegratedLoudness();
}

double AutoGainLUFSRange::Measure()
{
    const KWeightedLoudness& state = source != nullptr ? source->loudness : loudness;
    if (StateChannels() == 0 || !state.Prepared())
        return -100.0;
    return state.LoudnessRange();
}

// Reading another meter's state: nothing to make or feed here.
bool AutoGainLUFSRange::CreateState(int channels, int rate)
{
    return source != nullptr || AutoGainLUFS::CreateState(channels, rate);
}

void AutoGainLUFSRange::FeedState(const double* frames, std::size_t count) noexcept
{
    if (source == nullptr)
        AutoGainLUFS::FeedState(frames, count);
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
        // The detector's block loop, a piece at a time. Only a reading above
        // the peak so far changes it: a piece whose bound shows none is only
        // taken into the history.
        TruePeakDetector& d = detectors.front();
        while (count > 0) {
            const std::size_t piece = std::min(count, framePeaks.size());
            if (d.ReadingsBound(frames, static_cast<int>(piece)) <= p) {
                d.Skip(frames, static_cast<int>(piece));
            } else {
                d.Frames(frames, static_cast<int>(piece), framePeaks.data());
                for (std::size_t i = 0; i < piece; ++i)
                    if (framePeaks[i] > p)
                        p = framePeaks[i];
            }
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
