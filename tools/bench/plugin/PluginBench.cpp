// Real-time factor of the whole plug-in: stereo, 48 kHz, 512-frame
// blocks of a loud signal (the limiter is reducing all the time). The counter
// "realtime" is seconds of audio processed per second of CPU time. The
// loudness meters are fed by a worker thread: "audio_ns" is the audio
// thread's CPU per frame, "worker_ns" the worker's, "total_ns" their sum.

#include "plugin/TavrelBorvikRv3.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

constexpr int kRate = 48000;
constexpr int kBlock = 512;

struct Setting {
    bool lookahead;
    int oversampling; // index 0..4 on both stages
    int clipCurve;
};

void ProcessBlockBench(benchmark::State& state, Setting setting)
{
    setenv("XDG_CONFIG_HOME", "/tmp/tavrel-bench", 1); // keep the user's preferences out of it
    auto plugin = std::make_unique<TavrelBorvikRv3>(tavrel::framework::InstanceInfo{});
    plugin->OnParamReset();
    auto set = [&](ParamId id, double v) {
        plugin->GetParam(ToIndex(id))->Set(v);
        plugin->ApplyParamChange(ToIndex(id));
    };
    set(ParamId::ClipperGain, 6);
    set(ParamId::LimiterGain, 6);
    set(ParamId::ClipperType, setting.clipCurve);
    set(ParamId::LimiterLookahead, setting.lookahead);
    set(ParamId::ClipperOversampling, setting.oversampling);
    set(ParamId::LimiterOversampling, setting.oversampling);
    plugin->SetSampleRate(kRate);
    plugin->SetBlockSize(kBlock);
    plugin->SetInputChannelsConnected(2);
    plugin->ResetProcessing();

    // One second of signal, generated up front and copied in block by block
    // (the copy is a small part of the cost; a timer pause would be larger).
    std::vector<double> sourceL(kRate), sourceR(kRate);
    for (int i = 0; i < kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        sourceL[i] = 0.8 * std::sin(2 * M_PI * 110 * t) + 0.3 * std::sin(2 * M_PI * 3300 * t);
        sourceR[i] = 0.8 * std::sin(2 * M_PI * 165 * t) + 0.3 * std::sin(2 * M_PI * 2900 * t);
    }
    std::vector<double> left(kBlock), right(kBlock);
    double* channels[2] = {left.data(), right.data()};
    int position = 0;
    auto fill = [&] {
        if (position + kBlock > kRate)
            position = 0;
        std::copy_n(sourceL.begin() + position, kBlock, left.begin());
        std::copy_n(sourceR.begin() + position, kBlock, right.begin());
        position += kBlock;
    };
    for (int warm = 0; warm < 20; ++warm) {
        fill();
        plugin->ProcessBlock(channels, channels, kBlock);
    }
    // Let the worker catch up with the warm-up before its clock is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double workerBefore = plugin->LoudnessWorkerCpuSeconds();
    const double audioBefore = ThreadCpuSeconds();
    for (auto _ : state) {
        fill();
        plugin->ProcessBlock(channels, channels, kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    const double audio = ThreadCpuSeconds() - audioBefore;
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the worker drains what is left
    const double worker = plugin->LoudnessWorkerCpuSeconds() - workerBefore;
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.counters["audio_ns"] = audio / frames * 1e9;
    state.counters["worker_ns"] = worker / frames * 1e9;
    state.counters["total_ns"] = (audio + worker) / frames * 1e9;
    state.counters["dropped"] = static_cast<double>(plugin->LoudnessFramesDropped());
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK_CAPTURE(ProcessBlockBench, defaults, Setting{false, 0, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProcessBlockBench, lookahead, Setting{true, 0, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProcessBlockBench, os4x_both, Setting{false, 2, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProcessBlockBench, os8x_both, Setting{false, 3, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProcessBlockBench, os16x_both_lookahead, Setting{true, 4, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProcessBlockBench, tape_emphasis, Setting{false, 0, 4})->Unit(benchmark::kMicrosecond);
