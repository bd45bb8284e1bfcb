// The Linux editor process under Xvfb: embedded into a plain X11 window of
// ours (as a host's), with the real plug-in behind the socket pair.

#include "platform/linux-editor/EditorProcessView.h"
#include "plugin/TavrelBorvikRv3.h"

#include "support/ScopedConfigHome.h"
#include "support/X11HostWindow.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace tavrel;
using linuxeditor::EditorLaunch;
using linuxeditor::EditorProcessView;
using test::WaitUntil;

// What the VST3 view does with the editor's events: hand them to the plug-in.
class PluginEvents final : public linuxeditor::EditorEvents {
public:
    explicit PluginEvents(framework::PluginBase& plugin) : plugin(plugin) {}
    void OnEditorReady() override { plugin.OnWebViewReady(); }
    void OnEditorLoaded() override { plugin.OnWebContentLoaded(); }
    // The text is recorded under the lock so that Messages can copy the list from the test thread.
    // The lock is released before the plug-in handles the text.
    void OnEditorMessage(const std::string& text) override
    {
        {
            std::lock_guard lock(mutex);
            messages.push_back(text);
        }
        plugin.OnMessageFromWebView(text.c_str(), text.size());
    }
    void OnEditorGone() override { gone = true; }
    // A copy is returned, so the caller can iterate over it without holding the lock.
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
    // Atomic because the test thread polls it while the editor's events set it.
    std::atomic<bool> gone{false};

private:
    framework::PluginBase& plugin;
    std::mutex mutex;
    std::vector<std::string> messages;
};

class LinuxEditorProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without an X display the host window is not ready, and the test stops here instead of
        // timing out later.
        ASSERT_TRUE(host.Ready()) << "no X display: run under xvfb-run";
        // The plug-in is set up at 48 kHz with 512-frame blocks and two inputs before the audio
        // thread starts, matching that thread's buffers and the rate its sine is computed at.
        plugin.OnParamReset();
        plugin.SetSampleRate(48000.0);
        plugin.SetBlockSize(512);
        plugin.SetInputChannelsConnected(2);
        plugin.ResetProcessing();
        running = true;
        // The audio thread feeds a 0.9-peak 440 Hz sine, so the meters have a signal to show.
        audio = std::thread([this] {
            std::vector<double> l(512), r(512), ol(512), orr(512);
            double* in[2] = {l.data(), r.data()};
            double* out[2] = {ol.data(), orr.data()};
            long n = 0;
            while (running) {
                // n runs on across blocks, so the sine has no jump at block edges: the second
                // block starts at n = 512.
                for (int i = 0; i < 512; ++i, ++n)
                    l[i] = r[i] = 0.9 * std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(n) / 48000.0);
                plugin.ProcessBlock(in, out, 512);
                std::this_thread::sleep_for(10ms);
            }
        });
        // The idle timer starts only after the audio thread is running.
        plugin.StartIdleTimer();
    }
    // The idle timer stops and the view is detached before the audio thread is told to end and is
    // joined.
    void TearDown() override
    {
        plugin.StopIdleTimer();
        plugin.AttachWebView(nullptr);
        running = false;
        if (audio.joinable())
            audio.join();
    }

    // Opens the editor as the VST3 view does on attached().
    bool Open(EditorProcessView& view) { return Open(view, host); }
    bool Open(EditorProcessView& view, const test::X11HostWindow& into)
    {
        // The view is attached to the plug-in before its process starts, so the plug-in already
        // has the view when the editor reports that it is ready.
        plugin.AttachWebView(&view);
        return view.Start(EditorLaunch{TAVREL_EDITOR_PATH, into.Id(), 800, 600, true});
    }
    bool PageHas(EditorProcessView& view, PluginEvents& events, const std::string& expression)
    {
        // String() turns the expression's result into text, so a passing probe comes back with the
        // text "true". The search below depends on the JSON spacing of the message the page sends.
        const std::string probe = "IPlugSendMsg({probe: String(" + expression + ")})";
        // Each try evaluates the probe again and waits 100 ms before scanning the copied messages,
        // for up to 60 s.
        return WaitUntil(
            [&] {
                view.EvaluateJavaScript(probe.c_str());
                std::this_thread::sleep_for(100ms);
                for (const auto& m : events.Messages())
                    if (m.find("\"probe\" : \"true\"") != std::string::npos)
                        return true;
                return false;
            },
            60s);
    }

    ScopedConfigHome home;
    test::X11HostWindow host;
    TavrelBorvikRv3 plugin{framework::InstanceInfo{}};
    std::thread audio;
    std::atomic<bool> running{false};
};

TEST_F(LinuxEditorProcess, ThePageOpensInsideTheHostWindowAndTalksToThePlugin)
{
    PluginEvents events(plugin);
    EditorProcessView view(events);
    ASSERT_TRUE(Open(view));
    // The host window gains a child once the editor's window has been embedded into it.
    EXPECT_TRUE(WaitUntil([&] { return host.Children() > 0; }, 30s)) << "not embedded";
    ASSERT_TRUE(PageHas(view, events, "typeof document.plugInfo === 'object' && setupReady === true"));
    EXPECT_TRUE(PageHas(view, events, "document.plugInfo.name === 'TavrelBorvikRv3'"));

    // A change on the page reaches the plug-in.
    view.EvaluateJavaScript("document.getElementById('limiter-on-off').click();");
    // The click turns the limiter off, and the plug-in's cached value follows the page.
    EXPECT_TRUE(WaitUntil([&] { return plugin.CachedValue(ParamId::LimiterEnabled) == 0.0; }, 20s));
    // Meters move while audio runs.
    const int gain = static_cast<int>(ParamId::LimiterGain);
    // With 24 dB of gain and the limiter switched back on, the 0.9 sine is driven into more than 3
    // dB of gain reduction.
    plugin.SetParameterFromHost(gain, plugin.GetParam(gain)->ToNormalized(24.0));
    view.EvaluateJavaScript("document.getElementById('limiter-on-off').click();");
    EXPECT_TRUE(PageHas(view, events, "GetControlById('limit-gr').getValue() > 3"));

    // The pid is read before Stop. Afterwards, waitpid with WNOHANG fails because no such child
    // remains to wait for.
    const pid_t pid = view.Pid();
    plugin.AttachWebView(nullptr);
    view.Stop();
    EXPECT_TRUE(::waitpid(pid, nullptr, WNOHANG) < 0);
}

TEST_F(LinuxEditorProcess, AKilledEditorLeavesTheHostRunningAndAReopenWorks)
{
    PluginEvents events(plugin);
    EditorProcessView view(events);
    ASSERT_TRUE(Open(view));
    ASSERT_TRUE(PageHas(view, events, "typeof IPlugSendMsg === 'function'"));
    ::kill(view.Pid(), SIGKILL);
    // The editor's end is seen through OnEditorGone, not by reaping the process here.
    ASSERT_TRUE(WaitUntil([&] { return events.gone.load(); }, 10s));
    plugin.AttachWebView(nullptr);
    view.Stop();

    // A new events object and view reopen the editor on the same plug-in.
    PluginEvents again(plugin);
    EditorProcessView reopened(again);
    ASSERT_TRUE(Open(reopened));
    EXPECT_TRUE(PageHas(reopened, again, "typeof document.plugInfo === 'object'"));
    plugin.AttachWebView(nullptr);
    reopened.Stop();
}

// A host that follows XEmbed to the letter reads the editor window's
// _XEMBED_INFO as the window is created in its own, gives up on a window
// without it, and maps the window itself when its flags ask. The page opens
// there as in a plain window; the editor does not map itself first.
TEST_F(LinuxEditorProcess, AStrictXEmbedHostEmbedsAndMapsThePage)
{
    test::X11HostWindow strict(800, 600, test::X11HostWindow::Embedding::XEmbed);
    PluginEvents events(plugin);
    EditorProcessView view(events);
    ASSERT_TRUE(Open(view, strict));
    // The wait ends on either an embed or a recorded failure, so a failure shows up in the checks
    // below instead of as a timeout.
    EXPECT_TRUE(WaitUntil([&] { return strict.Embedder().embedded > 0 || !strict.Embedder().failure.empty(); }, 30s));
    const auto report = strict.Embedder();
    EXPECT_EQ(report.failure, "");
    EXPECT_EQ(report.embedded, 1);
    EXPECT_TRUE(WaitUntil([&] { return strict.Embedder().mappedByHost; }, 10s));
    EXPECT_FALSE(strict.Embedder().mappedByChild);
    EXPECT_TRUE(PageHas(view, events, "typeof document.plugInfo === 'object' && setupReady === true"));
    int width = 0, height = 0;
    // The embedded child keeps the 800-pixel width given at launch.
    EXPECT_TRUE(strict.ChildSize(width, height));
    EXPECT_EQ(width, 800);
    plugin.AttachWebView(nullptr);
    view.Stop();
}

} // namespace
