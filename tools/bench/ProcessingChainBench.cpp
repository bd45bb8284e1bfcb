// The audio path alone: the processing chain, stereo, 48 kHz, 512-frame
// blocks of a loud signal (the limiter is reducing all the time), with no
// plug-in around it and no meter tap. tavrel_bench_plugin measures the same
// settings through the plug-in, with its loudness worker.

#include "dsp/ProcessingChain.h"
#include "tools/bench/BenchSignals.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tavrel::bench;

namespace {

constexpr int kRate = 48000;

struct Setting {
    bool lookahead;
    int factor; // both stages
    ClipCurve curve;
};

void ProcessingChainBench(benchmark::State& state, Setting setting)
{
    ProcessingChain chain;
    chain.SetClipperGain(6);
    chain.SetLimiterGain(6);
    chain.SetClipperCurve(static_cast<int>(setting.curve));
    chain.SetLimiterRelease(500);
    chain.SetLimiterLookahead(setting.lookahead);
    chain.SetClipperOversampling(setting.factor);
    chain.SetLimiterOversampling(setting.factor);
    chain.Prepare(kRate, kBlock);

    // One second of signal, copied in block by block (the copy is a small part
    // of the cost; a timer pause would be larger).
    std::vector<double> sourceL(kRate), sourceR(kRate);
    for (int i = 0; i < kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        sourceL[i] = 0.8 * std::sin(2 * M_PI * 110 * t) + 0.3 * std::sin(2 * M_PI * 3300 * t);
        sourceR[i] = 0.8 * std::sin(2 * M_PI * 165 * t) + 0.3 * std::sin(2 * M_PI * 2900 * t);
    }
    StereoBlock block;
    int position = 0;
    auto fill = [&] {
        if (position + kBlock > kRate)
            position = 0;
        std::copy_n(sourceL.begin() + position, kBlock, block.left.begin());
        std::copy_n(sourceR.begin() + position, kBlock, block.right.begin());
        position += kBlock;
    };
    for (int warm = 0; warm < 20; ++warm) {
        fill();
        chain.Process(block.ptrs, block.ptrs, kBlock, kChannels);
    }
    for (auto _ : state) {
        fill();
        chain.Process(block.ptrs, block.ptrs, kBlock, kChannels);
        benchmark::DoNotOptimize(block.left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK_CAPTURE(ProcessingChainBench, defaults, Setting{false, 1, ClipCurve::SoftA})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProcessingChainBench, lookahead, Setting{true, 1, ClipCurve::SoftA})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProcessingChainBench, os4x_both, Setting{false, 4, ClipCurve::SoftA})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProcessingChainBench, os8x_both, Setting{false, 8, ClipCurve::SoftA})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProcessingChainBench, os16x_both_lookahead, Setting{true, 16, ClipCurve::SoftA})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProcessingChainBench, tape_emphasis, Setting{false, 1, ClipCurve::Tape})
    ->Unit(benchmark::kMicrosecond);
