#include "dsp/LoudnessMeters.h"

#include <ebur128.h>

#include <algorithm>
#include <limits>

namespace {

// Room for staging before Init sizes the backlog for one second, and the most
// Init gives it (32 MB; less than a second only beyond 20 channels at 192 kHz).
constexpr std::size_t kMinBacklogValues = 8192;
constexpr std::size_t kMaxBacklogValues = std::size_t{1} << 22;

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

AutoGainLUFS::AutoGainLUFS(int m) : mode(m), backlog(kMinBacklogValues, 0.0) {}

AutoGainLUFS::~AutoGainLUFS() { ReleaseStates(); }

void AutoGainLUFS::ReleaseStates()
{
    for (auto& st : states)
        if (st != nullptr)
            ebur128_destroy(&st);
}

void AutoGainLUFS::CreateState(int rate)
{
    if (states[0] != nullptr)
        ebur128_destroy(&states[0]);
    const int count = channelCount.load(std::memory_order_relaxed);
    // Negative values would wrap to huge unsigned ones; libebur128 itself
    // refuses 0 channels and rates outside its range.
    if (count >= 1 && rate >= 0) {
        states[0] = ebur128_init(static_cast<unsigned>(count), static_cast<unsigned long>(rate), mode);
        if (states[0] != nullptr)
            SetChannelRoles(states[0], count);
    }
    stateChannels.store(states[0] != nullptr ? count : 0, std::memory_order_relaxed);
    epoch.fetch_add(1, std::memory_order_release);
}

// Init takes the mutex itself: it runs in the host's set-up while the main
// thread may be measuring. Reset therefore creates the state through the
// shared CreateState under its own lock instead of calling Init.
void AutoGainLUFS::Init(int rate)
{
    std::lock_guard lock(mutex);
    const auto oneSecond =
        static_cast<std::size_t>(std::max(rate, 1)) * static_cast<std::size_t>(std::max(channelCount.load(), 1));
    const auto wanted = std::min(oneSecond, kMaxBacklogValues);
    if (backlog.size() < wanted)
        backlog.resize(wanted, 0.0);
    CreateState(rate);
}

void AutoGainLUFS::Reset()
{
    std::lock_guard lock(mutex);
    ReleaseStates();
    CreateState(sampleRate.load(std::memory_order_relaxed));
}

void AutoGainLUFS::AddFrames(double** channelData, int frames) noexcept
{
    if (frames <= 0 || channelData == nullptr)
        return;
    const unsigned e = epoch.load(std::memory_order_acquire);
    const int sc = stateChannels.load(std::memory_order_relaxed);
    if (sc <= 0) {
        backlogFrames = 0; // without a state fed frames are ignored
        return;
    }
    if (e != backlogEpoch || sc != backlogChannels) {
        backlogEpoch = e;
        backlogChannels = sc;
        backlogCapacity = static_cast<int>(backlog.size() / static_cast<std::size_t>(sc));
        backlogHead = 0;
        backlogFrames = 0;
    }
    if (backlogCapacity <= 0)
        return;
    // The caller's block holds channelCount channels; a state with more
    // channels (replaced while the count changed) gets silence for the rest.
    const int given = std::min(channelCount.load(std::memory_order_relaxed), sc);
    for (int done = 0; done < frames;) {
        const int piece = std::min(frames - done, backlogCapacity);
        Append(channelData, done, piece, given);
        done += piece;
        TryFeedBacklog();
    }
}

void AutoGainLUFS::Append(double** channelData, int offset, int frames, int given) noexcept
{
    const int sc = backlogChannels;
    for (int j = 0; j < frames; ++j) {
        if (backlogFrames == backlogCapacity) {
            backlogHead = backlogHead + 1 == backlogCapacity ? 0 : backlogHead + 1;
            --backlogFrames;
        }
        int slot = backlogHead + backlogFrames;
        if (slot >= backlogCapacity)
            slot -= backlogCapacity;
        double* out = backlog.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(sc);
        for (int c = 0; c < sc; ++c) {
            const double* in = c < given ? channelData[c] : nullptr;
            out[c] = in != nullptr ? in[offset + j] : 0.0;
        }
        ++backlogFrames;
    }
}

void AutoGainLUFS::TryFeedBacklog() noexcept
{
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return; // a reader or a reset holds it: the next block feeds these frames
    if (epoch.load(std::memory_order_relaxed) == backlogEpoch && states[0] != nullptr) {
        const auto sc = static_cast<std::size_t>(backlogChannels);
        const int first = std::min(backlogFrames, backlogCapacity - backlogHead);
        ebur128_add_frames_double(states[0], backlog.data() + static_cast<std::size_t>(backlogHead) * sc,
                                  static_cast<std::size_t>(first));
        if (backlogFrames > first)
            ebur128_add_frames_double(states[0], backlog.data(), static_cast<std::size_t>(backlogFrames - first));
    }
    backlogHead = 0;
    backlogFrames = 0;
}

AutoGainLUFSIntegrated::AutoGainLUFSIntegrated() : AutoGainLUFS(EBUR128_MODE_I) {}
AutoGainLUFSRange::AutoGainLUFSRange() : AutoGainLUFS(EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM) {}
AutoGainLUFSTruePeak::AutoGainLUFSTruePeak() : AutoGainLUFS(EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM) {}

// The readers hold the mutex so that a reset on another thread cannot free
// the state under them; the audio thread only ever try-locks it.
double AutoGainLUFSIntegrated::Measure()
{
    std::lock_guard lock(mutex);
    if (states[0] == nullptr)
        return -std::numeric_limits<double>::infinity();
    double value = -100.0;
    ebur128_loudness_global(states[0], &value);
    return value;
}

double AutoGainLUFSRange::Measure()
{
    std::lock_guard lock(mutex);
    if (states[0] == nullptr)
        return -100.0;
    double value = -100.0;
    ebur128_loudness_range(states[0], &value);
    return value;
}

double AutoGainLUFSTruePeak::Measure()
{
    std::lock_guard lock(mutex);
    const int count = channelCount.load(std::memory_order_relaxed);
    if (states[0] == nullptr || count <= 0)
        return -100.0;
    double result = -100.0;
    for (int k = 0; k < count; ++k) {
        double value = -100.0;
        ebur128_true_peak(states[0], static_cast<unsigned>(k), &value);
        result = std::max(result, value);
    }
    return result;
}
