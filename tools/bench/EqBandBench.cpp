#include "macos/eqBand.h"
#include "tools/bench/BenchSignals.h"

using namespace tavrel::bench;

namespace {

// Per-sample cost: every channel's samples count.
void SetSamples(benchmark::State& state)
{
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * kChannels,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// Baseline: one fixed biquad section per channel in a bare direct form II
// loop, the least a band of type 0 can cost.
static void BM_BareBiquad(benchmark::State& state)
{
    const double b0 = 0.0055, b1 = 0.011, b2 = 0.0055, a1 = -1.78, a2 = 0.80;
    double w[kChannels][2] = {};
    StereoBlock block;
    for (auto _ : state) {
        for (int ch = 0; ch < kChannels; ++ch) {
            double* x = block.ptrs[ch];
            double w1 = w[ch][0], w2 = w[ch][1];
            for (int n = 0; n < kBlock; ++n) {
                const double v = (n % 64 == 0 ? 0.5 : 0.0) + x[n] * 0.5 - a1 * w1 - a2 * w2;
                x[n] = b0 * v + b1 * w1 + b2 * w2;
                w2 = w1;
                w1 = v;
            }
            w[ch][0] = w1;
            w[ch][1] = w2;
        }
        benchmark::DoNotOptimize(block.left.data());
    }
    SetSamples(state);
}
BENCHMARK(BM_BareBiquad);

// Args: band type, dynamic (0/1). Two channels, 512-frame blocks at 48 kHz
// of program-like material; in dynamic mode every block redesigns the band
// from its envelope, so the cost includes the glide's redesigns.
static void BM_EqBandProcess(benchmark::State& state)
{
    eqBand band;
    band.setSampleRate(48000);
    band.setType(static_cast<int>(state.range(0)));
    band.setFrequency(1200);
    band.setQ(2.5);
    band.setGain(6.0);
    band.setDynamic(state.range(1) != 0);
    band.setEnabled(true);

    std::vector<double> source(static_cast<std::size_t>(kBlock) * 64);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] =
            0.5 * std::sin(0.01 * static_cast<double>(i)) * (0.6 + 0.4 * std::sin(0.0003 * static_cast<double>(i))) +
            0.05 * std::sin(1.3 * static_cast<double>(i));
    RunOnStereoSlices(state, source, [&](double** channels, int frames) { band.process(channels, frames); });
    SetSamples(state);
}
BENCHMARK(BM_EqBandProcess)
    ->ArgNames({"type", "dynamic"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 14, 1), {0, 1}});
