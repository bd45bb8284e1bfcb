#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tavrel::bench {

constexpr int kBlock = 512;
constexpr int kChannels = 2;

// Stereo block buffers with the pointer array the processors take.
struct StereoBlock {
    std::vector<double> left = std::vector<double>(kBlock);
    std::vector<double> right = std::vector<double>(kBlock);
    double* ptrs[kChannels] = {left.data(), right.data()};
};

// A 100 Hz square wave of +-1.5: every frame lies above any ceiling below
// 0 dBFS, so a limiter reduces gain on every frame (sustained limiting).
inline void FillLoud(std::vector<double>& source, int rate)
{
    const int half = std::max(1, rate / 200);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = (static_cast<int>(i) / half) % 2 == 0 ? 1.5 : -1.5;
}

// Every frame above the ceiling with a new random peak (1.2 to 2.0, random
// sign): the gain computer runs far more often than on the steady square.
inline void FillLoudNoise(std::vector<double>& source)
{
    unsigned seed = 12345;
    for (auto& x : source) {
        seed = seed * 1664525u + 1013904223u;
        const double u = static_cast<double>(seed >> 8) / 16777216.0;
        x = (seed & 1u ? 1.0 : -1.0) * (1.2 + 0.8 * u);
    }
}

// Runs process(channel pointers, frames) once per iteration on consecutive
// kBlock-frame slices of source, copied to both channels first.
template <typename Process>
void RunOnStereoSlices(benchmark::State& state, const std::vector<double>& source, Process process)
{
    StereoBlock block;
    std::size_t offset = 0;
    for (auto _ : state) {
        std::memcpy(block.left.data(), source.data() + offset, kBlock * sizeof(double));
        std::memcpy(block.right.data(), source.data() + offset, kBlock * sizeof(double));
        offset = (offset + kBlock) % source.size();
        process(block.ptrs, kBlock);
        benchmark::DoNotOptimize(block.left.data());
    }
}

// Per-frame cost: reported as items (frames) per second.
inline void SetFrames(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace tavrel::bench
