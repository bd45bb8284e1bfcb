#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

static ScopedConfigHome configHome;

namespace {

// One thread processes blocks while another does everything the main thread
// and the idle timer may do meanwhile. Run under ThreadSanitizer, which fails
// the test on any data race; the audio must stay finite throughout.
TEST(PluginStress, MainThreadChangesEverythingWhileAudioRuns)
{
    auto plugin = MakeRunningPlugin(48000, 256, 2);
    TavrelBorvikRv3Probe probe(*plugin);
    tavrel::framework::ByteChunk saved;
    plugin->WriteStateChunk(saved);

    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        AudioBuffer buffer(2, 256);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> dist(-1.5, 1.5);
        while (!stop.load()) {
            for (auto& ch : buffer.data)
                for (auto& x : ch)
                    x = dist(rng);
            plugin->ProcessBlock(buffer.Pointers(), buffer.Pointers(), 256);
            for (const auto& ch : buffer.data)
                for (double x : ch)
                    if (!std::isfinite(x))
                        finite.store(false);
            blocks.fetch_add(1);
        }
    });

    std::mt19937 rng(2);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double sink = 0.0;
    for (int round = 0; round < 400; ++round) {
        for (int i = 0; i < kNumParams; ++i)
            plugin->SendParameterValueFromUI(i, unit(rng));
        if (round % 25 == 0)
            plugin->ReadStateChunk(saved, 0);
        if (round % 10 == 0) {
            probe.IntegratedMeter().Reset();
            probe.RangeMeter().Reset();
            probe.TruePeakMeter().Reset();
        }
        plugin->HandleIdle();
        sink += probe.IntegratedMeter().Measure() + probe.RangeMeter().Measure() + probe.TruePeakMeter().Measure();
        sink += probe.GetClipper().GetReductionDb() + probe.GetClipper().GetPeakDb();
        sink += probe.CurrentLimiter()->GetReductionDb() + probe.CurrentLimiter()->GetOutputPeakDb();
        sink += probe.MeanLevel() + probe.PeakLevel();
        // Keep the audio thread moving through every change.
        const int target = blocks.load() + 2;
        while (blocks.load() < target && round % 4 == 0)
            std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_GT(blocks.load(), 100);
    (void)sink;
}

} // namespace
