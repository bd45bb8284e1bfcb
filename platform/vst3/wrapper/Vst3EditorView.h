#pragma once

// The VST3 editor view on Linux: an IPlugView for X11EmbedWindowID that runs
// the editor page in our editor process, embedded into the host's window.
// The plug-in's web view is that process (its calls to the page go there, its
// page messages come back); where the host's frame offers IRunLoop the
// messages are read on the host's UI thread, otherwise on a thread of ours.
// Calls into the host's frame (resizeView) are made on the host's UI thread
// only: a resize the page asks for waits for the run loop's next call or the
// host's next call on that thread.

#include "platform/framework/PluginBase.h"
#include "platform/linux-editor/EditorProcessView.h"
#include "platform/vst3/abi/Object.h"
#include "platform/vst3/abi/PlugView.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace tavrel::vst3 {

class Vst3Plugin;

class Vst3EditorView final : public RefCounted<IPlugView, IEventHandler, ITimerHandler>,
                             private linuxeditor::EditorEvents {
public:
    // Holds a reference to the wrapper for as long as the view lives.
    Vst3EditorView(Vst3Plugin& owner, std::string editorExecutable);

    // IPlugView
    tresult TAVREL_VST3_CALL isPlatformTypeSupported(FIDString type) override;
    tresult TAVREL_VST3_CALL attached(void* parent, FIDString type) override;
    tresult TAVREL_VST3_CALL removed() override;
    tresult TAVREL_VST3_CALL onWheel(float) override { return kResultFalse; }
    tresult TAVREL_VST3_CALL onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult TAVREL_VST3_CALL onKeyUp(char16, int16, int16) override { return kResultFalse; }
    tresult TAVREL_VST3_CALL getSize(ViewRect* size) override;
    tresult TAVREL_VST3_CALL onSize(ViewRect* newSize) override;
    tresult TAVREL_VST3_CALL onFocus(TBool) override { return kResultOk; }
    tresult TAVREL_VST3_CALL setFrame(IPlugFrame* frame) override;
    // Only the page resizes the editor (through resizeView); hosts are told
    // not to offer the user a window edge to drag.
    tresult TAVREL_VST3_CALL canResize() override;
    tresult TAVREL_VST3_CALL checkSizeConstraint(ViewRect* rect) override;

    // IEventHandler, ITimerHandler: the host's UI thread.
    void TAVREL_VST3_CALL onFDIsSet(int fd) override;
    void TAVREL_VST3_CALL onTimer() override;

    // The page asked for a new size, on any thread: the host is asked to
    // resize its window by DeliverResize. The latest size wins.
    void RequestResize(int width, int height);
    // The host's UI thread: passes on the size asked for, if any.
    void DeliverResize();
    pid_t EditorPid() const { return process.Pid(); }

private:
    ~Vst3EditorView() override;

    void OnEditorReady() override;
    void OnEditorLoaded() override;
    void OnEditorMessage(const std::string& jsonText) override;
    void OnEditorGone() override;
    void Detach();
    void StopWatchingSocket();

    Vst3Plugin& owner;
    framework::PluginBase& plugin;
    std::string executable;
    linuxeditor::EditorProcessView process;
    IPlugFrame* frame = nullptr; // the host keeps it alive while it is set
    Ref<IRunLoop> runLoop;
    bool socketWatched = false; // our event handler is registered with runLoop
    bool attachedToHost = false;
    // A resize the page asked for and the host has not been asked yet:
    // width << 32 | height, 0 for none.
    std::atomic<std::uint64_t> pendingResize{0};
    int width;
    int height;
};

} // namespace tavrel::vst3
