#include "dsp/Clipper.h"
#include "tools/bench/BenchSignals.h"

#include <cstring>

using namespace tavrel::bench;

// Args: curve, emphasis (0/1), rate.
static void BM_ClipperProcess(benchmark::State& state)
{
    const int curve = static_cast<int>(state.range(0));
    const bool emphasis = state.range(1) != 0;
    const int rate = static_cast<int>(state.range(2));
    Clipper clipper;
    clipper.SetSampleRate(rate);
    clipper.SetChannels(kChannels);
    clipper.SetCurve(curve);
    clipper.SetEmphasis(emphasis);
    clipper.SetGain(6.0);

    std::vector<double> source(static_cast<std::size_t>(kBlock) * 64);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = 0.9 * std::sin(0.01 * static_cast<double>(i)) + 0.05 * std::sin(1.3 * static_cast<double>(i));
    StereoBlock block;
    std::size_t offset = 0;
    for (auto _ : state) {
        std::memcpy(block.left.data(), source.data() + offset, kBlock * sizeof(double));
        std::memcpy(block.right.data(), source.data() + offset, kBlock * sizeof(double));
        offset = (offset + kBlock) % source.size();
        clipper.Process(block.ptrs, kBlock);
        benchmark::DoNotOptimize(block.left.data());
    }
    SetFrames(state);
}
BENCHMARK(BM_ClipperProcess)
    ->ArgNames({"curve", "emphasis", "rate"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {48000, 768000}});
