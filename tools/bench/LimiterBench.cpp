#include "dsp/DspTypes.h"
#include "dsp/LimiterAlgorithms.h"
#include "dsp/TruePeakDetector.h"
#include "tools/bench/BenchSignals.h"

#include <ebur128.h>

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

// The true peak of one stereo frame, as the limiter reads it every frame:
// libebur128 fed one frame at a time (how the limiter once read it, with its
// K-weighting and per-call work besides) beside our detector, which gives
// the same reading bit for bit. Rates: 4x and 2x interpolation, and 16x
// oversampling at 48 kHz, where only the sample peak counts.
static void BM_TruePeakLibebur128(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    ebur128_state* st =
        ebur128_init(kChannels, static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    std::vector<double> source(static_cast<std::size_t>(rate) / 4);
    FillLoudNoise(source);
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
BENCHMARK(BM_TruePeakLibebur128)->ArgNames({"rate"})->Arg(48000)->Arg(96000)->Arg(768000);

static void BM_TruePeakDetector(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    TruePeakDetector detector;
    detector.Prepare(rate, kChannels);
    std::vector<double> source(static_cast<std::size_t>(rate) / 4);
    FillLoudNoise(source);
    std::size_t offset = 0;
    for (auto _ : state) {
        double peak = 0.0;
        for (int i = 0; i < kBlock; ++i) {
            const double frame[kChannels] = {source[offset + i], -source[offset + i]};
            peak = std::max(detector.Frame(frame), peak);
        }
        offset = offset + 2 * kBlock > source.size() ? 0 : offset + kBlock;
        benchmark::DoNotOptimize(peak);
    }
    SetFrames(state);
}
BENCHMARK(BM_TruePeakDetector)->ArgNames({"rate"})->Arg(48000)->Arg(96000)->Arg(768000);

// Args: algorithm (LimiterKind), lookahead (0/1), rate. Sustained limiting.
// The worst case a user meets is lookahead on at 16x oversampling: 705.6 or
// 768 kHz for 44.1 or 48 kHz hosts, 3.072 MHz for a 192 kHz host.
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
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {48000, 768000}})
    ->Args({3, 1, 3072000})
    ->Args({4, 1, 3072000});
