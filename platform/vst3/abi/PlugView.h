/*
 * Declares the editor-view ABI and the Linux run-loop interfaces. The host gets an IPlugView from
 * IEditController::createView and checks a platform type string with isPlatformTypeSupported. It
 * then passes a native parent through attached with that same string, and detaches the view later
 * with removed. setFrame gives the view an IPlugFrame, through which the view asks the host to
 * resize it. The plug-in implements IEventHandler and ITimerHandler and registers them with the
 * host's IRunLoop.
 */
#pragma once

// Editor views and, on Linux, the host's run loop.

#include "platform/vst3/abi/Base.h"

namespace tavrel::vst3 {

// Values for the type argument of isPlatformTypeSupported and attached; each one names what the
// parent pointer holds on one platform.
inline constexpr const char8* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
inline constexpr const char8* kPlatformTypeHWND = "HWND";
inline constexpr const char8* kPlatformTypeNSView = "NSView";
// Name passed to IEditController::createView for the main editor.
inline constexpr const char8* kEditorViewType = "editor";

// Holds edges, not a size: width is right minus left, so {10, 20, 410, 320} is 400 wide and 300
// high.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);

// Forward declaration, since IPlugView::setFrame names IPlugFrame before its definition.
struct IPlugFrame;

struct IPlugView : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult TAVREL_VST3_CALL attached(void* parent, FIDString type) = 0;
    virtual tresult TAVREL_VST3_CALL removed() = 0;
    virtual tresult TAVREL_VST3_CALL onWheel(float distance) = 0;
    virtual tresult TAVREL_VST3_CALL onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult TAVREL_VST3_CALL onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult TAVREL_VST3_CALL getSize(ViewRect* size) = 0;
    virtual tresult TAVREL_VST3_CALL onSize(ViewRect* newSize) = 0;
    virtual tresult TAVREL_VST3_CALL onFocus(TBool state) = 0;
    virtual tresult TAVREL_VST3_CALL setFrame(IPlugFrame* frame) = 0;
    virtual tresult TAVREL_VST3_CALL canResize() = 0;
    virtual tresult TAVREL_VST3_CALL checkSizeConstraint(ViewRect* rect) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

protected:
    ~IPlugView() = default;
};

struct IPlugFrame : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

protected:
    ~IPlugFrame() = default;
};

struct IPlugViewContentScaleSupport : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL setContentScaleFactor(float factor) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

protected:
    ~IPlugViewContentScaleSupport() = default;
};

// Linux run loop: the host calls these handlers on its UI thread.
struct IEventHandler : FUnknown {
    using Base = FUnknown;
    // fd is the plain int file descriptor the handler was registered with through
    // registerEventHandler.
    virtual void TAVREL_VST3_CALL onFDIsSet(int fd) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

protected:
    ~IEventHandler() = default;
};

struct ITimerHandler : FUnknown {
    using Base = FUnknown;
    virtual void TAVREL_VST3_CALL onTimer() = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

protected:
    ~ITimerHandler() = default;
};

struct IRunLoop : FUnknown {
    using Base = FUnknown;
    virtual tresult TAVREL_VST3_CALL registerEventHandler(IEventHandler* handler, int fd) = 0;
    virtual tresult TAVREL_VST3_CALL unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult TAVREL_VST3_CALL registerTimer(ITimerHandler* handler, uint64 milliseconds) = 0;
    virtual tresult TAVREL_VST3_CALL unregisterTimer(ITimerHandler* handler) = 0;

    static constexpr Uid iid = TAVREL_VST3_UID(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

protected:
    ~IRunLoop() = default;
};

} // namespace tavrel::vst3
