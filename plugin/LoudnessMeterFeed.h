#pragma once

#include "dsp/LoudnessMeters.h"
#include "platform/framework/ProcessServices.h"
#include "plugin/MeterFrameRing.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

// The three loudness meters, fed off the audio thread. The meters are for
// display only, so the audio thread just copies each output block into a
// lock-free ring; the process's background thread (and any reader, before it
// reads) feeds the meters from the ring in order. Whoever feeds also carries out what the
// other threads asked for (a new rate, a new channel count, a reset), at its
// place in the stream of blocks, so a state is only ever created, fed, read
// and destroyed under the feeder's lock, never on the audio thread.
class LoudnessMeterFeed {
public:
    struct Readings {
        double integrated; // LUFS
        double range;      // LU
        double truePeak;   // linear
    };

    // Values in the ring: 2 MiB, about 2.7 s of 48 kHz stereo and 0.2 s of
    // 192 kHz 5.1.
    static constexpr std::size_t kRingValues = std::size_t{1} << 18;
    // The worker drains the ring when it would be about a quarter full, at
    // the rate and channel count last fed or at the pace blocks arrived since
    // its last wake-up, whichever is faster (an offline render runs many times
    // faster than real time). Each wake-up costs CPU of its own (the thread
    // and the meters' state come back cold: about 0.1 ms here, as much as
    // feeding 150 ms of stereo), so it sleeps as long as that allows, within
    // these bounds: at 48 kHz stereo about 0.7 s. Nothing waits for it:
    // readers drain the ring themselves before they read. Should the ring
    // pass half full all the same (a render speeding up), the audio thread
    // wakes the worker at once.
    static constexpr auto kMinWorkerPeriod = std::chrono::milliseconds(1);
    static constexpr auto kMaxWorkerPeriod = std::chrono::milliseconds(1000);

    // Without the worker (benchmarks, tests), only Measure and Drain feed
    // the meters. The worker is this feed's share of the process's
    // background thread.
    explicit LoudnessMeterFeed(int channels, bool withWorker = true);
    ~LoudnessMeterFeed();
    LoudnessMeterFeed(const LoudnessMeterFeed&) = delete;
    LoudnessMeterFeed& operator=(const LoudnessMeterFeed&) = delete;

    // Audio thread: one output block of `channels` channels. Never waits,
    // unless `mayWait` (an offline render, which no real-time deadline binds):
    // then a ring past half full is fed here first, so a render faster than
    // the worker drops nothing.
    void Push(double* const* channelData, int channels, int frames, bool mayWait = false) noexcept;

    // Set-up: the meters start again at this rate with the next block. No
    // lock, no allocation: the feeder re-creates the states.
    void Restart(int rate) noexcept;
    // Any thread: the meters start again from the next block.
    void RequestReset() noexcept;

    // Off the audio thread: feeds everything queued, then reads the meters.
    Readings Measure();
    // Off the audio thread: feeds everything queued.
    void Drain();

    // Output frames that found the ring full and never reached the meters.
    std::uint64_t DroppedFrames() const { return ring.DroppedFrames(); }
    // CPU time the worker has spent on this feed, for the benchmarks.
    double WorkerCpuSeconds() const { return workerCpuNs.load(std::memory_order_relaxed) * 1e-9; }

    // Held by the feeder while it feeds or reads; tests hold it to stand in
    // for a slow reader.
    std::mutex& FeederLock() { return feederLock; }

private:
    // Records fed.
    int DrainLocked();
    // The worker's wait until the ring would be about a quarter full, given
    // the values per second written since its last wake-up.
    std::chrono::microseconds WorkerPeriodLocked(double writtenPerSecond) const;
    void Recreate(int channels, int rate, std::uint64_t generation);
    tavrel::framework::ServiceThread::Clock::duration Work();

    MeterFrameRing ring{kRingValues};
    // Requests from set-up and from the page: the generation counts restarts.
    std::atomic<int> requestedRate{0};
    std::atomic<std::uint64_t> requestedGeneration{0};

    std::mutex feederLock; // never taken on the audio thread
    AutoGainLUFSIntegrated integratedMeter;
    AutoGainLUFSRange rangeMeter{integratedMeter}; // one K-weighting for both
    AutoGainLUFSTruePeak truePeakMeter;
    int stateChannels;
    int stateRate = 0;
    std::uint64_t stateGeneration = 0;
    // Counts what changed the meters' state; the readings last taken and the
    // count they were taken at (never, at first).
    std::uint64_t stateChanges = 1;
    std::uint64_t measuredAtChange = 0;
    Readings lastReadings{};

    std::atomic<std::int64_t> workerCpuNs{0};
    // The worker's pace, its own.
    std::uint64_t lastDemand = 0;
    std::chrono::steady_clock::time_point lastWake{};
    // Set by a drain that found nothing and sleeps until the next block,
    // which then pokes the worker; cleared by that block.
    std::atomic<bool> parked{true};
    // Raised by the audio thread when the ring passes half full, once until
    // the worker has drained.
    std::atomic<bool> urgent{false};
    void RepairAfterFork() noexcept;
    tavrel::framework::ServiceClient worker{tavrel::framework::BackgroundService(), [this] { return Work(); },
                                            [this] { RepairAfterFork(); }};
};
