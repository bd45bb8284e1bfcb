#include "dsp/DspTypes.h"
#include "dsp/LimiterAlgorithms.h"
#include "tools/bench/BenchSignals.h"

#include <ebur128.h>

#include <chrono>
#include <cstring>
#include <memory>

using namespace tavrel::bench;

namespace {

std::unique_ptr<Limiter> MakeLimiter(LimiterKind kind)
{
    switch (kind) {
    case LimiterKind::Simple: return std::make_unique<SimpleLimiter>();
    case LimiterKind::TwoStageRelease: return std::make_unique<TwoStageReleaseLimiter>();
    case LimiterKind::ThreeStageRelease: return std::make_unique<ThreeStageReleaseLimiter>();
    case LimiterKind::Transparent: return std::make_unique<TransparentLimiter>();
    case LimiterKind::Analog: return std::make_unique<AnalogLimiter>();
    }
    return nullptr;
}

} // namespace

// The libebur128 work Limiter::Process must do per frame: add one frame, then
// ask the previous frame's true peak of every channel. The floor to beat.
static void BM_TruePeakFloor(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    ebur128_state* st = ebur128_init(kChannels, static_cast<unsigned long>(rate),
                                     EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    std::vector<double> source(static_cast<std::size_t>(rate) / 4);
    FillLoud(source, rate);
    std::size_t offset = 0;
    for (auto _ : state) {
        double peak = 0.0;
        for (int i = 0; i < kBlock; ++i) {
            const double frame[kChannels] = {source[offset + i], -source[offset + i]};
            ebur128_add_frames_double(st, frame, 1);
            for (unsigned k = 0; k < kChannels; ++k) {
                double v = 0.0;
                ebur128_prev_true_peak(st, k, &v);
                peak = std::max(v, peak);
            }
        }
        offset = offset + 2 * kBlock > source.size() ? 0 : offset + kBlock;
        benchmark::DoNotOptimize(peak);
    }
    SetFrames(state);
    ebur128_destroy(&st);
}
BENCHMARK(BM_TruePeakFloor)->ArgNames({"rate"})->Arg(48000)->Arg(768000);

// Args: algorithm (LimiterKind), lookahead (0/1), rate. Sustained limiting.
static void BM_LimiterProcess(benchmark::State& state)
{
    const auto kind = static_cast<LimiterKind>(state.range(0));
    const bool lookahead = state.range(1) != 0;
    const int rate = static_cast<int>(state.range(2));
    auto limiter = MakeLimiter(kind);
    limiter->SetSampleRate(rate);
    limiter->SetChannels(kChannels);
    limiter->SetRelease(100.0);
    limiter->SetThreshold(-1.0);
    limiter->SetLookahead(lookahead);

    std::vector<double> source(static_cast<std::size_t>(rate) / 4);
    FillLoud(source, rate);
    StereoBlock block;
    std::size_t offset = 0;
    for (auto _ : state) {
        std::memcpy(block.left.data(), source.data() + offset, kBlock * sizeof(double));
        for (int i = 0; i < kBlock; ++i)
            block.right[i] = -source[offset + i];
        offset = offset + 2 * kBlock > source.size() ? 0 : offset + kBlock;
        limiter->Process(block.ptrs, kBlock);
        benchmark::DoNotOptimize(block.left.data());
    }
    SetFrames(state);
}
BENCHMARK(BM_LimiterProcess)
    ->ArgNames({"algorithm", "lookahead", "rate"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {48000, 768000}});

// The ratio to the floor, measured block by block in alternation so that a
// busy machine slows both sides alike. Args as BM_LimiterProcess, plus the
// signal: 0 the steady square, 1 random peaks above the ceiling.
static void BM_LimiterOverFloor(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto kind = static_cast<LimiterKind>(state.range(0));
    const bool lookahead = state.range(1) != 0;
    const int rate = static_cast<int>(state.range(2));
    const bool noise = state.range(3) != 0;
    auto limiter = MakeLimiter(kind);
    limiter->SetSampleRate(rate);
    limiter->SetChannels(kChannels);
    limiter->SetRelease(100.0);
    limiter->SetThreshold(-1.0);
    limiter->SetLookahead(lookahead);
    ebur128_state* st = ebur128_init(kChannels, static_cast<unsigned long>(rate),
                                     EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);

    std::vector<double> source(static_cast<std::size_t>(rate) / 4);
    if (noise)
        FillLoudNoise(source);
    else
        FillLoud(source, rate);
    StereoBlock block;
    std::size_t offset = 0;
    double limiterSeconds = 0.0;
    double floorSeconds = 0.0;
    for (auto _ : state) {
        std::memcpy(block.left.data(), source.data() + offset, kBlock * sizeof(double));
        for (int i = 0; i < kBlock; ++i)
            block.right[i] = -source[offset + i];

        const auto t0 = Clock::now();
        limiter->Process(block.ptrs, kBlock);
        const auto t1 = Clock::now();
        double peak = 0.0;
        for (int i = 0; i < kBlock; ++i) {
            const double frame[kChannels] = {source[offset + i], -source[offset + i]};
            ebur128_add_frames_double(st, frame, 1);
            for (unsigned k = 0; k < kChannels; ++k) {
                double v = 0.0;
                ebur128_prev_true_peak(st, k, &v);
                peak = std::max(v, peak);
            }
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(peak);
        benchmark::DoNotOptimize(block.left.data());

        limiterSeconds += std::chrono::duration<double>(t1 - t0).count();
        floorSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        offset = offset + 2 * kBlock > source.size() ? 0 : offset + kBlock;
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.counters["limiter_ns"] = limiterSeconds / frames * 1e9;
    state.counters["floor_ns"] = floorSeconds / frames * 1e9;
    state.counters["over_floor"] = limiterSeconds / floorSeconds;
    ebur128_destroy(&st);
}
BENCHMARK(BM_LimiterOverFloor)
    ->ArgNames({"algorithm", "lookahead", "rate", "noise"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {48000, 768000}, {0, 1}})
    ->UseManualTime();
