#pragma once

// The editor's web view on Windows: WebView2 set up for the editor page, the
// page's messages handed to the plug-in, and the space key passed on to the
// host. Built against Windows' own headers on Windows (WebView2's interfaces
// from platform/webview2/WebView2.h, which the SDK's header replaces), and
// against the stand-ins of platform/webview2/ here, where it is tested.

#include "editor/WebViewOwner.h"
#include "platform/framework/PluginBase.h"
#include "platform/framework/WebView.h"
#include "platform/webview2/ComSupport.h"
#include "platform/webview2/WinApi.h"

#include <mutex>
#include <string>

namespace tavrel::editor {

// The three scripts injected into every document, before the page's own.
inline constexpr const char* kBridgeScript = "function IPlugSendMsg(m) {window.chrome.webview.postMessage(m)};";
inline constexpr const char* kKeyDownScript =
    "document.addEventListener('keydown', function(e) { if(document.activeElement.type != \"text\") { "
    "IPlugSendMsg({'msg': 'SKPFUI', 'keyCode': e.keyCode, 'utf8': e.key, 'S': e.shiftKey, 'C': e.ctrlKey, "
    "'A': e.altKey, 'isUp': false}); }});";
inline constexpr const char* kKeyUpScript =
    "document.addEventListener('keyup', function(e) { if(document.activeElement.type != \"text\") { "
    "IPlugSendMsg({'msg': 'SKPFUI', 'keyCode': e.keyCode, 'utf8': e.key, 'S': e.shiftKey, 'C': e.ctrlKey, "
    "'A': e.altKey, 'isUp': true}); }});";

// Text in WebView2's UTF-16 units (WCHAR: wchar_t on Windows).
using WideString = std::basic_string<WCHAR>;

// UTF-16 to UTF-8 and back with WideCharToMultiByte/MultiByteToWideChar;
// the empty text when the conversion fails.
std::string Utf16ToUtf8(LPCWSTR text);
WideString Utf8ToUtf16(const char* text);

// Key-down hook of the editor on Windows: the space key is posted to the
// calling thread's queue as WM_KEYDOWN, so that the host still sees it.
// True (handled) for the space key only.
bool ForwardSpaceKey(const framework::IKeyPress& key);

// The Windows web-view implementation: holds the controller and web view of
// the open editor and serves the plug-in's calls to the page.
//
// Threads: WebView2 runs the completion callback and every event handler on
// the thread that pumps its messages (the editor's main thread). The page
// calls (EvaluateJavaScript) may also come from the idle timer's thread, so
// the web-view reference is guarded by a short lock.
class WindowsWebView final : public framework::IWebView {
public:
    WindowsWebView(WebViewOwner& owner, WebViewSettings settings = {});
    ~WindowsWebView() override;
    WindowsWebView(const WindowsWebView&) = delete;
    WindowsWebView& operator=(const WindowsWebView&) = delete;

    // Asks the environment for a controller on the parent window; the
    // completion (ConfigureWebView) sets the web view up and loads the page.
    HRESULT OpenWebView(ICoreWebView2Environment* environment, HWND parentWindow, RECT bounds);
    // Closes the controller and drops every reference; the handlers of the
    // closed web view are not called again.
    void CloseWebView();

    HRESULT ConfigureWebView(HRESULT result, ICoreWebView2Controller* controller);
    HRESULT ReceiveWebMessage(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args);

    // framework::IWebView
    void LoadHTML(const char* html) override;
    void EvaluateJavaScript(const char* script) override;
    void SetWebViewBounds(float x, float y, float width, float height, float scale) override;

    HWND ParentWindow() const { return parentWindow; }
    RECT Bounds() const;
    bool Visible() const { return visible; }
    ICoreWebView2Controller* Controller() const { return controller.Get(); }
    webview2::ComPtr<ICoreWebView2> WebView() const;

    struct Tokens {
        EventRegistrationToken webMessage{0};
        EventRegistrationToken navigationStarting{0};
        EventRegistrationToken navigationCompleted{0};
        EventRegistrationToken newWindow{0};
        EventRegistrationToken downloadStarting{0};
    };
    const Tokens& RegistrationTokens() const { return tokens; }

private:
    void RegisterHandlers(ICoreWebView2* view);

    WebViewOwner& owner;
    WebViewSettings settings;
    HWND parentWindow = nullptr;
    webview2::ComPtr<ICoreWebView2Controller> controller;
    mutable std::mutex viewMutex; // guards webView and bounds
    webview2::ComPtr<ICoreWebView2> webView;
    Tokens tokens;
    bool visible = true;
    RECT bounds{0, 0, 0, 0};
    // Ignores completions of a controller request made before a close.
    unsigned openGeneration = 0;
};

// The editor of a plug-in on Windows: the web view attached to the plug-in,
// with the plug-in as its owner and ForwardSpaceKey as its key-down handler.
class WindowsEditor {
public:
    explicit WindowsEditor(framework::PluginBase& plugin, WebViewSettings settings = {});
    ~WindowsEditor();
    WindowsEditor(const WindowsEditor&) = delete;
    WindowsEditor& operator=(const WindowsEditor&) = delete;

    HRESULT Open(ICoreWebView2Environment* environment, HWND parentWindow, RECT bounds);
    void Close();
    WindowsWebView& View() { return view; }

private:
    framework::PluginBase& plugin;
    PluginWebViewOwner owner;
    WindowsWebView view;
    bool open = false;
};

} // namespace tavrel::editor
