// Cost of one run of the idle work (every 50 ms) after a session of a given
// length, with the page open and with no page. Reading the integrated
// loudness walks every gating block since the last reset, so with a page the
// cost grows with the session; with none only the automatic release runs.

#include "plugin/TavrelBorvikRv3.h"
#include "platform/framework/WebView.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class DiscardingWebView : public tavrel::framework::IWebView {
public:
    void LoadHTML(const char*) override {}
    void EvaluateJavaScript(const char*) override {}
    void SetWebViewBounds(float, float, float, float, float) override {}
};

void IdleWorkBench(benchmark::State& state, bool pageOpen)
{
    setenv("XDG_CONFIG_HOME", "/tmp/tavrel-bench", 1); // keep the user's preferences out of it
    auto plugin = std::make_unique<TavrelBorvikRv3>(tavrel::framework::InstanceInfo{});
    plugin->OnParamReset();
    plugin->GetParam(ToIndex(ParamId::AutoRelease))->Set(1);
    plugin->ApplyParamChange(ToIndex(ParamId::AutoRelease));
    plugin->SetSampleRate(48000);
    plugin->SetBlockSize(512);
    plugin->SetInputChannelsConnected(2);
    plugin->ResetProcessing();

    const long frames = state.range(0) * 60L * 48000L;
    std::vector<double> left(512), right(512);
    double* io[2] = {left.data(), right.data()};
    double phase = 0.0;
    for (long done = 0; done < frames; done += 512) {
        for (int i = 0; i < 512; ++i) {
            phase += 0.03;
            left[i] = 0.5 * std::sin(phase) + 0.1 * std::sin(7.1 * phase);
            right[i] = 0.9 * left[i];
        }
        plugin->ProcessBlock(io, io, 512);
    }
    DiscardingWebView view;
    if (pageOpen)
        plugin->AttachWebView(&view);
    plugin->HandleIdle();
    for (auto _ : state)
        plugin->HandleIdle();
    plugin->AttachWebView(nullptr);
}

} // namespace

// Argument: minutes of stereo 48 kHz audio processed before the idle work runs.
BENCHMARK_CAPTURE(IdleWorkBench, page_open, true)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(IdleWorkBench, no_page, false)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMicrosecond);
