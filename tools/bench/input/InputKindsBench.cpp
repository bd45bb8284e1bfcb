// Cost of the whole processing chain by kind of input, at the defaults and
// with Tape emphasis and 4x oversampling on both stages: a normal signal,
// silence, and subnormal samples (values below 2.2e-308, which x87/SSE code
// without flush-to-zero can process many times slower). The subnormal rows
// should cost about what the silent and normal rows cost.

#include "plugin/TavrelBorvikRv3.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;

enum class Input { Normal, Silence, Subnormal, SubnormalTail };

void InputKind(benchmark::State& state, Input input, bool heavy)
{
    setenv("XDG_CONFIG_HOME", "/tmp/tavrel-bench", 1);
    auto plugin = std::make_unique<TavrelBorvikRv3>(tavrel::framework::InstanceInfo{});
    plugin->OnParamReset();
    auto set = [&](ParamId id, double v) {
        plugin->GetParam(ToIndex(id))->Set(v);
        plugin->ApplyParamChange(ToIndex(id));
    };
    if (heavy) {
        set(ParamId::ClipperType, 4); // Tape: emphasis filters
        set(ParamId::ClipperOversampling, 2);
        set(ParamId::LimiterOversampling, 2);
    }
    plugin->SetSampleRate(kRate);
    plugin->SetBlockSize(kBlock);
    plugin->SetInputChannelsConnected(2);
    plugin->ResetProcessing();

    const double tiny = std::numeric_limits<double>::denorm_min() * 1e6;
    std::vector<double> left(kBlock), right(kBlock);
    double* channels[2] = {left.data(), right.data()};
    long frame = 0;
    auto fill = [&] {
        for (int i = 0; i < kBlock; ++i, ++frame) {
            double v = 0;
            switch (input) {
            case Input::Normal: v = 0.5 * std::sin(2 * M_PI * 997.0 * frame / kRate); break;
            case Input::Silence: v = 0; break;
            case Input::Subnormal: v = (frame & 1 ? tiny : -tiny); break;
            // Music that ends: filters and followers decay into subnormals.
            case Input::SubnormalTail: v = frame % kRate < kBlock ? 0.5 * std::sin(frame * 0.1) : 0; break;
            }
            left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = v;
        }
    };
    for (auto _ : state) {
        fill();
        plugin->ProcessBlock(channels, channels, kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

} // namespace

BENCHMARK_CAPTURE(InputKind, normal, Input::Normal, false);
BENCHMARK_CAPTURE(InputKind, silence, Input::Silence, false);
BENCHMARK_CAPTURE(InputKind, subnormal, Input::Subnormal, false);
BENCHMARK_CAPTURE(InputKind, subnormal_tail, Input::SubnormalTail, false);
BENCHMARK_CAPTURE(InputKind, tape_4x_normal, Input::Normal, true);
BENCHMARK_CAPTURE(InputKind, tape_4x_silence, Input::Silence, true);
BENCHMARK_CAPTURE(InputKind, tape_4x_subnormal, Input::Subnormal, true);
BENCHMARK_CAPTURE(InputKind, tape_4x_subnormal_tail, Input::SubnormalTail, true);
