/*
 * Times the clipper per frame at 6 dB gain, on stereo 512-frame slices of a slow sine near full
 * scale with a faint fast one added.
 */
#include "dsp/Clipper.h"
#include "tools/bench/BenchSignals.h"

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

    // The signal is 64 blocks long, so the slices wrap back to its start after 64 iterations.
    std::vector<double> source(static_cast<std::size_t>(kBlock) * 64);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = 0.9 * std::sin(0.01 * static_cast<double>(i)) + 0.05 * std::sin(1.3 * static_cast<double>(i));
    RunOnStereoSlices(state, source, [&](double** channels, int frames) { clipper.Process(channels, frames); });
    SetFrames(state);
}
// Every combination runs: 5 curves, emphasis off and on, and two rates make 20 cases.
BENCHMARK(BM_ClipperProcess)
    ->ArgNames({"curve", "emphasis", "rate"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {48000, 768000}});
