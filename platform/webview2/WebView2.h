/*
 * Declares the web view's COM interfaces and their interface ids. The environment creates a
 * controller through a completion handler, and the controller hands out the web view. The web view
 * hands out settings and takes event handlers through add_ and remove_ with tokens, and each event
 * passes an args object that handlers read and answer. Every callback is one Invoke on a handler
 * type built from WebView2Handler. Newer features sit in derived interfaces (ICoreWebView2_4,
 * ICoreWebView2Controller2) that an object may decline to offer, and the ids are attached at the
 * end with one macro per platform.
 */
#pragma once

// WebView2's interfaces as the Windows web view calls them, declared here
// because the WebView2 SDK cannot be had: their public names and the shape of
// their COM calls (reference counted, results as HRESULT, out-parameters by
// pointer, strings handed out by the callee in CoTaskMemAlloc blocks). Only
// the operations used are declared, so the vtables are not the runtime's: a
// build against the WebView2 runtime puts the SDK's WebView2.h in place of
// this one and changes nothing else. For that, only WebView2's own
// declarations live here; Windows' come from WinApi.h, the COM helpers from
// ComSupport.h.
//
// The interface IDs are this header's own ({7a5e00nn-5742-3256-5461-7672656c0000}),
// so that nothing declared here could ever be handed a real runtime's object.

#include "platform/webview2/WinApi.h"

#include <cstdint>

// Alpha comes first, each channel is 0–255, and the colour is passed by value to
// put_DefaultBackgroundColor.
struct COREWEBVIEW2_COLOR {
    std::uint8_t A;
    std::uint8_t R;
    std::uint8_t G;
    std::uint8_t B;
};

// The values are spelled out, so each keeps its number whatever order the entries are listed in.
enum COREWEBVIEW2_DOWNLOAD_STATE {
    COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS = 0,
    COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED = 1,
    COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED = 2,
};

// Declared ahead because the handler and args types below take pointers to these types before
// their definitions.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2DownloadOperation;

// Handlers: one interface per callback form, each with one Invoke.
template <typename... Args>
struct WebView2Handler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(Args... args) = 0;

protected:
    // Protected and non-virtual, so a handler cannot be deleted through this base; its lifetime
    // goes through Release.
    ~WebView2Handler() = default;
};

// The HRESULT tells whether creation worked; on failure the controller pointer is null, which is
// how the recording environment passes it.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : WebView2Handler<HRESULT, ICoreWebView2Controller*> {
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : WebView2Handler<HRESULT, LPCWSTR> {};
struct ICoreWebView2ExecuteScriptCompletedHandler : WebView2Handler<HRESULT, LPCWSTR> {};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    // The posted message as JSON text; the caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;
};
// A handler stops the navigation with put_Cancel(TRUE); the raising side reads the value after all
// handlers have run.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) = 0;
};
// put_Handled marks the request as handled, and the recording web view reports that back to the
// test that fired it.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};
// Handlers may cancel the download, mark it handled and replace the result path, all before the
// raising side reads the args back.
struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// Every event handler takes the web view that raised the event first and its args second.
struct ICoreWebView2WebMessageReceivedEventHandler
    : WebView2Handler<ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*> {};
struct ICoreWebView2NavigationStartingEventHandler
    : WebView2Handler<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*> {};
struct ICoreWebView2NavigationCompletedEventHandler
    : WebView2Handler<ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*> {};
struct ICoreWebView2NewWindowRequestedEventHandler
    : WebView2Handler<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*> {};
struct ICoreWebView2DownloadStartingEventHandler
    : WebView2Handler<ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*> {};
// Both download handlers take the operation and an IUnknown* with no further interface, so they
// tell only which operation changed.
struct ICoreWebView2BytesReceivedChangedEventHandler : WebView2Handler<ICoreWebView2DownloadOperation*, IUnknown*> {};
struct ICoreWebView2StateChangedEventHandler : WebView2Handler<ICoreWebView2DownloadOperation*, IUnknown*> {};

// Byte counts are INT64, and the state is one of the three COREWEBVIEW2_DOWNLOAD_STATE values.
struct ICoreWebView2DownloadOperation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* mimeType) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                                               EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                                       EventRegistrationToken* token) = 0;
};

struct ICoreWebView2Settings : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
};

// Each add_ fills a token that the matching remove_ takes back. A token names one registration, so
// a handler added twice needs two removals.
struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
};

// Derives from ICoreWebView2, so a pointer to it works wherever the base is expected. Download
// events exist only here, and a web view can withhold this interface.
struct ICoreWebView2_4 : ICoreWebView2 {
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// In the recording controller, Close also empties the web view's event handlers while the web view
// stays reachable.
struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Holds only the background colour, so an object that declines this interface still offers every
// other controller call.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR backgroundColor) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    // Creates a controller on the parent window; the handler runs later, on
    // the thread that runs the environment's message loop.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

#ifdef _WIN32
// On Windows the id is attached with __CRT_UUID_DECL so that __uuidof finds it; elsewhere the
// InterfaceIdOf trait is specialised. Only the first field varies: it is 0x7a5e0000 plus n, so n =
// 50 for ICoreWebView2 gives 0x7a5e0032.
#define TAVREL_WV2_IID(Interface, n)                                                                                   \
    __CRT_UUID_DECL(Interface, 0x7a5e0000u + (n), 0x5742, 0x3256, 0x54, 0x61, 0x76, 0x72, 0x65, 0x6c, 0, 0)
#else
// A constexpr static member, so the id is usable at compile time with no definition elsewhere.
#define TAVREL_WV2_IID(Interface, n)                                                                                   \
    template <>                                                                                                        \
    struct tavrel::webview2::InterfaceIdOf<Interface> {                                                                \
        static constexpr IID value{0x7a5e0000u + (n), 0x5742, 0x3256, {0x54, 0x61, 0x76, 0x72, 0x65, 0x6c, 0, 0}};     \
    };
#endif

// The numbers go by tens per kind: completion handlers 1–3, event args 10–14, event handlers
// 20–26, operation 30, settings 40, web views 50–51, controllers 60–61 and environment 70. Each
// must be unique, or two interfaces would answer to one id.
TAVREL_WV2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 1)
TAVREL_WV2_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 2)
TAVREL_WV2_IID(ICoreWebView2ExecuteScriptCompletedHandler, 3)
TAVREL_WV2_IID(ICoreWebView2WebMessageReceivedEventArgs, 10)
TAVREL_WV2_IID(ICoreWebView2NavigationStartingEventArgs, 11)
TAVREL_WV2_IID(ICoreWebView2NavigationCompletedEventArgs, 12)
TAVREL_WV2_IID(ICoreWebView2NewWindowRequestedEventArgs, 13)
TAVREL_WV2_IID(ICoreWebView2DownloadStartingEventArgs, 14)
TAVREL_WV2_IID(ICoreWebView2WebMessageReceivedEventHandler, 20)
TAVREL_WV2_IID(ICoreWebView2NavigationStartingEventHandler, 21)
TAVREL_WV2_IID(ICoreWebView2NavigationCompletedEventHandler, 22)
TAVREL_WV2_IID(ICoreWebView2NewWindowRequestedEventHandler, 23)
TAVREL_WV2_IID(ICoreWebView2DownloadStartingEventHandler, 24)
TAVREL_WV2_IID(ICoreWebView2BytesReceivedChangedEventHandler, 25)
TAVREL_WV2_IID(ICoreWebView2StateChangedEventHandler, 26)
TAVREL_WV2_IID(ICoreWebView2DownloadOperation, 30)
TAVREL_WV2_IID(ICoreWebView2Settings, 40)
TAVREL_WV2_IID(ICoreWebView2, 50)
TAVREL_WV2_IID(ICoreWebView2_4, 51)
TAVREL_WV2_IID(ICoreWebView2Controller, 60)
TAVREL_WV2_IID(ICoreWebView2Controller2, 61)
TAVREL_WV2_IID(ICoreWebView2Environment, 70)

#undef TAVREL_WV2_IID
