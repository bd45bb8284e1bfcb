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
    : owner(owner), plugin(owner.Plugin()), executable(std::move(editorExecutable)), process(*this),
      width(plugin.GetEditorWidth()), height(plugin.GetEditorHeight())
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
    runLoop = QueryInterface<IRunLoop>(frame);
    plugin.AttachWebView(&process);
    const linuxeditor::EditorLaunch launch{executable,
                                           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent)),
                                           width, height, !runLoop};
    if (!process.Start(launch)) {
        plugin.AttachWebView(nullptr);
        runLoop.reset();
        return kResultFalse;
    }
    if (runLoop) {
        runLoop->registerEventHandler(this, process.Fd());
        runLoop->registerTimer(this, kReadIntervalMs);
    }
    attachedToHost = true;
    owner.SetOpenView(this);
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
    owner.SetOpenView(nullptr);
    // No call to the page is in flight once the plug-in has let go.
    plugin.AttachWebView(nullptr);
    if (runLoop) {
        runLoop->unregisterEventHandler(this);
        runLoop->unregisterTimer(this);
        runLoop.reset();
    }
    process.Stop();
}

tresult Vst3EditorView::getSize(ViewRect* size)
{
    if (size == nullptr)
        return kInvalidArgument;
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

tresult Vst3EditorView::checkSizeConstraint(ViewRect* rect)
{
    if (rect == nullptr)
        return kInvalidArgument;
    const auto& config = plugin.GetConfig();
    const int64_t w = static_cast<int64_t>(rect->right) - rect->left;
    const int64_t h = static_cast<int64_t>(rect->bottom) - rect->top;
    const int64_t minW = std::max(config.plugMinWidth, 1), maxW = std::max(config.plugMaxWidth, config.plugMinWidth);
    const int64_t minH = std::max(config.plugMinHeight, 1),
                  maxH = std::max(config.plugMaxHeight, config.plugMinHeight);
    rect->right = static_cast<int32>(rect->left + std::clamp(w, minW, std::max(maxW, minW)));
    rect->bottom = static_cast<int32>(rect->top + std::clamp(h, minH, std::max(maxH, minH)));
    return kResultTrue;
}

void Vst3EditorView::onFDIsSet(int) { process.ReadAvailable(); }

void Vst3EditorView::onTimer() { process.ReadAvailable(); }

bool Vst3EditorView::RequestResize(int newWidth, int newHeight)
{
    if (frame == nullptr || !attachedToHost)
        return false;
    ViewRect rect{0, 0, newWidth, newHeight};
    return frame->resizeView(this, &rect) == kResultOk;
}

void Vst3EditorView::OnEditorReady() { plugin.OnWebViewReady(); }

void Vst3EditorView::OnEditorLoaded() { plugin.OnWebContentLoaded(); }

void Vst3EditorView::OnEditorMessage(const std::string& jsonText)
{
    plugin.OnMessageFromWebView(jsonText.c_str(), jsonText.size());
}

} // namespace tavrel::vst3
