// The real bundle's editor view with a stand-in editor program that
// misbehaves on purpose (stops reading, stops, floods, dies, ignores Close),
// driven as a host drives it: its calls come on this thread (the host's UI
// thread), a poll()-style run loop calls the view while the socket is
// readable. Every host call into the view returns promptly, and the host's
// own calls (restartComponent, resizeView) come back only on its UI thread.

#include "support/Deadline.h"
#include "support/ProcessProbes.h"
#include "support/Vst3HostDoubles.h"
#include "tools/host/Module.h"
#include "tools/host/PluginInstance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace tavrel;
using namespace tavrel::vst3;
using tavrel::test::ChildPids;
using tavrel::test::ChildProcesses;
using tavrel::test::WaitUntil;
using vst3::test::PlainFrame;
using vst3::test::RunLoopFrame;
namespace fs = std::filesystem;

// The bundle as built, with the stand-in in place of its editor program.
class StandInBundle {
public:
    StandInBundle()
    {
        char pattern[] = "/tmp/tavrel-editor-faults-XXXXXX";
        root = ::mkdtemp(pattern);
        const fs::path binaries = root / "TavrelBorvikRv3.vst3/Contents/x86_64-linux";
        fs::create_directories(binaries);
        fs::copy_file(fs::path(TAVREL_BUNDLE) / "Contents/x86_64-linux/TavrelBorvikRv3.so",
                      binaries / "TavrelBorvikRv3.so");
        fs::create_symlink(TAVREL_FAKE_EDITOR_PATH, binaries / "TavrelBorvikRv3-editor");
    }
    ~StandInBundle() { fs::remove_all(root); }
    std::string Path() const { return (root / "TavrelBorvikRv3.vst3").string(); }

private:
    fs::path root;
};

// Under a Deadline: a call that hangs on its editor then fails its test
// instead of hanging the suite.
void KillChildren()
{
    for (const int pid : ChildPids())
        ::kill(pid, SIGKILL);
}

template <class F>
std::chrono::milliseconds Timed(F&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

class Vst3EditorFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance = host::PluginInstance::Create(host::Module::Load(bundle.Path()));
        ASSERT_TRUE(instance);
        instance->Controller()->setComponentHandler(handler.get());
    }
    void TearDown() override
    {
        if (instance)
            instance->Controller()->setComponentHandler(nullptr);
        instance.reset();
        EXPECT_EQ(ChildProcesses(), 0) << "an editor process was left behind";
    }

    static void Behave(const char* mode, int count = 0)
    {
        ::setenv("TAVREL_FAKE_EDITOR", mode, 1);
        ::setenv("TAVREL_FAKE_EDITOR_COUNT", std::to_string(count).c_str(), 1);
    }
    IPlugView* Open(IPlugFrame* frame) { return vst3::test::OpenEditorView(*instance->Controller(), frame, kParent); }
    static void Close(IPlugView* view) { vst3::test::CloseEditorView(view); }
    // Edits of parameter 0 the host was told of, and the last value.
    int Edits(double* last = nullptr)
    {
        int count = 0;
        for (const auto& call : handler->Calls())
            if (call.what == "perform" && call.id == 0) {
                ++count;
                if (last)
                    *last = call.value;
            }
        return count;
    }

    // Any X11 window id will do: the stand-in shows no window.
    void* const kParent = reinterpret_cast<void*>(std::uintptr_t{0x400001});
    inline static StandInBundle bundle;
    Ref<vst3::test::Handler> handler = Ref<vst3::test::Handler>::Adopt(new vst3::test::Handler());
    std::unique_ptr<host::PluginInstance> instance;
};

// An editor that stopped reading (the page, about a megabyte, fills the
// socket), one stopped by a signal, and one that ignores Close: removed()
// returns within 2 s every time, and the process is gone.
TEST_F(Vst3EditorFaults, ClosingReturnsPromptlyWhateverTheEditorDoes)
{
    for (const char* mode : {"deaf", "stop", "hang"}) {
        SCOPED_TRACE(mode);
        Behave(mode);
        auto frame = Ref<RunLoopFrame>::Adopt(new RunLoopFrame);
        IPlugView* view = Open(frame.get());
        ASSERT_NE(view, nullptr);
        frame->RunFor(300ms); // ready read, the page on its way
        std::chrono::milliseconds took{};
        {
            tavrel::test::Deadline watchdog(5s, KillChildren);
            took = Timed([&] { Close(view); });
        }
        EXPECT_LT(took, 2s);
        EXPECT_EQ(ChildProcesses(), 0);
    }
}

// 300 requests for the page while the editor reads nothing: the page is
// queued once, not 300 times (about 300 MB).
TEST_F(Vst3EditorFaults, RequestsForThePageQueueItOnce)
{
    Behave("flood-ready", 300);
    const std::size_t before = tavrel::test::HeapBytesInUse();
    auto frame = Ref<RunLoopFrame>::Adopt(new RunLoopFrame);
    IPlugView* view = Open(frame.get());
    ASSERT_NE(view, nullptr);
    frame->RunFor(1500ms);
    const std::size_t after = tavrel::test::HeapBytesInUse();
    EXPECT_LT(after > before ? after - before : 0, std::size_t{32} << 20);
    Close(view);
}

// An editor sends 5,000 edits at once: one call of the run loop handles a
// bounded share, the next calls the rest, and every edit reaches the host in
// order (the last one wins).
TEST_F(Vst3EditorFaults, AFloodOfMessagesIsHandledAPieceAtATimeAndNothingIsLost)
{
    constexpr int kEdits = 5000;
    Behave("flood-edits", kEdits);
    auto frame = Ref<RunLoopFrame>::Adopt(new RunLoopFrame);
    IPlugView* view = Open(frame.get());
    ASSERT_NE(view, nullptr);
    std::this_thread::sleep_for(500ms); // the socket fills
    std::chrono::milliseconds took{};
    {
        tavrel::test::Deadline watchdog(10s, KillChildren);
        took = Timed([&] { frame->eventHandler->onFDIsSet(frame->eventFd); });
    }
    const int first = Edits();
    EXPECT_GT(first, 0);
    EXPECT_LE(first, 256) << "one call handled " << first << " of " << kEdits << " messages";
    EXPECT_LT(took, 2s);

    double last = -1;
    EXPECT_TRUE(WaitUntil([&] { return Edits(&last) >= kEdits; }, 120s, [&] { frame->RunFor(20ms); }));
    EXPECT_EQ(Edits(), kEdits);
    EXPECT_DOUBLE_EQ(last, 1.0);
    EXPECT_DOUBLE_EQ(instance->Controller()->getParamNormalized(0), 1.0);
    Close(view);
}

// An editor that dies: its socket leaves the run loop at once (it would read
// as end of stream for ever), the process is reaped without waiting for the
// window to close, and a reopened view works.
TEST_F(Vst3EditorFaults, ADeadEditorLeavesTheRunLoopIsReapedAndReopens)
{
    Behave("die");
    auto frame = Ref<RunLoopFrame>::Adopt(new RunLoopFrame);
    IPlugView* view = Open(frame.get());
    ASSERT_NE(view, nullptr);
    frame->RunFor(1s);
    EXPECT_EQ(frame->eventHandler, nullptr);
    EXPECT_LT(frame->fdCalls, 10);
    EXPECT_EQ(ChildProcesses(), 0) << "the dead editor is still a zombie";

    view->removed();
    Behave("answer");
    ASSERT_EQ(view->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(WaitUntil([&] { return Edits() > 0; }, 10s, [&] { frame->RunFor(20ms); }));
    Close(view);
}

// A second view of one instance is refused, whether asked for while the first
// is open or created before it was attached; the first keeps its page.
TEST_F(Vst3EditorFaults, ASecondViewIsRefusedAndTheFirstKeepsWorking)
{
    Behave("answer"); // each call to the page comes back as an edit
    auto frame = Ref<RunLoopFrame>::Adopt(new RunLoopFrame);
    IPlugView* early = instance->Controller()->createView("editor");
    ASSERT_NE(early, nullptr);
    IPlugView* view = Open(frame.get());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Edits() > 0; }, 10s, [&] { frame->RunFor(20ms); }));

    auto otherFrame = Ref<RunLoopFrame>::Adopt(new RunLoopFrame);
    EXPECT_EQ(Open(otherFrame.get()), nullptr);
    early->setFrame(otherFrame.get());
    EXPECT_NE(early->attached(kParent, kPlatformTypeX11EmbedWindowID), kResultOk);
    early->setFrame(nullptr);
    early->release();
    EXPECT_EQ(ChildProcesses(), 1);

    const int before = Edits();
    EXPECT_TRUE(WaitUntil([&] { return Edits() > before + 5; }, 10s, [&] { frame->RunFor(20ms); }))
        << "the first window's page stopped hearing from the plug-in";
    Close(view);

    // Once it is closed, a new one opens.
    IPlugView* next = Open(otherFrame.get());
    ASSERT_NE(next, nullptr);
    const int now = Edits();
    EXPECT_TRUE(WaitUntil([&] { return Edits() > now; }, 10s, [&] { otherFrame->RunFor(20ms); }));
    Close(next);
}

// A host without a run loop: the page's resize is read on a thread of ours
// but reaches the host's frame on the host's UI thread, at its next call.
TEST_F(Vst3EditorFaults, ResizesReachTheFrameOnTheHostsUiThread)
{
    Behave("resize");
    auto frame = Ref<PlainFrame>::Adopt(new PlainFrame);
    IPlugView* view = Open(frame.get());
    ASSERT_NE(view, nullptr);
    // The host goes about its business on its UI thread.
    EXPECT_TRUE(WaitUntil([&] { return !frame->resizes.empty(); }, 10s,
                          [&] { instance->Controller()->getParamNormalized(0); }));
    for (const auto& resize : frame->resizes) {
        EXPECT_EQ(resize.thread, std::this_thread::get_id());
        EXPECT_EQ(resize.size.right, 700);
        EXPECT_EQ(resize.size.bottom, 525);
    }
    ViewRect size{};
    view->getSize(&size);
    EXPECT_EQ(size.right - size.left, 700);
    Close(view);
}

// Lookahead switched on and off by automation while audio runs on its own
// thread: the host hears of each new latency, on its UI thread only.
TEST_F(Vst3EditorFaults, LatencyChangesReachTheHostOnItsUiThread)
{
    Behave("echo");
    instance->Setup(host::ProcessConfig{});
    instance->Activate();
    const ParamID lookahead = instance->FindParameter("Limiter lookahead").id;
    std::atomic<bool> running{true};
    std::thread audio([&] {
        std::vector<float> l(512), r(512);
        float* ch[2] = {l.data(), r.data()};
        for (int block = 0; running; ++block) {
            if (block % 20 == 0)
                instance->InputChanges().Add(lookahead, 0, (block / 20) % 2 == 0 ? 0.0 : 1.0);
            instance->Process(ch, ch, 512);
            std::this_thread::sleep_for(2ms);
        }
    });
    auto frame = Ref<RunLoopFrame>::Adopt(new RunLoopFrame);
    IPlugView* view = Open(frame.get());
    ASSERT_NE(view, nullptr);
    const auto restarts = [&] {
        std::vector<std::thread::id> threads;
        for (const auto& call : handler->Calls())
            if (call.what == "restart" && call.id == static_cast<ParamID>(kLatencyChanged))
                threads.push_back(call.thread);
        return threads;
    };
    EXPECT_TRUE(WaitUntil([&] { return restarts().size() >= 3; }, 20s, [&] { frame->RunFor(20ms); }));
    running = false;
    audio.join();
    for (const std::thread::id thread : restarts())
        EXPECT_EQ(thread, std::this_thread::get_id());
    Close(view);
    instance->Deactivate();
}

} // namespace
