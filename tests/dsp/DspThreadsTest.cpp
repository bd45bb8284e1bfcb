#include "dsp/Clipper.h"
#include "dsp/LimiterAlgorithms.h"
#include "dsp/LoudnessMeters.h"
#include "tests/dsp/Block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using tavrel::test::Block;

namespace {

// Opens a meter's mutex so that a test thread can hold it as a reader or a
// reset would.
struct HeldMeter : AutoGainLUFSIntegrated {
    HeldMeter()
    {
        channelCount = 2;
        sampleRate = 48000;
        Init(48000);
    }
    using AutoGainLUFSIntegrated::mutex;
};

// Holds the mutex on a second thread until released.
class LockHolder {
public:
    explicit LockHolder(std::mutex& m)
        : thread([this, &m] {
              std::lock_guard lock(m);
              locked = true;
              while (!release)
                  std::this_thread::yield();
          })
    {
        while (!locked)
            std::this_thread::yield();
    }
    ~LockHolder()
    {
        release = true;
        thread.join();
    }

private:
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread thread;
};

// Seeded noise at a fixed level in 512-frame stereo blocks.
void FeedNoise(AutoGainBase& meter, double level, double seconds, unsigned seed)
{
    Block block(2, 512);
    for (long left = static_cast<long>(seconds * 48000); left > 0; left -= 512) {
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 2; ++c) {
                seed = seed * 1664525u + 1013904223u;
                block.data[c][i] = level * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
            }
        meter.Process(block.Ptr(), static_cast<int>(std::min<long>(left, 512)));
    }
}

} // namespace

TEST(DspThreads, BusyMeterMutexNeitherBlocksNorLosesFrames)
{
    HeldMeter held;
    HeldMeter free;
    {
        // Half a second while a reader holds the lock: staged, not fed, and
        // Process returns without waiting.
        LockHolder reader(held.mutex);
        FeedNoise(held, 0.3, 0.5, 1);
    }
    FeedNoise(free, 0.3, 0.5, 1);
    // The next blocks feed the staged frames first, in order.
    FeedNoise(held, 0.1, 3.0, 2);
    FeedNoise(free, 0.1, 3.0, 2);
    EXPECT_EQ(held.Measure(), free.Measure());
    EXPECT_GT(held.Measure(), -70.0);
}

TEST(DspThreads, FramesStagedBeforeAResetAreDropped)
{
    HeldMeter held;
    HeldMeter reference;
    {
        LockHolder reader(held.mutex);
        FeedNoise(held, 0.9, 2.0, 3); // overflows the one-second backlog too
    }
    held.Reset();
    FeedNoise(held, 0.05, 3.0, 4);
    FeedNoise(reference, 0.05, 3.0, 4);
    EXPECT_EQ(held.Measure(), reference.Measure());
}

// One audio thread runs a clipper, a limiter and the three meters block after
// block, its settings changed on the audio thread as the plug-in does; a main
// thread reads every meter, measures and resets meanwhile. Run under
// ThreadSanitizer: no data race, no waiting on the audio side, finite output.
TEST(DspThreads, MetersReadAndResetWhileProcessing)
{
    Clipper clipper;
    clipper.SetSampleRate(48000);
    clipper.SetChannels(2);
    TransparentLimiter limiter;
    limiter.SetSampleRate(48000);
    limiter.SetChannels(2);
    limiter.SetRelease(50.0);
    limiter.SetLookahead(true);

    AutoGainLUFSIntegrated integrated;
    AutoGainLUFSRange range;
    AutoGainLUFSTruePeak truePeak;
    AutoGainBase* meters[] = {&integrated, &range, &truePeak};
    for (auto* m : meters) {
        m->channelCount = 2;
        m->sampleRate = 48000;
        m->Init(48000);
        m->Reset();
    }

    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> uni(-1.0, 1.0);
        Block block(2, 256);
        for (int n = 0; n < 1500; ++n) {
            for (int i = 0; i < 256; ++i) {
                block.data[0][i] = 1.5 * uni(rng);
                block.data[1][i] = 0.5 * uni(rng);
            }
            clipper.SetGain(n % 12);
            clipper.SetCurve(n % 5);
            clipper.SetEmphasis(n % 5 == 4);
            clipper.Process(block.Ptr(), 256);
            limiter.SetThreshold(-1.0 - (n % 7));
            limiter.Process(block.Ptr(), 256);
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite(block.data[0][i]) || !std::isfinite(block.data[1][i]))
                    finite = false;
            for (auto* m : meters)
                m->Process(block.Ptr(), 256);
        }
        done = true;
    });

    double sink = 0.0;
    int rounds = 0;
    while (!done) {
        sink += limiter.GetReductionDb() + limiter.GetOutputPeakDb();
        sink += clipper.GetReductionDb() + clipper.GetPeakDb();
        for (auto* m : meters)
            sink += m->Measure();
        if (++rounds % 5 == 0)
            for (auto* m : meters)
                m->Reset();
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(rounds, 0);
    (void)sink;
    EXPECT_TRUE(std::isfinite(truePeak.Measure()));
}
