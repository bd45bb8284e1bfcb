// The plug-in's side of the Linux editor over a socket pair: framing, the
// editor process's life, and what a misbehaving process cannot do.

#include "platform/linux-editor/EditorFrames.h"
#include "platform/linux-editor/EditorProcessView.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace tavrel::linuxeditor;

TEST(EditorFrames, FramesSurviveAnySplitOfTheStream)
{
    const std::string stream = EncodeFrame(FrameType::Ready) + EncodeFrame(FrameType::PageMessage, "{\"msg\":1}") +
                               EncodeFrame(FrameType::Loaded);
    FrameDecoder decoder(Direction::FromEditor);
    std::vector<Frame> frames;
    for (const char c : stream)
        ASSERT_TRUE(decoder.Feed(&c, 1, frames));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].type, FrameType::PageMessage);
    EXPECT_EQ(frames[1].payload, "{\"msg\":1}");
    // The resize payload is checked without its header, hence the substr; a negative width decodes
    // to an empty result rather than a pair.
    EXPECT_EQ(DecodeResize(EncodeResize(1024, 700).substr(kHeaderSize)), (std::pair<int, int>{1024, 700}));
    EXPECT_FALSE(DecodeResize(EncodeResize(-5, 700).substr(kHeaderSize)));
}

TEST(EditorFrames, MalformedOrOversizedFramesAreRefusedForGood)
{
    std::string oversized = EncodeFrame(FrameType::PageMessage);
    oversized[6] = 0x10; // 1 MiB and more claimed
    oversized[4] = 0x01;
    std::string readyWithPayload = EncodeFrame(FrameType::Ready, "x");
    // Every case must make Feed fail and yield no frame, including a Ready frame that carries a
    // payload and a Resize frame whose payload is "1234".
    const std::string cases[] = {
        oversized,
        EncodeFrame(static_cast<FrameType>(99)),
        EncodeFrame(FrameType::Evaluate, "call()"), // a type only the plug-in sends
        readyWithPayload,
        EncodeFrame(FrameType::Resize, "1234"),
    };
    for (const std::string& bytes : cases) {
        // A fresh decoder for each case keeps one refusal from causing the next, so that the
        // second Feed shows the failure sticking within a single decoder.
        FrameDecoder decoder(Direction::FromEditor);
        std::vector<Frame> frames;
        EXPECT_FALSE(decoder.Feed(bytes.data(), bytes.size(), frames));
        EXPECT_TRUE(frames.empty());
        const std::string good = EncodeFrame(FrameType::Loaded);
        EXPECT_FALSE(decoder.Feed(good.data(), good.size(), frames)) << "a failed stream stays failed";
        EXPECT_TRUE(frames.empty());
    }
}

// Records the events, from whichever thread reports them.
class Events final : public EditorEvents {
public:
    void OnEditorReady() override { Add("ready"); }
    void OnEditorLoaded() override { Add("loaded"); }
    void OnEditorMessage(const std::string& jsonText) override { Add("message " + jsonText); }
    void OnEditorGone() override { Add("gone"); }

    // Polls every 2ms under the lock and returns on an exact string match anywhere in the record,
    // so the order of events and any duplicates are ignored; it returns false once the timeout
    // passes.
    bool WaitFor(const std::string& event, std::chrono::milliseconds timeout = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(mutex);
                for (const auto& e : seen)
                    if (e == event)
                        return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // Returns a copy taken under the lock, so callers can compare it while the reporting thread
    // keeps adding.
    std::vector<std::string> Seen()
    {
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    void Add(std::string e)
    {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(e));
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

// The iterator's own descriptor is counted on every call, so before-and-after comparisons still
// balance.
int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A still-running or unreaped child makes waitpid return 0 or its pid; only a failure with ECHILD
// means nothing is left to wait for.
bool Reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// With ownReader false, the view starts no reading of its own and the caller must drive
// ReadAvailable.
EditorLaunch Launch(bool ownReader = true)
{
    return EditorLaunch{TAVREL_FAKE_EDITOR_PATH, 0x400001, 800, 600, ownReader};
}

TEST(EditorProcessView, CallsAndMessagesTravelBothWaysAndCloseLeavesNothingBehind)
{
    setenv("TAVREL_FAKE_EDITOR", "echo", 1);
    const int before = OpenDescriptors();
    // Twenty start/stop cycles make a descriptor leaked per cycle show in the final count.
    for (int cycle = 0; cycle < 20; ++cycle) {
        Events events;
        EditorProcessView view(events);
        ASSERT_TRUE(view.Start(Launch()));
        ASSERT_TRUE(events.WaitFor("ready"));
        view.LoadHTML("<html></html>");
        ASSERT_TRUE(events.WaitFor("loaded"));
        view.EvaluateJavaScript("SPVFD(0, 0.5)");
        view.SetWebViewBounds(0, 0, 1024, 768, 1);
        // The expected messages show the echo editor sending each Evaluate script and each resize
        // back as a page message.
        ASSERT_TRUE(events.WaitFor("message SPVFD(0, 0.5)"));
        ASSERT_TRUE(events.WaitFor("message resize 1024x768"));
        const pid_t pid = view.Pid();
        view.Stop();
        EXPECT_TRUE(Reaped(pid)) << "cycle " << cycle;
        EXPECT_FALSE(view.Running());
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(EditorProcessView, TheHostsRunLoopCanDoTheReading)
{
    setenv("TAVREL_FAKE_EDITOR", "echo", 1);
    Events events;
    EditorProcessView view(events);
    // Nothing reads the socket until ReadAvailable is called, so the loop is what delivers the
    // events, and exactly one "ready" is expected.
    ASSERT_TRUE(view.Start(Launch(false)));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (events.Seen().empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
        view.ReadAvailable(); // as onFDIsSet or a timer would
    }
    EXPECT_EQ(events.Seen(), std::vector<std::string>{"ready"});
}

TEST(EditorProcessView, AProcessThatIgnoresCloseIsKilledAndReaped)
{
    setenv("TAVREL_FAKE_EDITOR", "hang", 1);
    Events events;
    EditorProcessView view(events);
    ASSERT_TRUE(view.Start(Launch()));
    ASSERT_TRUE(events.WaitFor("ready"));
    const pid_t pid = view.Pid();
    // The hang editor does not exit on close, so Stop has to end it by force and still reap it.
    view.Stop();
    EXPECT_TRUE(Reaped(pid));
}

TEST(EditorProcessView, AKilledProcessIsReportedGoneAndANewOneStarts)
{
    setenv("TAVREL_FAKE_EDITOR", "echo", 1);
    Events events;
    EditorProcessView view(events);
    ASSERT_TRUE(view.Start(Launch()));
    ASSERT_TRUE(events.WaitFor("ready"));
    ::kill(view.Pid(), SIGKILL);
    ASSERT_TRUE(events.WaitFor("gone"));
    view.EvaluateJavaScript("after()"); // dropped, not a crash
    EXPECT_FALSE(view.Running());

    Events second;
    // A second view on its own events object starts while the first is dead but not yet stopped.
    EditorProcessView reopened(second);
    ASSERT_TRUE(reopened.Start(Launch()));
    EXPECT_TRUE(second.WaitFor("ready"));
    view.Stop();
}

TEST(EditorProcessView, AFrameThePluginMustRefuseEndsTheProcess)
{
    for (const char* mode : {"oversized", "unknown"}) {
        setenv("TAVREL_FAKE_EDITOR", mode, 1);
        Events events;
        EditorProcessView view(events);
        ASSERT_TRUE(view.Start(Launch()));
        ASSERT_TRUE(events.WaitFor("gone")) << mode;
        // The refusal leaves "gone" as the only event, so no "ready" was delivered before the bad
        // frame was rejected.
        EXPECT_EQ(events.Seen(), std::vector<std::string>{"gone"}) << mode;
        const pid_t pid = view.Pid();
        // Pid stays readable after "gone", and Stop still has to reap the process.
        view.Stop();
        EXPECT_TRUE(Reaped(pid)) << mode;
    }
}

TEST(EditorProcessView, AMissingExecutableStartsNothing)
{
    const int before = OpenDescriptors();
    Events events;
    EditorProcessView view(events);
    // A failed Start must leave no descriptors open, and calling Stop on a view that never ran
    // must be allowed.
    EXPECT_FALSE(view.Start(EditorLaunch{"/nonexistent/tavrel-editor", 1, 800, 600, true}));
    EXPECT_FALSE(view.Running());
    view.Stop();
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
