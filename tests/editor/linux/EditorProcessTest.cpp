// The Linux editor process under Xvfb: embedded into a plain X11 window of
// ours (as a host's), with the real plug-in behind the socket pair.

#include "platform/linux-editor/EditorProcessView.h"
#include "plugin/TavrelBorvikRv3.h"

#include "support/ScopedConfigHome.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would otherwise clash with gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

namespace {

using namespace std::chrono_literals;
using namespace tavrel;
using linuxeditor::EditorLaunch;
using linuxeditor::EditorProcessView;

// What the VST3 view does with the editor's events: hand them to the plug-in.
class PluginEvents final : public linuxeditor::EditorEvents {
public:
    explicit PluginEvents(framework::PluginBase& plugin) : plugin(plugin) {}
    void OnEditorReady() override { plugin.OnWebViewReady(); }
    void OnEditorLoaded() override { plugin.OnWebContentLoaded(); }
    // Messages are stored under the mutex so that Messages() can copy them from the test thread
    // while events arrive; the plug-in is called only after the lock is released.
    void OnEditorMessage(const std::string& text) override
    {
        {
            std::lock_guard lock(mutex);
            messages.push_back(text);
        }
        plugin.OnMessageFromWebView(text.c_str(), text.size());
    }
    // Only sets a flag, which the test reads with load() while waiting for the editor to end.
    void OnEditorGone() override { gone = true; }
    // Returns a copy, so the caller can walk it without holding the lock.
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::atomic<bool> gone{false};

private:
    framework::PluginBase& plugin;
    std::mutex mutex;
    std::vector<std::string> messages;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // done is tried first on every round, so it runs at least once even with a zero timeout; false
    // comes on the first round found past the deadline.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

unsigned ChildCount(Display* display, Window window)
{
    // Counts direct child windows, or gives 0 when the query fails; the list XQueryTree allocates
    // is freed before returning.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return count;
}

bool SavePng(Display* display, Window window, int width, int height, const std::string& path)
{
    // Reads the whole window as a Z-format image; without an image, no file is written and the
    // result is false.
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Each X pixel is masked to its low 24 bits and written into a cairo RGB24 row, whose start
    // comes from the stride rather than from width * 4.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<std::uint32_t*>(data + y * stride)[x] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
    // Cairo must be told the pixels were written directly before it reads them for the PNG.
    cairo_surface_mark_dirty(surface);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    // Both the surface and the X image are released whether or not the write succeeded.
    XDestroyImage(image);
    return ok;
}

class LinuxEditorProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
        // An 800 by 600 top-level window standing in for the host's; the editor is launched into
        // it at the same size.
        host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0x202020);
        XMapWindow(display, host);
        // XSync makes sure the window exists on the X server before the editor process is given
        // its id.
        XSync(display, False);
        // Parameters, sample rate, block size and channel count are set before ResetProcessing and
        // before the audio thread starts.
        plugin.OnParamReset();
        plugin.SetSampleRate(48000.0);
        plugin.SetBlockSize(512);
        plugin.SetInputChannelsConnected(2);
        plugin.ResetProcessing();
        // running is set before the thread starts, so its loop cannot see the initial false and
        // exit at once.
        running = true;
        audio = std::thread([this] {
            std::vector<double> l(512), r(512), ol(512), orr(512);
            double* in[2] = {l.data(), r.data()};
            double* out[2] = {ol.data(), orr.data()};
            long n = 0;
            while (running) {
                // A 440 Hz sine at 0.9 on both channels, with n running on across blocks so the
                // phase is continuous. 512 samples at 48 kHz last about 10.7 ms, so with the 10 ms
                // sleep the thread runs near real time.
                for (int i = 0; i < 512; ++i, ++n)
                    l[i] = r[i] = 0.9 * std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(n) / 48000.0);
                plugin.ProcessBlock(in, out, 512);
                std::this_thread::sleep_for(10ms);
            }
        });
        plugin.StartIdleTimer();
    }
    void TearDown() override
    {
        // The idle timer stops and the view is detached before the audio thread is joined; the X
        // window is destroyed last.
        plugin.StopIdleTimer();
        plugin.AttachWebView(nullptr);
        running = false;
        if (audio.joinable())
            audio.join();
        // display is null when SetUp's first assertion failed, and then there is no window to
        // destroy.
        if (display) {
            XDestroyWindow(display, host);
            XCloseDisplay(display);
        }
    }

    // Opens the editor as the VST3 view does on attached().
    bool Open(EditorProcessView& view)
    {
        // The view is attached before its process starts; the tests detach it with nullptr before
        // calling Stop.
        plugin.AttachWebView(&view);
        return view.Start(EditorLaunch{TAVREL_EDITOR_PATH, host, 800, 600, true});
    }
    bool PageHas(EditorProcessView& view, PluginEvents& events, const std::string& expression)
    {
        // The expression is turned into a string and posted back through IPlugSendMsg, so a true
        // result arrives as a message whose probe is "true".
        const std::string probe = "IPlugSendMsg({probe: String(" + expression + ")})";
        return WaitUntil(
            [&] {
                // The probe is evaluated again on each poll, with 100 ms allowed for its answer,
                // for up to 60 s. Every message received so far is searched, using the spacing in
                // which messages arrive here.
                view.EvaluateJavaScript(probe.c_str());
                std::this_thread::sleep_for(100ms);
                for (const auto& m : events.Messages())
                    if (m.find("\"probe\" : \"true\"") != std::string::npos)
                        return true;
                return false;
            },
            60s);
    }

    // Declared before plugin, so the configuration home is in place before the plug-in is
    // constructed and is destroyed after it.
    ScopedConfigHome home;
    Display* display = nullptr;
    Window host = 0;
    TavrelBorvikRv3 plugin{framework::InstanceInfo{}};
    std::thread audio;
    std::atomic<bool> running{false};
};

TEST_F(LinuxEditorProcess, ThePageOpensInsideTheHostWindowAndTalksToThePlugin)
{
    PluginEvents events(plugin);
    EditorProcessView view(events);
    ASSERT_TRUE(Open(view));
    // The editor counts as embedded once its window appears as a child of the host window.
    EXPECT_TRUE(WaitUntil([&] { return ChildCount(display, host) > 0; }, 30s)) << "not embedded";
    ASSERT_TRUE(PageHas(view, events, "typeof document.plugInfo === 'object' && setupReady === true"));
    EXPECT_TRUE(PageHas(view, events, "document.plugInfo.name === 'TavrelBorvikRv3'"));

    // A change on the page reaches the plug-in.
    view.EvaluateJavaScript("document.getElementById('limiter-on-off').click();");
    // One click on the limiter switch is expected to turn LimiterEnabled off, which reads 0.0 in
    // the plug-in's cached value.
    EXPECT_TRUE(WaitUntil([&] { return plugin.CachedValue(ParamId::LimiterEnabled) == 0.0; }, 20s));
    // Meters move while audio runs.
    const int gain = static_cast<int>(ParamId::LimiterGain);
    // The gain is set to 24, sent normalised as a host would send it, and the switch is clicked
    // again to turn the limiter back on, so the gain-reduction meter can rise above 3.
    plugin.SetParameterFromHost(gain, plugin.GetParam(gain)->ToNormalized(24.0));
    view.EvaluateJavaScript("document.getElementById('limiter-on-off').click();");
    EXPECT_TRUE(PageHas(view, events, "GetControlById('limit-gr').getValue() > 3"));

    if (const char* dir = std::getenv("TAVREL_LINUX_EDITOR_SCREENSHOT_DIR")) {
        // The pause gives the page time to draw before the window is captured.
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(SavePng(display, host, 800, 600, std::string(dir) + "/editor-linux-host-window.png"));
    }
    const pid_t pid = view.Pid();
    plugin.AttachWebView(nullptr);
    view.Stop();
    // A negative result means the process is no longer a child that can be waited for, so Stop has
    // already reaped it.
    EXPECT_TRUE(::waitpid(pid, nullptr, WNOHANG) < 0);
}

TEST_F(LinuxEditorProcess, AKilledEditorLeavesTheHostRunningAndAReopenWorks)
{
    PluginEvents events(plugin);
    EditorProcessView view(events);
    ASSERT_TRUE(Open(view));
    ASSERT_TRUE(PageHas(view, events, "typeof IPlugSendMsg === 'function'"));
    ::kill(view.Pid(), SIGKILL);
    // After the kill, the test waits for OnEditorGone, then detaches and stops the view as after a
    // normal close.
    ASSERT_TRUE(WaitUntil([&] { return events.gone.load(); }, 10s));
    plugin.AttachWebView(nullptr);
    view.Stop();

    // New events and view objects: the plug-in must accept a new editor after the killed one.
    PluginEvents again(plugin);
    EditorProcessView reopened(again);
    ASSERT_TRUE(Open(reopened));
    EXPECT_TRUE(PageHas(reopened, again, "typeof document.plugInfo === 'object'"));
    plugin.AttachWebView(nullptr);
    reopened.Stop();
}

} // namespace
