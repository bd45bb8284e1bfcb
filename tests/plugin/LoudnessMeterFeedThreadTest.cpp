#include "DirectLoudnessMeters.h"
#include "support/ForkedChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

// An audio thread pushing blocks several times faster than real time, the
// feed's own worker draining them, and later a reader measuring every few
// milliseconds as the idle hook does, with a reset in between: the worker
// alone keeps up (more blocks than the ring holds, nothing dropped), every
// reading seen is one the meters can give, and once the stream stops the
// readings are those of direct feeding since the reset.
TEST(LoudnessMeterFeedThreads, WorkerKeepsUpAndReadingsEqualDirectFeeding)
{
    constexpr int kFrames = 512;
    constexpr int kBlocks = 400;
    constexpr int kReaderFrom = 300; // more than the ring holds before it
    constexpr int kResetAt = 320;
    static_assert(kReaderFrom * (kFrames * 2) > static_cast<int>(LoudnessMeterFeed::kRingValues));

    LoudnessMeterFeed feed(2);
    feed.Restart(48000);
    DirectMeters direct(2, 48000);
    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    std::atomic<int> readings{0};
    std::atomic<bool> plausible{true};
    std::thread reader([&] {
        while (!done.load()) {
            if (reading.load()) {
                const LoudnessMeterFeed::Readings r = feed.Measure();
                if (!(r.truePeak >= 0.0 && r.truePeak < 3.0) || !(r.integrated < 0.0) || !(r.range >= 0.0))
                    plausible.store(false);
                readings.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });

    std::mt19937 rng(12);
    for (int n = 0; n < kBlocks; ++n) {
        if (n == kReaderFrom)
            reading.store(true);
        if (n == kResetAt) {
            feed.RequestReset();
            direct.Restart(2, 48000);
        }
        PushedBlock block(2, kFrames);
        block.Fill(rng, n % 20 < 10 ? 0.9 : 0.1);
        block.Push(feed);
        direct.FeedInterleaved(block.interleaved);
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // 512 frames are 10.7 ms
    }
    done.store(true);
    reader.join();

    EXPECT_EQ(feed.DroppedFrames(), 0u);
    EXPECT_GT(feed.WorkerCpuSeconds(), 0.0);
    EXPECT_GT(readings.load(), 0);
    EXPECT_TRUE(plausible.load());
    direct.ExpectSameReadings(feed.Measure());
}

// At 192 kHz 5.1 the ring holds a fifth of a second: the worker wakes often
// enough for that stream (and sleeps longer only for lighter ones), so blocks
// arriving in real time are all fed.
TEST(LoudnessMeterFeedThreads, WorkerWakesOftenEnoughForHeavyStreams)
{
    constexpr int kRate = 192000;
    constexpr int kChannels = 6;
    constexpr int kFrames = 4096; // 21 ms
    constexpr int kBlocks = 48;
    static_assert(kBlocks * kFrames * kChannels > static_cast<int>(LoudnessMeterFeed::kRingValues) * 4);

    LoudnessMeterFeed feed(kChannels);
    feed.Restart(kRate);
    DirectMeters direct(kChannels, kRate);
    std::mt19937 rng(13);
    PushedBlock block(kChannels, kFrames);
    for (int n = 0; n < kBlocks; ++n) {
        block.Fill(rng, 0.5);
        block.Push(feed);
        direct.FeedInterleaved(block.interleaved);
        std::this_thread::sleep_for(std::chrono::milliseconds(21));
    }
    EXPECT_EQ(feed.DroppedFrames(), 0u);
    direct.ExpectSameReadings(feed.Measure());
}

// A render far faster than real time (as a host's offline export runs): the
// ring fills long before the worker's next timed wake-up, so the audio thread
// wakes it once the ring is half full, and nothing is dropped as long as the
// worker feeds faster than blocks arrive.
TEST(LoudnessMeterFeedThreads, FillingRingWakesTheWorkerEarly)
{
    constexpr int kFrames = 512;
    constexpr int kBlocks = 400; // more than the ring holds
    static_assert(kBlocks * kFrames * 2 > static_cast<int>(LoudnessMeterFeed::kRingValues));
    std::mt19937 rng(14);
    std::vector<PushedBlock> blocks;
    for (int n = 0; n < kBlocks; ++n) {
        blocks.emplace_back(2, kFrames);
        blocks.back().Fill(rng, 0.5);
    }
    LoudnessMeterFeed feed(2);
    feed.Restart(48000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the worker is asleep
    const auto started = std::chrono::steady_clock::now();
    for (PushedBlock& block : blocks) {
        block.Push(feed);
        // The processing of a block, 20 times faster than real time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(480);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    const auto took = std::chrono::steady_clock::now() - started;
#if defined(__SANITIZE_THREAD__)
    // The run above still lets the sanitizer check the wake-up path, but the
    // instrumented feeder is slower than this pace.
    GTEST_SKIP() << "the feeder runs too slowly under ThreadSanitizer to keep this pace";
#endif
    EXPECT_EQ(feed.DroppedFrames(), 0u);
    DirectMeters direct(2, 48000);
    for (const PushedBlock& block : blocks)
        direct.FeedInterleaved(block.interleaved);
    direct.ExpectSameReadings(feed.Measure());
    // Otherwise the worker's timed wake-ups alone may have kept up.
    if (took > LoudnessMeterFeed::kMaxWorkerPeriod)
        GTEST_SKIP() << "the blocks came too slowly to need an early wake-up";
}

// A fork while a thread the child does not have holds the feed's lock (a
// feeding caught halfway): in the child the lock is free and the readings
// start again from nothing, as a new feed's; the parent's are untouched.
TEST(LoudnessMeterFeedThreads, AForkedChildFindsTheFeedFreeAndItsReadingsStartedAgain)
{
    LoudnessMeterFeed feed(2);
    feed.Restart(48000);
    std::mt19937 rng(5);
    for (int n = 0; n < 40; ++n) {
        PushedBlock block(2, 512);
        block.Fill(rng, 0.5);
        block.Push(feed);
    }
    const LoudnessMeterFeed::Readings before = feed.Measure();
    ASSERT_GT(before.truePeak, 0.0);

    std::mutex& lock = feed.FeederLock();
    std::atomic<bool> held{false}, release{false};
    std::thread feeder([&] {
        std::lock_guard hold(lock);
        held.store(true);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto outcome = tavrel::test::RunForked(
        [&] {
            LoudnessMeterFeed fresh(2, false);
            fresh.Restart(48000);
            const LoudnessMeterFeed::Readings got = feed.Measure(), expected = fresh.Measure();
            _exit(std::memcmp(&got, &expected, sizeof got) == 0 ? 0 : 10);
        },
        std::chrono::milliseconds(5000));
    release.store(true);
    feeder.join();
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
    const LoudnessMeterFeed::Readings after = feed.Measure();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}
