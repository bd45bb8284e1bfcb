#include "plugin/LoudnessMeterFeed.h"

#include "platform/framework/ForkedLocks.h"
#include "platform/simd/PerBlock.h"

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
    if (withWorker)
        worker.Start();
}

LoudnessMeterFeed::~LoudnessMeterFeed() { worker.Stop(); }

// In the child of a fork, where a feeding that held the lock in a thread the
// child does not have stopped halfway: the readings start again.
void LoudnessMeterFeed::RepairAfterFork() noexcept
{
    if (tavrel::framework::RepairAfterFork(feederLock))
        RequestReset();
}

[[TAVREL_PER_BLOCK]] void LoudnessMeterFeed::Push(double* const* channelData, int channels, int frames,
                                                  bool mayWait) noexcept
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
    if (ring.UsedValues() > ring.Capacity() / 2) {
        if (!urgent.exchange(true, std::memory_order_relaxed))
            worker.PokeNow();
        return;
    }
    // Pairs with the exchange in Work: both swap the flag, so the later swap
    // sees the earlier one's side, and either the worker sees this block or
    // this side sees it parked.
    if (parked.exchange(false, std::memory_order_acq_rel))
        worker.Poke();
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
    // Reading walks every gating block since the reset: with nothing fed
    // since the last reading, that reading stands.
    if (measuredAtChange != stateChanges) {
        lastReadings = {integratedMeter.Measure(), rangeMeter.Measure(), truePeakMeter.Measure()};
        measuredAtChange = stateChanges;
    }
    return lastReadings;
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
    ++stateChanges;
}

int LoudnessMeterFeed::DrainLocked()
{
    const int records = ring.ReadAll([this](const MeterFrameRing::Header& h, const double* frames) {
        // Blocks queued before the latest restart belong to the old readings.
        if (h.generation < stateGeneration)
            return;
        if (h.generation != stateGeneration || h.channels != stateChannels || h.rate != stateRate)
            Recreate(h.channels, h.rate, h.generation);
        const auto count = static_cast<std::size_t>(h.frames);
        integratedMeter.AddInterleaved(frames, count);
        rangeMeter.AddInterleaved(frames, count);
        truePeakMeter.AddInterleaved(frames, count);
        ++stateChanges;
    });
    // A restart with no block after it yet still restarts the readings.
    const std::uint64_t generation = requestedGeneration.load(std::memory_order_acquire);
    if (generation > stateGeneration)
        Recreate(stateChannels, requestedRate.load(std::memory_order_relaxed), generation);
    return records;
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

tavrel::framework::ServiceThread::Clock::duration LoudnessMeterFeed::Work()
{
    using Clock = std::chrono::steady_clock;
    const std::int64_t start = ThreadCpuNs();
    std::chrono::microseconds period;
    int records;
    {
        std::lock_guard lock(feederLock);
        urgent.store(false, std::memory_order_relaxed);
        records = DrainLocked();
        // Dropped frames count as written: they show the pace the ring missed.
        const std::uint64_t total =
            ring.WrittenValues() + ring.DroppedFrames() * static_cast<std::uint64_t>(stateChannels);
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - lastWake).count();
        const double perSecond = seconds > 0.0 ? static_cast<double>(total - lastDemand) / seconds : 0.0;
        lastDemand = total;
        lastWake = now;
        period = WorkerPeriodLocked(perSecond);
    }
    workerCpuNs.fetch_add(ThreadCpuNs() - start, std::memory_order_relaxed);
    if (records > 0)
        return period;
    // Nothing came since the last drain: sleep until a block does. A block
    // whose swap of the flag came first is seen here; one after it finds the
    // flag raised.
    parked.exchange(true, std::memory_order_acq_rel);
    if (ring.UsedValues() == 0 || !parked.exchange(false, std::memory_order_relaxed))
        return tavrel::framework::ServiceThread::kUntilPoked;
    return period;
}
