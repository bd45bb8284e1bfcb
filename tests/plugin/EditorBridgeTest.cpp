/*
 * Drives the editor side of TavrelBorvikRv3 as a page would see it. The fixture runs a plugin with
 * a RecordingWebView for the scripts it sends and a HostRecorder for parameter changes and
 * resizes. The tests call the idle, page-load and page-command entry points and read the results
 * back. Calls parses every recorded script and clears the record, so each read sees only what was
 * sent since the last one.
 */
#include "PluginTestSupport.h"
#include "platform/framework/DiagnosticLog.h"

#include "editor/PageProtocol.h"
#include "platform/framework/Base64.h"
#include "support/RecordingWebView.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

// A call to the page, taken apart: function name, first number, and for SAMFD
// the decoded payload text.
struct PageCall {
    std::string function;
    int tag = 0;
    std::string payload;
    double value = 0.0;
};

// Splits a script such as SPVFD(6, 0.498998) into function SPVFD, tag 6 and value 0.498998. A
// number that does not parse leaves its field at 0. The first quoted text, if any, is
// Base64-decoded into payload.
PageCall Parse(const std::string& script)
{
    PageCall call;
    call.function = script.substr(0, script.find('('));
    std::sscanf(script.c_str() + call.function.size() + 1, "%d, %lf", &call.tag, &call.value);
    if (const auto open = script.find('"'); open != std::string::npos) {
        const auto close = script.find('"', open + 1);
        const std::string text = script.substr(open + 1, close - open - 1);
        const auto bytes = tavrel::framework::Base64Decode(text.data(), text.size());
        call.payload.assign(bytes.begin(), bytes.end());
    }
    return call;
}

struct HostRecorder : tavrel::framework::FormatHost {
    void InformHostOfParamChange(int i, double v) override { changes.emplace_back(i, v); }
    // Always reports the resize as granted.
    bool ResizeEditorWindow(int w, int h) override
    {
        sizes.emplace_back(w, h);
        return true;
    }
    std::vector<std::pair<int, double>> changes;
    std::vector<std::pair<int, int>> sizes;
};

class EditorBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = MakeRunningPlugin();
        plugin->AttachWebView(&view);
        plugin->SetFormatHost(&host);
    }
    // Detaches both because view and host, declared after plugin, are destroyed before it.
    void TearDown() override
    {
        plugin->AttachWebView(nullptr);
        plugin->SetFormatHost(nullptr);
    }
    std::vector<PageCall> Calls()
    {
        std::vector<PageCall> calls;
        for (const auto& s : view.scripts)
            calls.push_back(Parse(s));
        view.scripts.clear();
        return calls;
    }
    // Two seconds of a 1 kHz sine the limiter reduces, in 100 ms blocks, with
    // `afterBlock` run after each.
    void ProcessLoudSine(const std::function<void()>& afterBlock = [] {})
    {
        SetParam(*plugin, ParamId::LimiterGain, 12);
        AudioBuffer audio(2, 4800);
        // 20 blocks of 4800 frames at 48 kHz make 2 s; the phase uses block*4800+i, so the sine
        // runs on across blocks without a jump.
        for (int block = 0; block < 20; ++block) {
            for (int i = 0; i < 4800; ++i)
                audio.data[0][i] = audio.data[1][i] = 0.5 * std::sin(2 * M_PI * 1000 * (block * 4800 + i) / 48000.0);
            // Processed in place; the sine is rewritten before each block, so output is never fed
            // back in.
            plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 4800);
            afterBlock();
        }
    }
    bool Command(FromPageTag tag, const std::string& text)
    {
        return plugin->HandlePageCommand(static_cast<int>(tag), -1, static_cast<int>(text.size()), text.data());
    }

    ScopedConfigHome home;
    std::unique_ptr<TavrelBorvikRv3> plugin;
    tavrel::test::RecordingWebView view;
    HostRecorder host;
};

TEST_F(EditorBridgeTest, IdleReadOutsInOrderWithTheirFormats)
{
    plugin->HandleIdle(); // nothing processed yet
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(view.scripts.size(), 0u);
    const char* functions[] = {"SCVFD", "SCVFD", "SAMFD", "SAMFD", "SAMFD", "SAMFD", "SAMFD"};
    const int tags[] = {98, 99, 100, 101, 102, 103, 104};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(calls[i].function, functions[i]);
        EXPECT_EQ(calls[i].tag, tags[i]);
    }
    EXPECT_EQ(calls[4].payload, "-120.00"); // no gated block yet
    EXPECT_EQ(calls[5].payload, "0.00");    // a state without blocks
    EXPECT_EQ(calls[6].payload, "-120.00"); // a true peak of -100 is not a number in dB

    SetParam(*plugin, ParamId::ClipperEnabled, 0);
    SetParam(*plugin, ParamId::LimiterEnabled, 0);
    plugin->HandleIdle();
    calls = Calls();
    EXPECT_EQ(calls[0].value, 0.0);
    EXPECT_EQ(calls[1].value, 0.0);
    EXPECT_EQ(calls[2].payload, "-inf");
    EXPECT_EQ(calls[3].payload, "-inf");
}

TEST_F(EditorBridgeTest, IdleShowsProcessedAudio)
{
    ProcessLoudSine();
    plugin->HandleIdle();
    const auto calls = Calls();
    EXPECT_LT(calls[1].value, -1.0); // the limiter is reducing
    EXPECT_EQ(calls[2].payload[0], '-');
    const double integrated = std::stod(calls[4].payload);
    EXPECT_GT(integrated, -10.0);
    EXPECT_LT(integrated, 0.0);
    // True peak within 0.3 of -0.2, that is between -0.5 and 0.1.
    EXPECT_NEAR(std::stod(calls[6].payload), -0.2, 0.3);
}

// Without a page the idle work still runs the automatic release but reads no
// meters; the first read-out once a page opens covers everything processed.
TEST_F(EditorBridgeTest, ReadOutsWaitForAnOpenPageWhileTheReleaseCarriesOn)
{
    // The fixture attached a page, so it is detached here to run the closed-page path.
    plugin->AttachWebView(nullptr);
    SetParam(*plugin, ParamId::AutoRelease, 1);
    ProcessLoudSine([this] { plugin->HandleIdle(); });
    EXPECT_FALSE(host.changes.empty()); // the release moved
    EXPECT_TRUE(view.scripts.empty());

    plugin->AttachWebView(&view);
    plugin->HandleIdle();
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 7u);
    char integrated[32];
    // The read-out must match the probe's integrated value to two decimals, so it covers the whole
    // 2 s processed while no page was open.
    std::snprintf(integrated, sizeof integrated, "%.2f", TavrelBorvikRv3Probe(*plugin).Integrated());
    EXPECT_EQ(calls[4].payload, integrated);
    EXPECT_GT(std::stod(calls[4].payload), -10.0);
}

TEST_F(EditorBridgeTest, AutomaticReleaseWritesTheMiddleOfItsRange)
{
    SetParam(*plugin, ParamId::AutoRelease, 1);
    plugin->HandleIdle(); // no signal yet: the middle of 0 and 500
    auto* release = plugin->GetParam(ToIndex(ParamId::LimiterRelease));
    EXPECT_EQ(release->Value(), 250.0);
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_EQ(host.changes[0].first, 6);
    // Index 6 is LimiterRelease; its value 250 reaches the host as 249/499, about 0.498998, and
    // the page gets the same number through SPVFD.
    EXPECT_DOUBLE_EQ(host.changes[0].second, 249.0 / 499.0);
    auto calls = Calls();
    EXPECT_EQ(calls[0].function, "SPVFD");
    EXPECT_EQ(calls[0].tag, 6);
    EXPECT_NEAR(calls[0].value, 249.0 / 499.0, 1e-6);

    plugin->HandleIdle(); // unchanged target: nothing written
    EXPECT_EQ(host.changes.size(), 1u);
    // Only the seven read-outs: no SPVFD, since the release was not written again.
    EXPECT_EQ(Calls().size(), 7u);

    // A steady signal: ratio near 1, candidate near 499, a range of one value.
    AudioBuffer audio(2, 512);
    audio.Fill(0.5);
    plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 512);
    SetParam(*plugin, ParamId::AutoRelease, 1);
    plugin->HandleIdle();
    EXPECT_NEAR(release->Value(), 499.0, 0.05);
    TavrelBorvikRv3Probe probe(*plugin);
    EXPECT_EQ(probe.ReleaseRunningMax(), release->Value());
    EXPECT_EQ(probe.ReleaseRunningMin(), release->Value());
}

TEST_F(EditorBridgeTest, PageLoadSendsListThenValuesThenInfo)
{
    plugin->HandlePageLoaded();
    const auto calls = Calls();
    // One parameter list tagged -1, fifteen SPVFD values tagged 0 to 14, then the info message
    // tagged -2: 1 + 15 + 1 = 17.
    ASSERT_EQ(calls.size(), 17u);
    EXPECT_EQ(calls[0].function, "SAMFD");
    EXPECT_EQ(calls[0].tag, -1);
    EXPECT_EQ(nlohmann::json::parse(calls[0].payload)["params"].size(), 15u);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(calls[1 + i].function, "SPVFD");
        EXPECT_EQ(calls[1 + i].tag, i);
        // The value travels as text inside the script, so it is compared within 1e-6.
        EXPECT_NEAR(calls[1 + i].value, plugin->GetParam(i)->GetNormalized(), 1e-6);
    }
    EXPECT_EQ(calls[16].tag, -2);
    const auto info = nlohmann::json::parse(calls[16].payload);
    EXPECT_EQ(info["name"], "TavrelBorvikRv3");
    EXPECT_EQ(info["manufacturer"], "Tavrel");
    EXPECT_EQ(info["version"], kVersionText);
    EXPECT_EQ(info["width"], 800);
    EXPECT_EQ(info["height"], 600);
    EXPECT_EQ(info["trackname"], "");
    EXPECT_EQ(info["dark"], 0);
}

TEST_F(EditorBridgeTest, PlugInfoKeepsUtf8AndEscapesQuotes)
{
    plugin->SetTrackName("Gesang \"Lead\" \xC3\xA4\xE2\x82\xAC");
    const std::string text = plugin->PlugInfoMessage();
    // Quotes come out backslash-escaped, multi-byte UTF-8 characters pass through as the same
    // bytes, and the message starts with a buildDate key.
    EXPECT_NE(text.find("\"trackname\":\"Gesang \\\"Lead\\\" \xC3\xA4\xE2\x82\xAC\""), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{\"buildDate\":", 0), 0u);

    plugin->SetTrackName("bad \xff\xfe name"); // not UTF-8: shown with replacement characters
    EXPECT_NO_THROW(plugin->HandleEditorOpen());
    const auto info = nlohmann::json::parse(Calls().back().payload);
    // Each of the two invalid bytes becomes its own three-byte replacement character.
    EXPECT_EQ(info["trackname"], "bad \xEF\xBF\xBD\xEF\xBF\xBD name");
}

TEST_F(EditorBridgeTest, PreferencesCommand)
{
    // Dark mode is read from a string: a leading space is tolerated, 7 is kept as it is, and text
    // that is empty or not a number gives 0.
    const std::pair<std::string, int> rows[] = {{R"({"dark":"2"})", 2},
                                                {R"({"dark":" 1"})", 1},
                                                {R"({"dark":"7"})", 7},
                                                {R"({"dark":"x"})", 0},
                                                {R"({"dark":""})", 0}};
    for (const auto& [text, mode] : rows) {
        EXPECT_TRUE(Command(FromPageTag::Preferences, text));
        EXPECT_EQ(plugin->GetDarkMode(), mode) << text;
        std::ifstream file(home.PreferencesPath());
        std::stringstream content;
        content << file.rdbuf();
        // Each accepted command rewrites the file as exactly {"dark":N}.
        EXPECT_EQ(content.str(), "{\"dark\":" + std::to_string(mode) + "}") << text;
    }
    // Mode 2 is set first so the rejected bodies below can be seen to leave it alone.
    Command(FromPageTag::Preferences, R"({"dark":"2"})");
    for (const char* bad : {R"({"dark":2})", "[]", "", R"({"light":"1"})", "{\"dark\":\"1\""}) {
        // The file is removed before each bad body, so its absence proves nothing was written. A
        // number instead of a string, an array, an empty or truncated body and a wrong key are all
        // ignored, yet still return true.
        std::filesystem::remove(home.PreferencesPath());
        EXPECT_TRUE(Command(FromPageTag::Preferences, bad));
        EXPECT_EQ(plugin->GetDarkMode(), 2) << bad;
        EXPECT_FALSE(std::filesystem::exists(home.PreferencesPath())) << bad;
    }
    // An unknown tag with no data is still reported as handled.
    EXPECT_TRUE(plugin->HandlePageCommand(999, -1, 0, nullptr));
}

TEST_F(EditorBridgeTest, ResizeCommand)
{
    Command(FromPageTag::Resize, R"({"x":1000,"y":562.5})");
    ASSERT_EQ(host.sizes.size(), 1u);
    // 562.5 is cut to 562, and the web view gets bounds at 0, 0 with the same size.
    EXPECT_EQ(host.sizes[0], (std::pair<int, int>{1000, 562}));
    EXPECT_EQ(view.bounds, (std::vector<float>{0, 0, 1000, 562}));
    for (const char* bad : {R"({"x":1000})", R"({"x":"1000","y":500})", "", "nonsense"})
        Command(FromPageTag::Resize, bad);
    // None of the malformed bodies reaches the host.
    EXPECT_EQ(host.sizes.size(), 1u);
    Command(FromPageTag::Resize, R"({"x":3000,"y":-5})"); // held to the configured bounds
    // Width is held to at most 2400 and height to at least 200.
    EXPECT_EQ(host.sizes.back(), (std::pair<int, int>{2400, 200}));
}

TEST_F(EditorBridgeTest, ResetLoudnessAndOtherTags)
{
    TavrelBorvikRv3Probe probe(*plugin);
    AudioBuffer audio(2, 48000);
    for (int i = 0; i < 48000; ++i)
        audio.data[0][i] = audio.data[1][i] = 0.3 * std::sin(i * 0.13);
    plugin->ProcessBlock(audio.Pointers(), audio.Pointers(), 48000);
    ASSERT_TRUE(std::isfinite(probe.Integrated()));
    // Built with an explicit size of 3, so the two trailing NULs are part of the text sent, and it
    // is still read as a reset.
    std::string padded("1\0\0", 3);
    EXPECT_TRUE(Command(FromPageTag::ResetLoudness, padded));
    EXPECT_FALSE(std::isfinite(probe.Integrated()));
    EXPECT_EQ(probe.TruePeak(), 0.0);

    // Tag 5 with arbitrary text is accepted and returns true.
    EXPECT_TRUE(plugin->HandlePageCommand(5, -1, 3, "abc"));
    // The diagnostic goes to the log, never to the host's standard output.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Command(FromPageTag::DebugJson, "{not json"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(tavrel::framework::RecentDiagnostics().empty());
    // The log keeps the rejected text behind a "json: " prefix.
    EXPECT_EQ(tavrel::framework::RecentDiagnostics().back(), "json: {not json");
}

TEST_F(EditorBridgeTest, LoadEditorPageHandsTheDecodedPageToTheWebView)
{
    // Each ready call loads the page again, so two calls give two identical loads of a complete
    // HTML document.
    plugin->OnWebViewReady();
    plugin->OnWebViewReady();
    ASSERT_EQ(view.loaded.size(), 2u);
    EXPECT_EQ(view.loaded[0], view.loaded[1]);
    EXPECT_EQ(view.loaded[0].rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(view.loaded[0].find("</html>"), std::string::npos);
}

} // namespace
