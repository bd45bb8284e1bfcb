// The macOS road on a real WebKit engine: the editor page opens in WebKitGTK
// (under Xvfb) through OpenWebView, with the real plug-in behind it
// processing audio on its own thread and its idle timer running.

#include "macos/MacEditor.h"
#include "platform/webkit/GtkWebKit.h"
#include "plugin/TavrelBorvikRv3.h"

#include "support/ScopedConfigHome.h"
#include "support/X11HostWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace tavrel;
using webkit::GtkWebKit;

// Used only to build the 440 Hz test sine in AudioLoop.
constexpr double kPi = 3.14159265358979323846;

// The plug-in, recording the page messages it is handed.
class ObservedPlugin final : public TavrelBorvikRv3 {
public:
    ObservedPlugin() : TavrelBorvikRv3(framework::InstanceInfo{}) {}
    // The lock covers only the append, so the real plug-in handles the message with the recording
    // mutex already released.
    void DispatchPageMessage(const char* jsonText, std::size_t size) override
    {
        {
            std::lock_guard lock(mutex);
            messages.emplace_back(jsonText, size);
        }
        TavrelBorvikRv3::DispatchPageMessage(jsonText, size);
    }
    // Returns a copy taken under the lock, so the test thread can iterate over it while the page
    // keeps sending messages.
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
    }

private:
    std::mutex mutex;
    std::vector<std::string> messages;
};

// A function-local static, so it is built on the first call and shared by every fixture and test
// in the process.
GtkWebKit& Engine()
{
    static GtkWebKit engine; // GTK is initialised once per process
    return engine;
}

class MacEditorOnWebKitGtk : public ::testing::Test {
protected:
    // Sample rate, block size and reset are applied before the audio thread starts, so
    // ProcessBlock never runs on an unconfigured plug-in. The editor is opened only after audio
    // and the idle timer run, as a host would do it.
    void SetUp() override
    {
        ASSERT_TRUE(Engine().Available()) << "no X display: run under xvfb-run";
        plugin.OnParamReset();
        plugin.SetSampleRate(48000.0);
        plugin.SetBlockSize(512);
        plugin.SetInputChannelsConnected(2);
        plugin.ResetProcessing();
        running = true;
        audio = std::thread([this] { AudioLoop(); });
        plugin.StartIdleTimer();

        editor.Open(&hostView);
        // Made while the page loads: must be dropped, never reach the page.
        plugin.EvaluateJavaScript("document.callWhileLoading = true;");
        // Eval returns strings, so the condition is wrapped in String() and compared with "true".
        // PageUntil keeps the engine running for up to 60 s until both start-up values are
        // present.
        ASSERT_TRUE(PageUntil("String(typeof document.plugInfo === 'object' && setupReady === true)", "true", 60s))
            << "the page did not receive the plug-in's start-up calls";
    }

    // The idle timer and the editor stop before the audio thread is joined. The final 50 ms runs
    // the engine so that work queued by closing is processed before the next test.
    void TearDown() override
    {
        plugin.StopIdleTimer();
        editor.Close();
        running = false;
        if (audio.joinable())
            audio.join();
        Engine().RunFor(50ms);
    }

    // n keeps counting across blocks, so the sine has no break between blocks. 512 samples at
    // 48000 Hz last 10.667 ms, hence the 10667 µs step. Adding it to an absolute deadline and
    // using sleep_until paces the loop close to real time without building up drift.
    void AudioLoop()
    {
        std::vector<double> inL(512), inR(512), outL(512), outR(512);
        double* in[2] = {inL.data(), inR.data()};
        double* out[2] = {outL.data(), outR.data()};
        long n = 0;
        auto next = std::chrono::steady_clock::now();
        while (running) {
            for (int i = 0; i < 512; ++i, ++n) {
                inL[i] = 0.9 * std::sin(2.0 * kPi * 440.0 * static_cast<double>(n) / 48000.0);
                inR[i] = inL[i];
            }
            plugin.ProcessBlock(in, out, 512);
            double peak = 0.0;
            for (int i = 0; i < 512; ++i)
                peak = std::max(peak, std::fabs(outL[i]));
            // Only the left channel's largest absolute sample per block is published; the test
            // thread reads it through the atomic.
            outputPeak = peak;
            next += std::chrono::microseconds(10667);
            std::this_thread::sleep_until(next);
        }
    }

    std::string Eval(const std::string& script) { return Engine().Evaluate(*editor.Impl().WebView(), script); }

    // Returns false when the timeout passes without the script's result matching expected.
    bool PageUntil(const std::string& script, const std::string& expected, std::chrono::milliseconds timeout)
    {
        return Engine().RunUntil([&] { return Eval(script) == expected; }, timeout);
    }

    // Members are destroyed in reverse order, so the config home outlives the plug-in and the
    // plug-in outlives the editor that holds it.
    ScopedConfigHome home;
    ObservedPlugin plugin;
    webkit::NSView hostView;
    macos::MacEditor editor{plugin, Engine()};
    std::thread audio;
    // Read by the audio thread on every block; TearDown clears it before join.
    std::atomic<bool> running{false};
    std::atomic<double> outputPeak{0.0};
};

TEST_F(MacEditorOnWebKitGtk, ThePageReceivesDescriptionsValuesAndInformation)
{
    EXPECT_EQ(Eval("document.plugInfo.name"), "TavrelBorvikRv3");
    EXPECT_EQ(Eval("String(GetControlByParamId(0).length > 0)"), "true");
    EXPECT_EQ(Eval("String(parseFloat(document.getElementById('clip-gain-val').value))"), "0");
    // ParamId is cast to int to put the index into the script text.
    EXPECT_EQ(Eval("String(GetControlByParamId(" + std::to_string(static_cast<int>(ParamId::LimiterEnabled)) +
                   ")[0].getValue())"),
              "1");
    // Dropped while loading; calls made after loading take effect.
    EXPECT_EQ(Eval("typeof document.callWhileLoading"), "undefined");
    plugin.EvaluateJavaScript("document.callAfterLoading = 7;");
    EXPECT_TRUE(PageUntil("String(document.callAfterLoading)", "7", 10s));

    // Screenshots are taken only when this environment variable names a directory.
    if (const char* dir = std::getenv("TAVREL_WEBKIT_SCREENSHOT_DIR")) {
        Engine().RunFor(1500ms); // let the meters and graphs fill in
        EXPECT_TRUE(GtkWebKit::SnapshotPng(*editor.Impl().WebView(), std::string(dir) + "/editor-800x600-webkit.png"));
    }
}

TEST_F(MacEditorOnWebKitGtk, AChangeOnThePageArrivesAsPrettyJsonAndChangesProcessing)
{
    // 24 dB into the limiter, which shapes the output until the switch on
    // the page turns the stage, its gain included, off.
    const int gain = static_cast<int>(ParamId::LimiterGain);
    // The host hands parameters over in normalized form, so 24 dB is converted through the
    // parameter itself.
    plugin.SetParameterFromHost(gain, plugin.GetParam(gain)->ToNormalized(24.0));
    // Waits for the audio thread's first non-silent block, then 500 ms more so the limited level
    // settles before it is read.
    ASSERT_TRUE(Engine().RunUntil([&] { return outputPeak.load() > 0.0; }, 10s));
    Engine().RunFor(500ms);
    const double limited = outputPeak.load();
    EXPECT_EQ(plugin.CachedValue(ParamId::LimiterEnabled), 1.0);

    EXPECT_EQ(Eval("document.getElementById('limiter-on-off').click(); 'clicked'"), "clicked");
    ASSERT_TRUE(Engine().RunUntil([&] { return plugin.CachedValue(ParamId::LimiterEnabled) == 0.0; }, 10s));
    Engine().RunFor(500ms);
    // The change must exceed 10% of the limited peak: with a limited peak of 0.5, the new peak
    // must differ by more than 0.05.
    EXPECT_GT(std::fabs(outputPeak.load() - limited), 0.1 * limited) << "the output did not change";

    // A match needs the SPVFUI message, a newline (so the JSON was pretty-printed) and the
    // LimiterEnabled index, all in one recorded message.
    bool prettyChange = false;
    for (const std::string& text : plugin.Messages())
        if (text.find("\"msg\" : \"SPVFUI\"") != std::string::npos && text.find('\n') != std::string::npos &&
            text.find("\"paramIdx\" : " + std::to_string(static_cast<int>(ParamId::LimiterEnabled))) !=
                std::string::npos)
            prettyChange = true;
    EXPECT_TRUE(prettyChange);
}

TEST_F(MacEditorOnWebKitGtk, MetersAndReadOutsMoveWhileAudioRuns)
{
    // The regular expression accepts a minus sign followed by a digit, that is, a negative
    // loudness actually measured. On failure, the text shown is printed.
    EXPECT_TRUE(PageUntil("String(/^-[0-9]/.test(document.getElementById('out-int-lufs').textContent))", "true", 20s))
        << Eval("document.getElementById('out-int-lufs').textContent");
    // Kept only for the failure message below.
    const std::string before = Eval("String(GetControlById('limit-gr').getValue())");
    // Driven 24 dB into the limiter, as host automation would.
    const int gain = static_cast<int>(ParamId::LimiterGain);
    plugin.SetParameterFromHost(gain, plugin.GetParam(gain)->ToNormalized(24.0));
    // The gain-reduction control has to read above 3 within 20 s of the extra 24 dB.
    EXPECT_TRUE(PageUntil("String(GetControlById('limit-gr').getValue() > 3)", "true", 20s))
        << "before " << before << ", now " << Eval("String(GetControlById('limit-gr').getValue())");
}

// A small page in place of the editor's: where the bridge and viewport scripts
// run, and the three settings on the real engine.
class FixtureOwner final : public editor::WebViewOwner {
public:
    // Needs impl to be set before OpenWebView, because the ready callback loads the page through
    // it.
    void OnWebViewReady() override { impl->LoadHTML(html.c_str()); }
    void OnWebContentLoaded() override { ++loaded; }
    void OnMessageFromWebView(const char* jsonText) override { messages.emplace_back(jsonText); }

    // The head script reads typeof IPlugSendMsg before any body content. The iframe's script
    // writes into its parent, so frameType reports whether the bridge exists inside a subframe.
    std::string html = "<html><head><script>window.earlyType = typeof IPlugSendMsg;</script></head><body>"
                       "<iframe srcdoc=\"<script>parent.frameType = typeof IPlugSendMsg;</script>\"></iframe>"
                       "</body></html>";
    macos::IWebViewImpl* impl = nullptr;
    int loaded = 0;
    std::vector<std::string> messages;
};

// owner is declared before impl, so it is built first and destroyed after the view that calls it.
struct FixturePage {
    FixtureOwner owner;
    macos::IWebViewImpl impl;
    // owner.impl and any replacement HTML are set before OpenWebView, because opening fires
    // OnWebViewReady, which loads owner.html.
    explicit FixturePage(editor::WebViewSettings settings, const char* html = nullptr)
        : impl(owner, std::move(settings), Engine())
    {
        owner.impl = &impl;
        if (html)
            owner.html = html;
        impl.OpenWebView(nullptr, 0, 0, 400, 300, 1);
    }
    // After closing, the engine runs for 20 ms so that events queued by the close are processed
    // while the page objects still exist.
    ~FixturePage()
    {
        impl.CloseWebView();
        Engine().RunFor(20ms);
    }
    std::string Eval(const std::string& script) { return Engine().Evaluate(*impl.WebView(), script); }
    // Both conditions are needed: the owner has been told that content loaded, and the view
    // reports that it is no longer loading.
    bool Loaded()
    {
        return Engine().RunUntil([&] { return owner.loaded > 0 && !impl.WebView()->isLoading(); }, 30s);
    }
};

TEST(MacWebViewOnWebKitGtk, BridgeBeforeThePagesScriptsInTheMainFrameOnlyAndOneViewportElement)
{
    ASSERT_TRUE(Engine().Available());
    FixturePage page({});
    ASSERT_TRUE(page.Loaded());
    // "function" shows that the bridge was defined before the page's own head script ran.
    EXPECT_EQ(page.Eval("window.earlyType"), "function");
    EXPECT_TRUE(Engine().RunUntil([&] { return page.Eval("String(window.frameType)") == "undefined"; }, 5s));
    // The fixture page has no viewport meta element of its own, so exactly one means the viewport
    // script added a single element.
    EXPECT_EQ(page.Eval("String(document.querySelectorAll('head meta[name=viewport]').length)"), "1");
    EXPECT_EQ(page.Eval("document.querySelector('meta[name=viewport]').content.substring(0, 20)"),
              "width=device-width, ");

    // One object and one plain string are sent; only the object should reach the owner.
    page.Eval("IPlugSendMsg({msg: 'SPVFUI', paramIdx: 2, value: 0.5}); IPlugSendMsg('text'); 'sent'");
    ASSERT_TRUE(Engine().RunUntil([&] { return !page.owner.messages.empty(); }, 5s));
    // Extra time for a second message to arrive if one were going to.
    Engine().RunFor(100ms);
    ASSERT_EQ(page.owner.messages.size(), 1u); // the string body is ignored
    // Pretty-printed JSON has a two-space indent and " : " between key and value.
    EXPECT_EQ(page.owner.messages[0], "{\n  \"msg\" : \"SPVFUI\",\n  \"paramIdx\" : 2,\n  \"value\" : 0.5\n}");
}

TEST(MacWebViewOnWebKitGtk, DeveloperToolsOpaqueAndUrlSchemeEachTakeEffect)
{
    ASSERT_TRUE(Engine().Available());
    {
        FixturePage plain({});
        ASSERT_TRUE(plain.Loaded());
        // With default settings, developer extras are off and the background is fully opaque.
        EXPECT_FALSE(GtkWebKit::DeveloperExtrasEnabled(*plain.impl.WebView()));
        EXPECT_EQ(GtkWebKit::BackgroundAlpha(*plain.impl.WebView()), 1.0);
    }
    {
        FixturePage tools(editor::WebViewSettings{true, true, ""});
        EXPECT_TRUE(GtkWebKit::DeveloperExtrasEnabled(*tools.impl.WebView()));
    }
    {
        FixturePage transparent(editor::WebViewSettings{false, false, ""});
        EXPECT_EQ(GtkWebKit::BackgroundAlpha(*transparent.impl.WebView()), 0.0);
    }
    {
        FixturePage scheme(editor::WebViewSettings{true, false, "tavrel-test"});
        ASSERT_TRUE(scheme.Loaded());
        // The catch swallows the failed fetch; the handler's answered-task count going to 1 shows
        // that the custom scheme reached it.
        scheme.Eval("fetch('tavrel-test://editor/probe.js').catch(() => {}); 'asked'");
        EXPECT_TRUE(
            Engine().RunUntil([&] { return scheme.impl.ScriptMessageHandler()->SchemeTasksAnswered() == 1; }, 10s));
    }
}

TEST(MacWebViewOnWebKitGtk, AScaledFrameZoomsThePageToLayOutAtTheEditorsSize)
{
    ASSERT_TRUE(Engine().Available());
    FixturePage page({});
    ASSERT_TRUE(page.Loaded());
    page.impl.SetWebViewBounds(0, 0, 400, 300, 1.5f);
    // The zoom equals the scale, while the frame takes 400 by 300 times 1.5.
    EXPECT_EQ(GtkWebKit::ZoomLevel(*page.impl.WebView()), 1.5);
    // 600 by 450 pixels at 1.5 pixels per CSS pixel.
    EXPECT_TRUE(
        Engine().RunUntil([&] { return page.Eval("window.innerWidth + 'x' + window.innerHeight") == "400x300"; }, 10s))
        << page.Eval("window.innerWidth + 'x' + window.innerHeight");
}

// A user's clicks on a page in a host's window: a right click reaches the
// page but shows no menu, and no click reaches it while interaction is off.
TEST(MacWebViewOnWebKitGtk, RightClickShowsNoMenuAndInteractionSwitchesClicksOff)
{
    ASSERT_TRUE(Engine().Available());
    test::X11HostWindow host(400, 300);
    ASSERT_TRUE(host.Ready());
    // The host window is set only while the page is created, so that this view embeds in it;
    // resetting to 0 keeps later pages out of it.
    Engine().SetEmbedWindow(host.Id());
    FixturePage page({},
                     "<html><body style='margin:0'>"
                     "<div style='width:100vw;height:100vh' onclick='window.clicks = (window.clicks || 0) + 1'></div>"
                     "<script>document.addEventListener('contextmenu', () => {"
                     " window.menus = (window.menus || 0) + 1; });</script></body></html>");
    Engine().SetEmbedWindow(0);
    ASSERT_TRUE(page.Loaded());
    Engine().RunFor(200ms); // the plug mapped and laid out
    // Returns "0" when the page has never set the counter.
    const auto count = [&](const char* name) { return page.Eval("String(window." + std::string(name) + " || 0)"); };

    host.Click(200, 150);
    EXPECT_TRUE(Engine().RunUntil([&] { return count("clicks") == "1"; }, 10s)) << count("clicks");
    // Button 3 is the right button, which fires contextmenu on the page.
    host.Click(200, 150, 3);
    EXPECT_TRUE(Engine().RunUntil([&] { return count("menus") == "1"; }, 10s)) << count("menus");
    // Gives any context menu time to appear before the check.
    Engine().RunFor(300ms);
    EXPECT_FALSE(GtkWebKit::MenuShown());

    // Both a left click and a right click are sent while interaction is off; neither counter may
    // change.
    page.impl.EnableInteraction(false);
    host.Click(200, 150);
    host.Click(200, 150, 3);
    Engine().RunFor(500ms);
    EXPECT_EQ(count("clicks"), "1");
    EXPECT_EQ(count("menus"), "1");

    // Turning interaction back on lets the next click through, taking clicks to 2.
    page.impl.EnableInteraction(true);
    host.Click(200, 150);
    EXPECT_TRUE(Engine().RunUntil([&] { return count("clicks") == "2"; }, 10s)) << count("clicks");
}

} // namespace
