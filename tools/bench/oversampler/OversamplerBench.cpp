// Cost of the framework oversampler per host frame: stereo, 512-frame blocks,
// in place, with a callback that copies its inputs to its outputs. Factor
// index 0 (no oversampling) is the baseline: the callback alone.
#include "platform/framework/Oversampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using tavrel::framework::Oversampler;

void BM_OversamplerRoundTrip(benchmark::State& state)
{
    constexpr int kFrames = 512;
    constexpr int kChannels = 2;
    Oversampler oversampler(static_cast<int>(state.range(0)), kChannels, kChannels);

    std::vector<std::vector<double>> io(kChannels, std::vector<double>(kFrames));
    for (int ch = 0; ch < kChannels; ++ch)
        for (int i = 0; i < kFrames; ++i)
            io[ch][i] = 0.5 * std::sin(0.01 * (i + 1) * (ch + 1));
    double* pointers[kChannels] = {io[0].data(), io[1].data()};

    auto identity = [](double** in, double** out, int frames) {
        for (int ch = 0; ch < kChannels; ++ch)
            for (int i = 0; i < frames; ++i)
                out[ch][i] = in[ch][i];
    };

    for (auto _ : state) {
        oversampler.ProcessBlock(pointers, pointers, kFrames, kChannels, kChannels, identity);
        benchmark::DoNotOptimize(io[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("factor " + std::to_string(oversampler.GetFactor()));
}

BENCHMARK(BM_OversamplerRoundTrip)->DenseRange(0, Oversampler::kMaxFactorIndex);

} // namespace
