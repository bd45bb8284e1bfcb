#include "platform/vst3/wrapper/Vst3EditorView.h"

#include "platform/vst3/wrapper/Vst3Plugin.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavrel::vst3 {

namespace {

bool IsX11(FIDString type) { return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0; }

constexpr uint64 kReadIntervalMs = 50; // the run loop's timer, beside the socket's own events

} // namespace

Vst3EditorView::Vst3EditorView(Vst3Plugin& owner, std::string editorExecutable)
    : owner(owner),
      plugin(owner.Plugin()),
      executable(std::move(editorExecutable)),
      process(*this),
      width(plugin.GetEditorWidth()),
      height(plugin.GetEditorHeight())
{
    owner.addRef();
}

Vst3EditorView::~Vst3EditorView()
{
    Detach();
    owner.release();
}

tresult Vst3EditorView::isPlatformTypeSupported(FIDString type) { return IsX11(type) ? kResultTrue : kResultFalse; }

tresult Vst3EditorView::attached(void* parent, FIDString type)
{
    if (!IsX11(type) || parent == nullptr)
        return kResultFalse;
    if (attachedToHost)
        return kResultFalse;
    // One window per instance: a second view of it is refused, and the
    // window the host already shows keeps working.
    if (!owner.ClaimOpenView(this))
        return kResultFalse;
    runLoop = QueryInterface<IRunLoop>(frame);
    plugin.AttachWebView(&process);
    const linuxeditor::EditorLaunch launch{
        executable, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent)), width, height, !runLoop};
    if (!process.Start(launch)) {
        plugin.AttachWebView(nullptr);
        runLoop.reset();
        owner.ReleaseOpenView(this);
        return kResultFalse;
    }
    if (runLoop) {
        socketWatched = runLoop->registerEventHandler(this, process.Fd()) == kResultOk;
        runLoop->registerTimer(this, kReadIntervalMs);
    }
    attachedToHost = true;
    return kResultOk;
}

tresult Vst3EditorView::removed()
{
    Detach();
    return kResultOk;
}

void Vst3EditorView::Detach()
{
    if (!attachedToHost)
        return;
    attachedToHost = false;
    owner.ReleaseOpenView(this);
    pendingResize = 0;
    // No call to the page is in flight once the plug-in has let go.
    plugin.AttachWebView(nullptr);
    if (runLoop) {
        StopWatchingSocket();
        runLoop->unregisterTimer(this);
        runLoop.reset();
    }
    process.Stop();
}

void Vst3EditorView::StopWatchingSocket()
{
    if (socketWatched && runLoop)
        runLoop->unregisterEventHandler(this);
    socketWatched = false;
}

void Vst3EditorView::OnEditorGone()
{
    // The socket of a process that is gone stays readable (end of stream):
    // left registered, a run loop would call us for it without end. Only the
    // run loop's calls report the end when it is registered, so this is the
    // host's UI thread.
    if (runLoop)
        StopWatchingSocket();
}

tresult Vst3EditorView::getSize(ViewRect* size)
{
    if (size == nullptr)
        return kInvalidArgument;
    owner.DeliverHostCallsOnUiThread();
    *size = ViewRect{0, 0, width, height};
    return kResultOk;
}

tresult Vst3EditorView::onSize(ViewRect* newSize)
{
    if (newSize == nullptr)
        return kInvalidArgument;
    ViewRect rect = *newSize;
    checkSizeConstraint(&rect);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    if (attachedToHost)
        process.SetWebViewBounds(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 1.0f);
    return kResultOk;
}

tresult Vst3EditorView::setFrame(IPlugFrame* newFrame)
{
    frame = newFrame;
    return kResultOk;
}

tresult Vst3EditorView::canResize() { return plugin.GetConfig().hostResize ? kResultTrue : kResultFalse; }

tresult Vst3EditorView::checkSizeConstraint(ViewRect* rect)
{
    if (rect == nullptr)
        return kInvalidArgument;
    const auto& config = plugin.GetConfig();
    const int64_t w = static_cast<int64_t>(rect->right) - rect->left;
    const int64_t h = static_cast<int64_t>(rect->bottom) - rect->top;
    const int64_t minW = std::max(config.plugMinWidth, 1), maxW = std::max(config.plugMaxWidth, config.plugMinWidth);
    const int64_t minH = std::max(config.plugMinHeight, 1), maxH = std::max(config.plugMaxHeight, config.plugMinHeight);
    rect->right = static_cast<int32>(rect->left + std::clamp(w, minW, std::max(maxW, minW)));
    rect->bottom = static_cast<int32>(rect->top + std::clamp(h, minH, std::max(maxH, minH)));
    return kResultTrue;
}

// The run loop calls these on the host's UI thread: what waits for that
// thread is passed on after the editor's frames.
void Vst3EditorView::onFDIsSet(int)
{
    Ref<Vst3EditorView> keep = Ref<Vst3EditorView>::Share(this); // the host may close us from inside its calls
    process.ReadAvailable();
    owner.DeliverHostCalls();
}

void Vst3EditorView::onTimer()
{
    Ref<Vst3EditorView> keep = Ref<Vst3EditorView>::Share(this);
    process.ReadAvailable();
    owner.DeliverHostCalls();
}

void Vst3EditorView::RequestResize(int newWidth, int newHeight)
{
    if (newWidth <= 0 || newHeight <= 0)
        return;
    pendingResize =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(newWidth)) << 32 | static_cast<std::uint32_t>(newHeight);
}

void Vst3EditorView::DeliverResize()
{
    const std::uint64_t size = pendingResize.exchange(0);
    if (size == 0 || frame == nullptr || !attachedToHost)
        return;
    ViewRect rect{0, 0, static_cast<int32>(size >> 32), static_cast<int32>(size & 0xFFFFFFFFu)};
    frame->resizeView(this, &rect);
}

void Vst3EditorView::OnEditorReady() { plugin.OnWebViewReady(); }

void Vst3EditorView::OnEditorLoaded() { plugin.OnWebContentLoaded(); }

void Vst3EditorView::OnEditorMessage(const std::string& jsonText)
{
    plugin.OnMessageFromWebView(jsonText.c_str(), jsonText.size());
}

} // namespace tavrel::vst3
