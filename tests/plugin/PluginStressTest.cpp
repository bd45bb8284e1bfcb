#include "PluginTestSupport.h"
#include "tests/dsp/LimiterTestAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <random>
#include <thread>

static ScopedConfigHome configHome;

namespace {

int FactorIndexOfChoice(double choice) { return static_cast<int>(choice); }

// A thread that processes noise blocks until stopped.
class AudioThread {
public:
    AudioThread(TavrelBorvikRv3& plugin, int frames)
        : thread([this, &plugin, frames] {
              AudioBuffer buffer(2, frames);
              std::mt19937 rng(1);
              std::uniform_real_distribution<double> dist(-1.5, 1.5);
              while (!stop.load()) {
                  for (auto& ch : buffer.data)
                      for (auto& x : ch)
                          x = dist(rng);
                  plugin.ProcessBlock(buffer.Pointers(), buffer.Pointers(), frames);
                  for (const auto& ch : buffer.data)
                      for (double x : ch)
                          if (!std::isfinite(x))
                              finite.store(false);
                  blocks.fetch_add(1);
              }
          })
    {
    }
    ~AudioThread() { Stop(); }
    void Stop()
    {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }
    void WaitForBlocks(int count)
    {
        const int target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::yield();
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::atomic<int> blocks{0};

private:
    std::thread thread;
};

// One thread processes blocks while another does everything the main thread
// and the idle timer may do meanwhile. Under ThreadSanitizer any data race
// fails it; in every build the last change of each parameter must be the one
// the processing follows, and the audio must stay finite.
TEST(PluginStress, MainThreadChangesEverythingWhileAudioRuns)
{
    auto plugin = MakeRunningPlugin(48000, 256, 2);
    TavrelBorvikRv3Probe probe(*plugin);
    tavrel::framework::ByteChunk saved;
    plugin->WriteStateChunk(saved);

    AudioThread audio(*plugin, 256);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double sink = 0.0;
    for (int round = 0; round < 150; ++round) {
        for (int i = 0; i < kNumParams; ++i) {
            // An oversampling change rebuilds both stages: one round in ten
            // keeps the test quick under ThreadSanitizer.
            const bool factor =
                i == ToIndex(ParamId::ClipperOversampling) || i == ToIndex(ParamId::LimiterOversampling);
            if (!factor || round % 10 == 0)
                plugin->SendParameterValueFromUI(i, unit(rng));
        }
        if (round % 25 == 0)
            plugin->ReadStateChunk(saved, 0);
        if (round % 10 == 0)
            plugin->ResetLoudness();
        plugin->HandleIdle();
        sink += probe.Integrated() + probe.Range() + probe.TruePeak();
        sink += probe.ClipperReductionDb() + probe.ClipperPeakDb() + probe.LimiterReductionDb() + probe.LimiterPeakDb();
        sink += probe.MeanLevel() + probe.PeakLevel();
        if (round % 4 == 0)
            audio.WaitForBlocks(2); // keep the audio thread moving through every change
    }
    // The last changes, made while blocks still run.
    plugin->SendParameterValueFromUI(ToIndex(ParamId::AutoRelease), 0.0);
    plugin->SendParameterValueFromUI(ToIndex(ParamId::SyncReleaseToTempo), 0.0);
    for (int i = 0; i < kNumParams; ++i)
        if (i != ToIndex(ParamId::AutoRelease) && i != ToIndex(ParamId::SyncReleaseToTempo))
            plugin->SendParameterValueFromUI(i, unit(rng));
    audio.Stop();
    EXPECT_TRUE(audio.finite.load());
    EXPECT_GT(audio.blocks.load(), 100);
    (void)sink;

    AudioBuffer block(2, 256);
    plugin->ProcessBlock(block.Pointers(), block.Pointers(), 256);
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(probe.RawCachedValue(i), plugin->GetParam(i)->Value()) << "index " << i;
    const auto value = [&](ParamId id) { return plugin->GetParam(ToIndex(id))->Value(); };
    EXPECT_EQ(probe.ClipperOversamplerIndex(), FactorIndexOfChoice(value(ParamId::ClipperOversampling)));
    EXPECT_EQ(probe.LimiterOversamplerIndex(), FactorIndexOfChoice(value(ParamId::LimiterOversampling)));
    EXPECT_EQ(probe.CurrentLimiter(), probe.GetLimiter(static_cast<LimiterKind>(value(ParamId::LimiterType))));
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(LimiterTestAccess::ReleaseMs(*probe.GetLimiter(static_cast<LimiterKind>(k))),
                  value(ParamId::LimiterRelease));

    // A reset made after the last block shows at once.
    plugin->ResetLoudness();
    EXPECT_EQ(probe.TruePeak(), 0.0);
    EXPECT_EQ(probe.Integrated(), -INFINITY);
}

// The idle timer moves the release time while automatic release is on. A
// restore that switches it off must leave exactly the release its state
// holds, however the timer's runs fall against the restore.
TEST(PluginStress, IdleWorkNeverOverwritesARestoredState)
{
    auto plugin = MakeRunningPlugin(48000, 256, 2);
    const auto release = [&] { return plugin->GetParam(ToIndex(ParamId::LimiterRelease))->Value(); };
    tavrel::framework::ByteChunk automatic, manual;
    SetParam(*plugin, ParamId::AutoRelease, 1);
    SetParam(*plugin, ParamId::LimiterRelease, 400);
    plugin->WriteStateChunk(automatic);
    SetParam(*plugin, ParamId::AutoRelease, 0);
    SetParam(*plugin, ParamId::LimiterRelease, 123);
    plugin->WriteStateChunk(manual);

    plugin->StartIdleTimer();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pause(0, 3000);
    for (int round = 0; round < 60; ++round) {
        plugin->ReadStateChunk(automatic, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
        plugin->ReadStateChunk(manual, 0);
        ASSERT_EQ(release(), 123.0) << "round " << round;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(120)); // two more idle runs
    EXPECT_EQ(release(), 123.0);
    plugin->StopIdleTimer();
}

// An oversampling change that arrives while the audio thread applies the
// previous one must not be lost: the last factor chosen is the one in use.
TEST(PluginStress, OversamplingChangeDuringItsApplicationIsKept)
{
    auto plugin = MakeRunningPlugin(48000, 2048, 2);
    TavrelBorvikRv3Probe probe(*plugin);
    std::mt19937 rng(3);
    int lost = 0;
    for (int trial = 0; trial < 12; ++trial) {
        AudioThread audio(*plugin, 64);
        double last = 0.0;
        for (int change = 0; change < 12; ++change) {
            last = static_cast<double>(rng() % 5);
            SetParam(*plugin, ParamId::ClipperOversampling, last);
            SetParam(*plugin, ParamId::LimiterOversampling, 4.0 - last);
            if (change % 6 == 0)
                audio.WaitForBlocks(1);
        }
        audio.Stop();
        AudioBuffer block(2, 64);
        plugin->ProcessBlock(block.Pointers(), block.Pointers(), 64);
        lost += probe.ClipperOversamplerIndex() != static_cast<int>(last);
        lost += probe.LimiterOversamplerIndex() != static_cast<int>(4.0 - last);
    }
    EXPECT_EQ(lost, 0);
}

// Runs one block on a thread of its own; true if it completed within a
// generous bound while the caller holds a lock.
bool BlockCompletesWhileLocked(TavrelBorvikRv3& plugin, AudioBuffer& audio, std::mutex& held)
{
    std::unique_lock lock(held);
    auto done = std::async(std::launch::async,
                           [&] { plugin.ProcessBlock(audio.Pointers(), audio.Pointers(), audio.Frames()); });
    const bool completed = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    lock.unlock();
    done.wait();
    return completed;
}

// The audio thread never waits for a lock that the main thread may hold for
// long: the plug-in's (held while the preferences file is written) and the
// loudness feed's (held while the meters are fed and read).
TEST(PluginStress, BlocksCompleteWhileMainThreadLocksAreHeld)
{
    auto plugin = MakeRunningPlugin(48000, 256, 2);
    TavrelBorvikRv3Probe probe(*plugin);
    AudioBuffer stereo(2, 256);
    stereo.Fill(0.5);
    plugin->ProcessBlock(stereo.Pointers(), stereo.Pointers(), 256);

    plugin->SetBlockSize(128); // a new block size
    AudioBuffer small(2, 128);
    small.Fill(0.5);
    EXPECT_TRUE(BlockCompletesWhileLocked(*plugin, small, probe.PluginMutex()));
    EXPECT_EQ(probe.BlockSize(), 128);

    plugin->SetInputChannelsConnected(1); // a new channel count
    AudioBuffer mono(1, 128);
    mono.Fill(0.25);
    EXPECT_TRUE(BlockCompletesWhileLocked(*plugin, mono, probe.Loudness().FeederLock()));
    EXPECT_EQ(probe.ChannelCount(), 1);
    // The meters restarted for one channel with that block: the earlier
    // stereo blocks (0.5) and the mono one (0.25) leave a reading between.
    EXPECT_GT(probe.TruePeak(), 0.25);
    EXPECT_LT(probe.TruePeak(), 0.6);
}

} // namespace
