/*
 * Gives the plug-in tests access to internals and common set-up. A probe holds a reference to a
 * plug-in and reads its private state: cached parameter values, oversampling factors and their
 * change flags, level and release trackers, meter readings in dB, the loudness feed, and its
 * mutex. MakeRunningPlugin repeats a host's set-up order, and SetParam applies a plain value the
 * way a host change is applied. AudioBuffer holds per-channel sample vectors plus a pointer array,
 * so the same pointers serve as both input and output for in-place processing.
 */
#pragma once

#include "plugin/TavrelBorvikRv3.h"
#include "support/ScopedConfigHome.h"
#include "tests/dsp/ProcessingChainProbe.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Test access to the plug-in's internals.
class TavrelBorvikRv3Probe {
public:
    // Keeps only a reference, so the probe must not outlive the plug-in.
    explicit TavrelBorvikRv3Probe(TavrelBorvikRv3& p) : plugin(p) {}

    const ProcessingChain& Chain() const { return plugin.chain; }
    const Limiter* CurrentLimiter() const { return &plugin.chain.GetCurrentLimiter(); }
    const Limiter* GetLimiter(LimiterKind kind) const { return &plugin.chain.GetLimiter(kind); }
    // Reads the atomic copy that processing uses, which can differ from the parameter's Value()
    // until a block has run.
    double RawCachedValue(int i) { return plugin.paramValues[i].load(); }
    int ChannelCount() const { return plugin.chain.GetChannelCount(); }
    int BlockSize() const { return plugin.chain.GetBlockSize(); }
    int SampleRate() const { return plugin.chain.GetSampleRate(); }
    int ClipperFactor() const { return plugin.clipperFactor.load(); }
    int LimiterFactor() const { return plugin.limiterFactor.load(); }
    bool ClipperFactorChanged() const { return plugin.clipperFactorChanged.load(); }
    bool LimiterFactorChanged() const { return plugin.limiterFactorChanged.load(); }
    double MeanLevel() const { return plugin.meanLevel.load(); }
    double PeakLevel() const { return plugin.peakLevel.load(); }
    double ReleaseHigh() const { return plugin.releaseHigh; }
    double ReleaseLow() const { return plugin.releaseLow; }
    double ReleaseRunningMax() const { return plugin.releaseRunningMax.load(); }
    double ReleaseRunningMin() const { return plugin.releaseRunningMin.load(); }
    void SetReleaseRunning(double lo, double hi)
    {
        plugin.releaseRunningMin.store(lo);
        plugin.releaseRunningMax.store(hi);
    }
    const std::vector<std::vector<double>>& ClipperReference() const
    {
        return ProcessingChainProbe(plugin.chain).ClipperReference();
    }
    const std::vector<std::vector<double>>& LimiterReference() const
    {
        return ProcessingChainProbe(plugin.chain).LimiterReference();
    }
    LoudnessMeterFeed& Loudness() { return plugin.loudness; }
    double Integrated() { return plugin.loudness.Measure().integrated; }
    double Range() { return plugin.loudness.Measure().range; }
    double TruePeak() { return plugin.loudness.Measure().truePeak; }
    std::mutex& PluginMutex() { return plugin.mutex; }
    // The stored linear ratios and peaks are turned into dB on each call.
    double ClipperReductionDb() const { return tavrel::dsp::LinearToDb(plugin.clipperMinRatio.load()); }
    double ClipperPeakDb() const { return tavrel::dsp::LinearToDb(plugin.clipperInputPeak.load()); }
    double LimiterReductionDb() const { return tavrel::dsp::LinearToDb(plugin.limiterMinGain.load()); }
    double LimiterPeakDb() const { return tavrel::dsp::LinearToDb(plugin.limiterOutputPeak.load()); }
    int ClipperOversamplerIndex() const { return ProcessingChainProbe(plugin.chain).ClipperOversamplerIndex(); }
    int LimiterOversamplerIndex() const { return ProcessingChainProbe(plugin.chain).LimiterOversamplerIndex(); }
    // Runs the queued DSP changes directly, without processing a block.
    void ApplyQueuedChanges() { plugin.ApplyQueuedDspChanges(); }

private:
    TavrelBorvikRv3& plugin;
};

// A plug-in as a host sets it up: constructed, parameters applied in index
// order, processing set up at rate and block size.
inline std::unique_ptr<TavrelBorvikRv3> MakeRunningPlugin(double rate = 48000.0, int blockSize = 512, int channels = 2)
{
    auto plugin = std::make_unique<TavrelBorvikRv3>(tavrel::framework::InstanceInfo{});
    // The parameters are applied first, so that ResetProcessing at the end sets up the chain with
    // their factors already in place.
    plugin->OnParamReset();
    plugin->SetSampleRate(rate);
    plugin->SetBlockSize(blockSize);
    plugin->SetInputChannelsConnected(channels);
    plugin->ResetProcessing();
    return plugin;
}

// Non-interleaved audio processed in place, as a host with shared buffers does.
struct AudioBuffer {
    AudioBuffer(int channels, int frames) : data(channels, std::vector<double>(frames, 0.0))
    {
        // The pointers are taken once, after every channel vector exists. They stay valid because
        // the vectors are never resized.
        for (auto& ch : data)
            pointers.push_back(ch.data());
    }
    double** Pointers() { return pointers.data(); }
    // Reads the first channel, so a buffer needs at least one channel.
    int Frames() const { return static_cast<int>(data[0].size()); }
    void Fill(double value)
    {
        for (auto& ch : data)
            std::fill(ch.begin(), ch.end(), value);
    }
    std::vector<std::vector<double>> data;
    std::vector<double*> pointers;
};

inline void SetParam(TavrelBorvikRv3& plugin, ParamId id, double plain)
{
    // Set takes a plain value and constrains it. ApplyParamChange then passes the index on as a
    // host change would.
    plugin.GetParam(ToIndex(id))->Set(plain);
    plugin.ApplyParamChange(ToIndex(id));
}
