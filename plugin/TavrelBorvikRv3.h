#pragma once

#include "dsp/DspTypes.h"
#include "dsp/ProcessingChain.h"
#include "plugin/LoudnessMeterFeed.h"
#include "platform/framework/ChannelIO.h"
#include "platform/framework/PluginBase.h"
#include "plugin/ParamTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The loudness maximiser as the host sees it: parameters, state, preferences
// and the editor around one ProcessingChain, which does all of the audio.
//
// Threads. The audio thread runs ProcessBlock and with it the chain; the main
// thread runs construction, state, the editor and page commands; the idle
// hook runs on the framework's timer. ApplyParamChange runs on any of them.
// It updates the value cache at once (atomics) but never touches the chain:
// it queues the change, and ProcessBlock applies queued changes at the start of
// the next block, in the order they were made, and hands the cached switches
// and ceiling to the chain. So the chain is only ever used on the audio thread
// (or at set-up, when no block runs), and the audio thread never waits for
// anyone. Meter read-outs go the other way: the audio thread publishes the
// stage meters and level followers in atomics after each block and copies its
// output into the loudness feed, whose own worker measures it.
class TavrelBorvikRv3 : public tavrel::framework::PluginBase {
public:
    // Channels the chain and the loudness feed are prepared for. Wider than
    // any block the channel I/O lets a format pass, which the check below
    // keeps true.
    static constexpr int kMaxChannels = ProcessingChain::kMaxChannels;
    static_assert(tavrel::framework::MaxBusChannels(kChannelIO) <= kMaxChannels,
                  "the channel I/O offers a bus wider than the channels the plug-in prepares");

    explicit TavrelBorvikRv3(const tavrel::framework::InstanceInfo& info);
    ~TavrelBorvikRv3() override;

    // Framework hooks.
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
    void ResetProcessing() override;
    void ApplyParamChange(int paramIdx) override;
    void HandleIdle() override;
    bool WriteStateChunk(tavrel::framework::ByteChunk& chunk) const override;
    int ReadStateChunk(const tavrel::framework::ByteChunk& chunk, int startPos) override;
    // True when the state at startPos, read as ReadStateChunk reads it, names
    // every parameter with its current value (within float resolution).
    bool CompareParamValues(const tavrel::framework::ByteChunk& chunk, int startPos) const override;
    tavrel::framework::IPlugAAXView_Interface* ProvideAaxView() override { return &aaxView; }
    void HandleEditorOpen() override;
    bool HandlePageCommand(int msgTag, int ctrlTag, int dataSize, const void* data) override;
    void HandlePageLoaded() override;
    void DispatchPageMessage(const char* jsonText, std::size_t size) override;
    void PostParamValueToPage(int paramIdx, double value, bool normalized) override;

    // The plug-in information the page shows in its About dialog, as compact JSON.
    std::string PlugInfoMessage() const;

    // Decodes the embedded editor page and loads it into the web view; the
    // framework runs it whenever a web view becomes ready.
    void LoadEditorPage();

    // User-interface mode in the per-user preferences file: 0 auto, 1 light, 2 dark.
    static int LoadPreferences();
    void SavePreferences(int mode);

    // Read-only views for the idle hook, the editor and tests.
    double CachedValue(ParamId id) const { return paramValues[ToIndex(id)].load(std::memory_order_relaxed); }
    int GetDarkMode() const { return darkMode.load(std::memory_order_relaxed); }

    // The loudness texts the idle hook sends: integrated and true peak (in dB)
    // no lower than -120, range no higher than 120, NaN as printf renders it.
    struct LoudnessTexts {
        std::array<char, 32> integrated, range, truePeak;
    };
    static LoudnessTexts FormatLoudness(const LoudnessMeterFeed::Readings& readings);

    // Main thread: the loudness meters start again from the next block.
    void ResetLoudness() { loudness.RequestReset(); }
    // Output frames the loudness meters never saw because their ring was full.
    std::uint64_t LoudnessFramesDropped() const { return loudness.DroppedFrames(); }
    // CPU time the loudness worker has spent, for the benchmarks.
    double LoudnessWorkerCpuSeconds() const { return loudness.WorkerCpuSeconds(); }

private:
    friend class TavrelBorvikRv3Probe; // tests look inside

    // The automatic release stays this far below the top of its estimate,
    // so it never sets the longest release.
    static constexpr double kReleaseOffset = 1.0;

    // Hands the oversampling factors, the switches and the ceiling to the
    // chain before a block, and its read-outs on after it.
    void PushBlockSettings();
    void ReportLatency();
    void PublishStageMeters();

    // Changes of DSP settings queued by ApplyParamChange, applied here.
    void QueueDspChange(int paramIdx);
    void ApplyQueuedDspChanges();
    void ApplyDspChange(int paramIdx);
    void RunAutomaticRelease();
    bool ReleaseInputsChanged();

    // Members, in the order the plug-in's parts share them.
    // The AAX editor wrapper keeps the host's view container here; the object
    // lives as long as the plug-in, so the wrapper may hold its address. Other
    // formats never set it.
    tavrel::framework::IPlugAAXView_Interface aaxView;
    std::atomic<int> clipperFactor{1};
    std::atomic<int> limiterFactor{1};
    int reportedLatency = 0;
    std::atomic<bool> clipperFactorChanged{false};
    std::atomic<bool> limiterFactorChanged{false};
    std::atomic<int> darkMode{0};
    std::mutex mutex; // the preferences file's writers; never the audio thread
    std::array<std::atomic<double>, kNumParams> paramValues{};
    // The audio thread's alone once processing runs.
    ProcessingChain chain;
    std::atomic<double> meanLevel{0.0};
    std::atomic<double> peakLevel{0.0};
    double releaseHigh = 500.0;
    double releaseLow = 1.0;
    std::atomic<double> releaseRunningMax{0.0};
    std::atomic<double> releaseRunningMin{500.0};
    // Changes of "Auto release" and "Limiter Release", and what the idle
    // hook's last automatic release saw (idle thread only).
    std::atomic<std::uint64_t> releaseSettingChanges{0};
    std::uint64_t lastRunMean = 0;
    std::uint64_t lastRunPeak = 0;
    std::uint64_t lastRunSettings = 0;
    bool releaseRunOnce = false;
    // The synced release, computed from the tempo when its change is made.
    std::atomic<double> syncedRelease{500.0};

    // The stage meters as the audio thread last left them, linear, for the
    // idle hook to show in dB: the chain itself is the audio thread's alone.
    std::atomic<double> clipperMinRatio{1.0};
    std::atomic<double> clipperInputPeak{1.0};
    std::atomic<double> limiterMinGain{1.0};
    std::atomic<double> limiterOutputPeak{1.0};

    // Queued DSP changes: per parameter, the sequence number of its latest
    // change (0 = none), so that the audio thread replays them in order.
    std::array<std::atomic<std::uint64_t>, kNumParams> queuedChanges{};
    std::atomic<std::uint64_t> changeSequence{0};

    // Last, so that its worker stops before anything else goes.
    LoudnessMeterFeed loudness{kMaxChannels};
};
