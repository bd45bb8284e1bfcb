#include "plugin/LoudnessMeterFeed.h"

#include <algorithm>
#include <ctime>

namespace {

std::int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

LoudnessMeterFeed::LoudnessMeterFeed(int channels, bool withWorker) : stateChannels(channels)
{
    for (AutoGainBase* meter : {static_cast<AutoGainBase*>(&rangeMeter), static_cast<AutoGainBase*>(&integratedMeter),
                                static_cast<AutoGainBase*>(&truePeakMeter)})
        meter->channelCount = channels;
    sem_init(&wake, 0, 0);
    if (withWorker)
        worker = std::thread([this] { RunWorker(); });
}

LoudnessMeterFeed::~LoudnessMeterFeed()
{
    stopping.store(true);
    sem_post(&wake);
    if (worker.joinable())
        worker.join();
    sem_destroy(&wake);
}

void LoudnessMeterFeed::Push(double* const* channelData, int channels, int frames, bool mayWait) noexcept
{
    if (frames <= 0 || channels <= 0 || channelData == nullptr)
        return;
    if (mayWait && ring.UsedValues() > ring.Capacity() / 2) {
        try {
            Drain();
        } catch (...) {
            // A state that cannot be made: the block may find no room and
            // is counted as dropped, as in real time.
        }
    }
    MeterFrameRing::Header h;
    // The generation first: a restart stores its rate before its generation.
    h.generation = requestedGeneration.load(std::memory_order_acquire);
    h.rate = requestedRate.load(std::memory_order_relaxed);
    h.frames = frames;
    h.channels = channels;
    ring.TryWrite(h, channelData);
    if (ring.UsedValues() > ring.Capacity() / 2 && !wakePosted.exchange(true, std::memory_order_relaxed))
        sem_post(&wake);
}

void LoudnessMeterFeed::Restart(int rate) noexcept
{
    requestedRate.store(rate, std::memory_order_relaxed);
    requestedGeneration.fetch_add(1, std::memory_order_release);
}

void LoudnessMeterFeed::RequestReset() noexcept { requestedGeneration.fetch_add(1, std::memory_order_release); }

LoudnessMeterFeed::Readings LoudnessMeterFeed::Measure()
{
    std::lock_guard lock(feederLock);
    DrainLocked();
    return {integratedMeter.Measure(), rangeMeter.Measure(), truePeakMeter.Measure()};
}

void LoudnessMeterFeed::Drain()
{
    std::lock_guard lock(feederLock);
    DrainLocked();
}

// The meters in the order every restart takes them.
void LoudnessMeterFeed::Recreate(int channels, int rate, std::uint64_t generation)
{
    for (AutoGainBase* meter : {static_cast<AutoGainBase*>(&rangeMeter), static_cast<AutoGainBase*>(&integratedMeter),
                                static_cast<AutoGainBase*>(&truePeakMeter)}) {
        meter->channelCount = channels;
        meter->sampleRate = rate;
        meter->Reset();
    }
    stateChannels = channels;
    stateRate = rate;
    stateGeneration = generation;
}

void LoudnessMeterFeed::DrainLocked()
{
    ring.ReadAll([this](const MeterFrameRing::Header& h, const double* frames) {
        // Blocks queued before the latest restart belong to the old readings.
        if (h.generation < stateGeneration)
            return;
        if (h.generation != stateGeneration || h.channels != stateChannels || h.rate != stateRate)
            Recreate(h.channels, h.rate, h.generation);
        const auto count = static_cast<std::size_t>(h.frames);
        integratedMeter.AddInterleaved(frames, count);
        rangeMeter.AddInterleaved(frames, count);
        truePeakMeter.AddInterleaved(frames, count);
    });
    // A restart with no block after it yet still restarts the readings.
    const std::uint64_t generation = requestedGeneration.load(std::memory_order_acquire);
    if (generation > stateGeneration)
        Recreate(stateChannels, requestedRate.load(std::memory_order_relaxed), generation);
}

std::chrono::microseconds LoudnessMeterFeed::WorkerPeriodLocked(double writtenPerSecond) const
{
    const double nominal = static_cast<double>(stateRate) * stateChannels;
    const double valuesPerSecond = std::max(nominal, writtenPerSecond);
    const double longest = std::chrono::microseconds(kMaxWorkerPeriod).count();
    const double shortest = std::chrono::microseconds(kMinWorkerPeriod).count();
    if (!(valuesPerSecond > 0.0))
        return kMaxWorkerPeriod;
    const double quarter = static_cast<double>(kRingValues) / 4.0 / valuesPerSecond * 1e6;
    return std::chrono::microseconds(static_cast<std::int64_t>(std::clamp(quarter, shortest, longest)));
}

void LoudnessMeterFeed::RunWorker()
{
    using Clock = std::chrono::steady_clock;
    const std::int64_t start = ThreadCpuNs();
    // Dropped frames count as written: they show the pace the ring missed.
    auto demand = [this] { return ring.WrittenValues() + ring.DroppedFrames() * static_cast<std::uint64_t>(stateChannels); };
    std::uint64_t lastDemand = 0;
    Clock::time_point lastWake = Clock::now();
    while (!stopping.load()) {
        std::chrono::microseconds period;
        {
            std::lock_guard lock(feederLock);
            wakePosted.store(false, std::memory_order_relaxed);
            DrainLocked();
            const Clock::time_point now = Clock::now();
            const std::uint64_t total = demand();
            const double seconds = std::chrono::duration<double>(now - lastWake).count();
            const double perSecond = seconds > 0.0 ? static_cast<double>(total - lastDemand) / seconds : 0.0;
            lastDemand = total;
            lastWake = now;
            period = WorkerPeriodLocked(perSecond);
        }
        workerCpuNs.store(ThreadCpuNs() - start, std::memory_order_relaxed);
        // winpthreads' semaphores wait against the wall clock only.
#if defined(_WIN32)
        constexpr clockid_t kWaitClock = CLOCK_REALTIME;
#else
        constexpr clockid_t kWaitClock = CLOCK_MONOTONIC;
#endif
        timespec until{};
        clock_gettime(kWaitClock, &until);
        const std::int64_t ns = until.tv_nsec + std::chrono::nanoseconds(period).count();
        until.tv_sec += static_cast<time_t>(ns / 1000000000);
        until.tv_nsec = static_cast<long>(ns % 1000000000);
        // Woken early, timed out or interrupted alike: drain and look again.
#if defined(_WIN32)
        sem_timedwait(&wake, &until);
#else
        sem_clockwait(&wake, kWaitClock, &until);
#endif
    }
}
