#include "DirectLoudnessMeters.h"

#include "editor/PageProtocol.h"
#include "platform/framework/Base64.h"
#include "support/RecordingWebView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The plug-in with its idle hook counted.
class CountingPlugin : public TavrelBorvikRv3 {
public:
    CountingPlugin() : TavrelBorvikRv3(tavrel::framework::InstanceInfo{}) {}
    void HandleIdle() override
    {
        runs.fetch_add(1);
        TavrelBorvikRv3::HandleIdle();
    }
    std::atomic<int> runs{0};
};

void SetUpLikeAHost(TavrelBorvikRv3& plugin)
{
    plugin.OnParamReset();
    plugin.SetSampleRate(48000);
    plugin.SetBlockSize(512);
    plugin.SetInputChannelsConnected(2);
    plugin.ResetProcessing();
}

// Blocks of a loud sine with a moving level, paced as a host would, about
// two thirds of a second of them; the output also goes to `meters`.
void ProcessPaced(TavrelBorvikRv3& plugin, DirectMeters& meters)
{
    int position = 0;
    AudioBuffer audio(2, 512);
    for (int block = 0; block < 60; ++block) {
        for (int i = 0; i < 512; ++i, ++position) {
            const double level = 0.3 + 0.25 * std::sin(2 * M_PI * 2 * position / 48000.0);
            audio.data[0][i] = audio.data[1][i] = level * std::sin(2 * M_PI * 440 * position / 48000.0);
        }
        plugin.ProcessBlock(audio.Pointers(), audio.Pointers(), 512);
        meters.Feed(audio); // gain compensation is off: the output is what the meters see
        std::this_thread::sleep_for(10ms);
    }
}

// The loudness text the page gets under `tag`, from the first read-out among
// the recorded calls.
std::string FirstText(const std::vector<std::string>& scripts, ToPageTag tag)
{
    const std::string prefix = "SAMFD(" + std::to_string(static_cast<int>(tag)) + ",";
    for (const std::string& s : scripts)
        if (s.rfind(prefix, 0) == 0) {
            const auto open = s.find('"');
            const std::string text = s.substr(open + 1, s.find('"', open + 1) - open - 1);
            const auto bytes = tavrel::framework::Base64Decode(text.data(), text.size());
            return std::string(bytes.begin(), bytes.end());
        }
    return "none";
}

} // namespace

// On the process's idle thread: an instance not processing and without a page
// costs no idle run at all; processing with automatic release on brings the
// runs back and the release moves; once processing stops they stop. A page
// that opens gets read-outs every tick, the first of which already holds all
// the audio processed without a page: the readings of libebur128 fed the
// output directly.
TEST(IdleWorkThreads, RunsOnlyWithWorkAndTheFirstReadOutAfterThePageOpensIsWhole)
{
    ScopedConfigHome home;
    CountingPlugin plugin;
    SetUpLikeAHost(plugin);
    SetParam(plugin, ParamId::AutoRelease, 1);
    SetParam(plugin, ParamId::LimiterGain, 9);
    plugin.StartIdleTimer();

    std::this_thread::sleep_for(200ms); // the first tick's run, with the settings above
    const int settled = plugin.runs.load();
    EXPECT_GE(settled, 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(plugin.runs.load(), settled) << "idle runs with nothing to do";

    const double releaseBefore = plugin.GetParam(ToIndex(ParamId::LimiterRelease))->Value();
    DirectMeters direct(2, 48000);
    ProcessPaced(plugin, direct);
    EXPECT_GE(plugin.runs.load(), settled + 3) << "the automatic release did not follow the audio";
    EXPECT_NE(plugin.GetParam(ToIndex(ParamId::LimiterRelease))->Value(), releaseBefore);

    std::this_thread::sleep_for(150ms); // the last blocks' run, and the look after it
    const int stopped = plugin.runs.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(plugin.runs.load(), stopped) << "idle runs after processing stopped";

    tavrel::test::RecordingWebView view;
    plugin.AttachWebView(&view);
    std::this_thread::sleep_for(300ms);
    plugin.AttachWebView(nullptr); // after this the idle thread no longer writes to the view
    EXPECT_GE(plugin.runs.load(), stopped + 3) << "an open page gets a read-out every tick";
    plugin.StopIdleTimer();

    const auto expected = TavrelBorvikRv3::FormatLoudness(direct.Readings());
    EXPECT_EQ(FirstText(view.scripts, ToPageTag::IntegratedLoudness), expected.integrated.data());
    EXPECT_EQ(FirstText(view.scripts, ToPageTag::LoudnessRange), expected.range.data());
    EXPECT_EQ(FirstText(view.scripts, ToPageTag::TruePeak), expected.truePeak.data());
    EXPECT_GT(std::stod(FirstText(view.scripts, ToPageTag::IntegratedLoudness)), -30.0);
}
