// The real bundle's editor view in a host window of ours under Xvfb, while
// audio runs: the editor process is embedded into the window, a user's click
// and drag on the page reach the processor, the host's component handler and
// its frame, meters move, removed() ends the process, a killed process leaves
// the host running, and open/close cycles leak nothing.

#include "support/Vst3HostDoubles.h"
#include "support/X11HostWindow.h"
#include "tools/host/Module.h"
#include "tools/host/PluginInstance.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace tavrel;
using namespace tavrel::vst3;
using tavrel::test::Capture;
using tavrel::test::ChildProcesses;
using tavrel::test::WaitUntil;
using vst3::test::RunLoopFrame;
namespace support = tavrel::test;

constexpr ParamID kDelta = 13;

// A component handler that also hands each edit to the processor, as a host
// does with the next block's input changes.
class ForwardingHandler final : public RefCounted<IComponentHandler> {
public:
    tresult TAVREL_VST3_CALL beginEdit(ParamID id) override { return recorder.beginEdit(id); }
    tresult TAVREL_VST3_CALL performEdit(ParamID id, ParamValue value) override
    {
        {
            std::lock_guard lock(mutex);
            pending.emplace_back(id, value);
        }
        return recorder.performEdit(id, value);
    }
    tresult TAVREL_VST3_CALL endEdit(ParamID id) override { return recorder.endEdit(id); }
    tresult TAVREL_VST3_CALL restartComponent(int32 flags) override { return recorder.restartComponent(flags); }

    std::vector<std::pair<ParamID, ParamValue>> TakePending()
    {
        std::lock_guard lock(mutex);
        return std::exchange(pending, {});
    }
    std::vector<vst3::test::Handler::Call> Calls() { return recorder.Calls(); }

private:
    vst3::test::Handler recorder;
    std::mutex mutex;
    std::vector<std::pair<ParamID, ParamValue>> pending;
};

class Vst3EditorView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.Ready()) << "no X display: run under xvfb-run";
        instance = host::PluginInstance::Create(host::Module::Load(TAVREL_BUNDLE));
        ASSERT_TRUE(instance);
        instance->Controller()->setComponentHandler(handler);
        instance->Setup(host::ProcessConfig{});
        instance->Activate();
        audio = std::thread([this] { RunAudio(); });
    }
    void TearDown() override
    {
        running = false;
        if (audio.joinable())
            audio.join();
        if (instance) {
            instance->Deactivate();
            instance->Controller()->setComponentHandler(nullptr);
        }
        instance.reset();
        handler->release();
    }

    // Blocks of a 440 Hz sine at `level`, a little faster than real time.
    void RunAudio()
    {
        constexpr int kFrames = 512;
        std::vector<float> l(kFrames), r(kFrames), ol(kFrames), orr(kFrames);
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        long n = 0;
        while (running) {
            const float gain = level.load();
            for (int i = 0; i < kFrames; ++i, ++n)
                l[i] = r[i] =
                    gain * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(n) / 48000.0));
            for (const auto& [id, value] : handler->TakePending())
                instance->InputChanges().Add(id, 0, value);
            instance->Process(in, out, kFrames);
            float peak = 0.0f;
            for (int i = 0; i < kFrames; ++i)
                peak = std::max(peak, std::abs(ol[i]));
            outputPeak = peak;
            std::this_thread::sleep_for(8ms);
        }
    }

    IPlugView* Open(RunLoopFrame& frame)
    {
        return vst3::test::OpenEditorView(*instance->Controller(), &frame, host.Parent());
    }
    static void Close(IPlugView* view) { vst3::test::CloseEditorView(view); }
    bool Pump(RunLoopFrame& frame, const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s)
    {
        return WaitUntil(done, timeout, [&] { frame.Turn(); });
    }
    // The page has its parameter values: the limiter's switch, on by default,
    // is drawn in its "on" colour (the page's markup starts it off).
    bool PageHasValues() const { return PageHasValues(host); }
    static bool PageHasValues(const support::X11HostWindow& window)
    {
        const Capture capture = window.Grab();
        if (capture.pixels.empty())
            return false;
        int yellow = 0;
        for (int x = kLimiterSwitchX - 16; x < kLimiterSwitchX + 16; ++x) {
            const std::uint32_t pixel = capture.At(x, kLimiterSwitchY);
            const int red = static_cast<int>(pixel >> 16), green = static_cast<int>((pixel >> 8) & 0xFF),
                      blue = static_cast<int>(pixel & 0xFF);
            yellow += red > 200 && green > 150 && blue < 120 ? 1 : 0;
        }
        return yellow >= 8;
    }

    // Where the 800x600 page draws what the tests touch.
    static constexpr int kLimiterSwitchX = 532, kLimiterSwitchY = 20;
    static constexpr int kDeltaSwitchX = 228, kDeltaSwitchY = 338;

    support::X11HostWindow host;
    ForwardingHandler* handler = new ForwardingHandler;
    std::unique_ptr<host::PluginInstance> instance;
    std::thread audio;
    std::atomic<bool> running{true};
    std::atomic<float> level{0.0f};
    std::atomic<float> outputPeak{0.0f};
};

TEST_F(Vst3EditorView, OffersAnX11ViewOfTheEditorsSizeAndBounds)
{
    IPlugView* view = instance->Controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(instance->Controller()->createView("other"), nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(view->attached(host.Parent(), kPlatformTypeNSView), kResultFalse);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, 800);
    EXPECT_EQ(size.bottom - size.top, 600);
    // Hosts may not resize the editor; the sizes the page asks for are still
    // held to the configured bounds and taken.
    EXPECT_EQ(view->canResize(), kResultFalse);
    ViewRect tooSmall{0, 0, 10, 10}, tooLarge{0, 0, 99999, 99999};
    view->checkSizeConstraint(&tooSmall);
    view->checkSizeConstraint(&tooLarge);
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

TEST_F(Vst3EditorView, ThePageDrivesTheProcessorTheHostAndItsWindowWhileAudioRuns)
{
    auto* frame = new RunLoopFrame;
    IPlugView* view = Open(*frame);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(frame->eventHandler, nullptr) << "the socket is read on the host's run loop";
    ASSERT_TRUE(Pump(*frame, [&] { return host.Children() > 0; })) << "not embedded";
    ASSERT_TRUE(Pump(
        *frame, [&] { return PageHasValues(); }, 60s))
        << "the page never showed its values";

    // Meters move: in silence the page settles; with sound its meters and
    // graphs change (the read-outs arrive).
    Capture quiet = host.Grab();
    Pump(
        *frame,
        [&] {
            Capture now = host.Grab();
            const bool settled = now.Differences(quiet, 0, 0, now.width, now.height) == 0;
            quiet = std::move(now);
            return settled;
        },
        10s);
    level = 0.9f;
    EXPECT_TRUE(Pump(*frame, [&] { return host.Grab().Differences(quiet, 0, 40, 800, 190) > 200; }))
        << "the meters did not move";
    ASSERT_TRUE(Pump(*frame, [&] { return outputPeak.load() > 0.5f; }));

    // A click on "Delta": the host hears of it inside a gesture, and the
    // processor sends out what the limiter takes away (next to nothing here).
    host.Click(kDeltaSwitchX, kDeltaSwitchY);
    const auto deltaEdits = [&] {
        std::vector<std::string> seen;
        for (const auto& call : handler->Calls())
            if (call.id == kDelta)
                seen.push_back(call.what == "perform" ? call.what + '=' + std::to_string(call.value) : call.what);
        return seen;
    };
    ASSERT_TRUE(Pump(*frame, [&] { return deltaEdits().size() >= 3; }));
    EXPECT_EQ(deltaEdits(), (std::vector<std::string>{"begin", "perform=1.000000", "end"}));
    EXPECT_TRUE(Pump(*frame, [&] { return outputPeak.load() < 0.1f; })) << outputPeak.load();

    // A drag of the page's resize corner: the host's frame is asked, answers
    // with onSize, and the page follows the window.
    host.Drag(790, 590, 700, 590);
    ASSERT_TRUE(Pump(*frame, [&] { return !frame->resizes.empty() && frame->resizes.back().size.right == 700; }));
    EXPECT_EQ(frame->resizes.back().size.bottom, 525);
    ViewRect size{};
    view->getSize(&size);
    EXPECT_EQ(size.right - size.left, 700);
    EXPECT_EQ(size.bottom - size.top, 525);
    int width = 0, height = 0;
    EXPECT_TRUE(Pump(*frame, [&] { return host.ChildSize(width, height) && width == 700 && height == 525; }))
        << width << "x" << height;

    if (const char* dir = std::getenv("TAVREL_LINUX_EDITOR_SCREENSHOT_DIR")) {
        host.Drag(695, 520, 800, 520); // back to 800x600 for the picture
        Pump(*frame, [&] { return host.ChildSize(width, height) && width == 800; });
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(host.SavePng(std::string(dir) + "/editor-linux-host-window.png"));
    }

    Close(view);
    EXPECT_EQ(ChildProcesses(), 0);
    frame->release();
}

TEST_F(Vst3EditorView, OpenCloseCyclesLeaveNoProcessDescriptorOrMemory)
{
    // Each cycle goes as far as the page showing its values: the page sent,
    // its messages read, read-outs sent to it, as when a user opens it.
    const auto cycle = [&] {
        auto* frame = new RunLoopFrame;
        IPlugView* view = Open(*frame);
        ASSERT_NE(view, nullptr);
        const bool shown = Pump(
            *frame, [&] { return PageHasValues(); }, 60s);
        Close(view);
        EXPECT_TRUE(shown);
        EXPECT_EQ(frame->eventHandler, nullptr);
        EXPECT_EQ(ChildProcesses(), 0);
        frame->release();
    };
    level = 0.5f;
    cycle(); // what is allocated once and kept for good
    const int descriptors = support::OpenDescriptors();
    const std::size_t heap = support::HeapBytesInUse();
    for (int i = 0; i < 20 && !HasFailure(); ++i)
        cycle();
    EXPECT_EQ(support::OpenDescriptors(), descriptors);
    // The page is close to a megabyte; what one cycle allocates and keeps
    // would show twenty times over.
    const std::size_t after = support::HeapBytesInUse();
    const std::size_t grown = after > heap ? after - heap : 0;
    EXPECT_LT(grown, std::size_t{256} << 10) << "heap grew by " << grown << " bytes over 20 cycles";
}

TEST_F(Vst3EditorView, AKilledEditorLeavesTheHostRunningAndReopens)
{
    auto* frame = new RunLoopFrame;
    IPlugView* view = Open(*frame);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Pump(*frame, [&] { return host.Children() > 0; }));
    for (const int pid : support::ChildPids())
        ::kill(pid, SIGKILL);
    Pump(
        *frame, [] { return false; }, 300ms); // the host goes on running its loop
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(ChildProcesses(), 0);
    ASSERT_EQ(view->attached(host.Parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(Pump(
        *frame, [&] { return PageHasValues(); }, 60s));
    Close(view);
    frame->release();
}

// A host that follows XEmbed to the letter (it reads _XEMBED_INFO as the
// editor's window is created in its own, and maps that window itself): the
// bundle's editor shows its page there too.
TEST_F(Vst3EditorView, OpensInAStrictXEmbedHost)
{
    support::X11HostWindow strict(800, 600, support::X11HostWindow::Embedding::XEmbed);
    auto frame = Ref<RunLoopFrame>::Adopt(new RunLoopFrame);
    IPlugView* view = vst3::test::OpenEditorView(*instance->Controller(), frame.get(), strict.Parent());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(Pump(
        *frame.get(), [&] { return PageHasValues(strict); }, 60s))
        << strict.Embedder().failure;
    const auto report = strict.Embedder();
    EXPECT_EQ(report.failure, "");
    EXPECT_EQ(report.embedded, 1);
    EXPECT_TRUE(report.mappedByHost);
    EXPECT_FALSE(report.mappedByChild);
    Close(view);
}

} // namespace
