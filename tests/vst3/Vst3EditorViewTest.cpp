// The real bundle's editor view in a host window of ours under Xvfb: the
// editor process is embedded into the window, removed() ends it, a killed
// process leaves the host running, and open/close cycles leak nothing.

#include "tools/host/Module.h"
#include "tools/host/PluginInstance.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using namespace tavrel;
using namespace tavrel::vst3;

// The host's frame with the Linux run loop: handlers are called from the
// test's thread, as a host calls them on its UI thread.
class HostFrame final : public RefCounted<IPlugFrame, IRunLoop> {
public:
    // Records each requested size and accepts it unchanged.
    tresult TAVREL_VST3_CALL resizeView(IPlugView*, ViewRect* size) override
    {
        resizes.push_back(*size);
        return kResultOk;
    }
    // Keeps only the latest handler and its descriptor: a second registration replaces the first,
    // so Pump serves one descriptor at a time.
    tresult TAVREL_VST3_CALL registerEventHandler(IEventHandler* handler, int fd) override
    {
        eventHandler = handler;
        eventFd = fd;
        return kResultOk;
    }
    tresult TAVREL_VST3_CALL unregisterEventHandler(IEventHandler*) override
    {
        // Clears the handler whichever one is passed; eventFd keeps its last value, but Pump only
        // uses it while a handler is set.
        eventHandler = nullptr;
        return kResultOk;
    }
    // The interval is ignored: the timer fires once per Pump, about every 20 ms under PumpUntil,
    // whatever period was asked for.
    tresult TAVREL_VST3_CALL registerTimer(ITimerHandler* handler, uint64) override
    {
        timer = handler;
        return kResultOk;
    }
    tresult TAVREL_VST3_CALL unregisterTimer(ITimerHandler*) override
    {
        timer = nullptr;
        return kResultOk;
    }
    // The handler is called on every pump, whether or not its descriptor has anything to read.
    void Pump()
    {
        if (eventHandler)
            eventHandler->onFDIsSet(eventFd);
        if (timer)
            timer->onTimer();
    }

    IEventHandler* eventHandler = nullptr;
    ITimerHandler* timer = nullptr;
    int eventFd = -1;
    std::vector<ViewRect> resizes;
};

// Counts the direct child windows of window, so it rises above zero once the editor's window is
// embedded in ours.
unsigned Children(Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, window, &root, &parent, &children, &count);
    if (children)
        XFree(children);
    return count;
}

// The iterator holds a descriptor of its own while it runs, so it is counted in every call and
// comparisons between calls stay exact.
int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Our child processes still around (zombies included).
int ChildProcesses()
{
    // Reads the first four fields of each /proc entry's stat; entries that are not processes have
    // no stat file, so their read fails and they are skipped.
    int count = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state, ppid;
        if (stat >> pid >> name >> state >> ppid && ppid == self)
            ++count;
    }
    return count;
}

class Vst3EditorView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT failure here ends SetUp early, so TearDown checks display before using it.
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        instance = host::PluginInstance::Create(host::Module::Load(TAVREL_BUNDLE));
        ASSERT_TRUE(instance);
    }
    void TearDown() override
    {
        instance.reset();
        if (display) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    // Checks done before the deadline, then pumps and sleeps 20 ms; with a 300 ms timeout and a
    // predicate that never holds, that is about 15 pumps before returning false.
    bool PumpUntil(HostFrame& frame, const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            frame.Pump();
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // attached() takes the X11 window ID as a pointer-sized value.
    void* Parent() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window)); }

    Display* display = nullptr;
    Window window = 0;
    std::unique_ptr<host::PluginInstance> instance;
};

TEST_F(Vst3EditorView, OffersAnX11ViewOfTheEditorsSizeAndBounds)
{
    IPlugView* view = instance->Controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(instance->Controller()->createView("other"), nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(view->attached(Parent(), kPlatformTypeNSView), kResultFalse);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, 800);
    EXPECT_EQ(size.bottom - size.top, 600);
    EXPECT_EQ(view->canResize(), kResultTrue);
    ViewRect tooSmall{0, 0, 10, 10}, tooLarge{0, 0, 99999, 99999};
    view->checkSizeConstraint(&tooSmall);
    view->checkSizeConstraint(&tooLarge);
    // The expected limits are a third and three times the 800×600 size: 800/3 truncated is 266,
    // and 600/3 is 200.
    EXPECT_EQ(tooSmall.right, 266);
    EXPECT_EQ(tooSmall.bottom, 200);
    EXPECT_EQ(tooLarge.right, 2400);
    EXPECT_EQ(tooLarge.bottom, 1800);
    ViewRect resized{0, 0, 1000, 700};
    EXPECT_EQ(view->onSize(&resized), kResultOk);
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right, 1000);
    view->release();
}

TEST_F(Vst3EditorView, TheEditorIsEmbeddedAndRemovedEndsItWithNothingLeftOver)
{
    const int descriptors = OpenDescriptors();
    for (int cycle = 0; cycle < 20; ++cycle) {
        // The frame is released only after setFrame(nullptr) and the view's release, so the view
        // never holds a released frame.
        auto* frame = new HostFrame;
        IPlugView* view = instance->Controller()->createView("editor");
        ASSERT_NE(view, nullptr);
        view->setFrame(frame);
        ASSERT_EQ(view->attached(Parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
        EXPECT_NE(frame->eventHandler, nullptr) << "the socket is read on the host's run loop";
        // Waiting for the embedded window only on the first and last cycles keeps 20 cycles quick
        // while still showing that embedding works.
        if (cycle == 0 || cycle == 19)
            EXPECT_TRUE(PumpUntil(*frame, [&] { return Children(display, window) > 0; }, 30s)) << cycle;
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(frame->eventHandler, nullptr);
        // Zombies are counted too, so zero means removed() has both ended and reaped the editor
        // process.
        EXPECT_EQ(ChildProcesses(), 0) << cycle;
        view->setFrame(nullptr);
        view->release();
        frame->release();
    }
    // Twenty attach/remove cycles must leave the descriptor count where it started.
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(Vst3EditorView, AKilledEditorLeavesTheHostRunningAndReopens)
{
    auto* frame = new HostFrame;
    IPlugView* view = instance->Controller()->createView("editor");
    view->setFrame(frame);
    ASSERT_EQ(view->attached(Parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(PumpUntil(*frame, [&] { return Children(display, window) > 0; }, 30s));
    // Sends SIGKILL to every child of this process, which here is the editor process.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state, ppid;
        if (stat >> pid >> name >> state >> ppid && ppid == std::to_string(getpid()))
            ::kill(std::stoi(pid), SIGKILL);
    }
    // The predicate never holds, so the loop pumps for the full 300 ms, passing the dead editor's
    // descriptor to the handler.
    PumpUntil(*frame, [] { return false; }, 300ms); // the host goes on running its loop
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(ChildProcesses(), 0);
    // The same view can be attached again after removed(), which starts a new editor process.
    ASSERT_EQ(view->attached(Parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(PumpUntil(*frame, [&] { return Children(display, window) > 0; }, 30s));
    view->removed();
    view->setFrame(nullptr);
    view->release();
    frame->release();
}

} // namespace
