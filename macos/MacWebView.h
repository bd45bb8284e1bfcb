#pragma once

// The editor's web view on macOS: WKWebView (our stand-in in platform/webkit/)
// set up for the editor page, with the bridge script that defines
// IPlugSendMsg, the "callback" script-message handler that hands the page's
// messages to the plug-in as pretty-printed JSON, and the plug-in's calls to
// the page, which are dropped while the page loads.

#include "editor/WebViewOwner.h"
#include "platform/framework/WebView.h"
#include "platform/webkit/WebKit.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tavrel::macos {

// The names the five classes are registered under; they carry the plug-in's
// name and format so that two modules in one process do not collide.
inline constexpr const char* kScriptMessageHandlerClass = "IPlugScriptMessageHandler_vTavrelBorvikRv3_vst3";
inline constexpr const char* kWebViewClass = "IPlugWkWebView_vTavrelBorvikRv3_vst3";
inline constexpr const char* kNavigationDelegateClass = "IPlugWkWebViewDelegate_vTavrelBorvikRv3_vst3";
inline constexpr const char* kUIDelegateClass = "IPlugWkWebViewUIDelegate_vTavrelBorvikRv3_vst3";
inline constexpr const char* kEditorTopViewClass = "IPlugWkWebViewEditorDelegateHelper_vTavrelBorvikRv3_vst3";
// Registers the five classes with the object runtime (once per process).
void RegisterBridgeClasses();

// Injected at document start in the main frame, before the page's scripts.
inline constexpr const char* kBridgeScript =
    "function IPlugSendMsg(m) { webkit.messageHandlers.callback.postMessage(m); }";
// Injected at document end in the main frame: one viewport meta element.
inline constexpr const char* kViewportScript =
    "var meta = document.createElement('meta'); meta.name = 'viewport';"
    "                                "
    "meta.content = 'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no, "
    "shrink-to-fit=YES';"
    "                                "
    "var head = document.getElementsByTagName('head')[0];"
    "                                "
    "head.appendChild(meta);";
inline constexpr const char* kScriptMessageHandlerName = "callback";

// Receives the page's messages; serves the custom URL scheme when one is set.
class IPlugScriptMessageHandler final : public webkit::WKScriptMessageHandler, public webkit::WKURLSchemeHandler {
public:
    explicit IPlugScriptMessageHandler(editor::WebViewOwner* owner) : mIWebView(owner) {}
    ~IPlugScriptMessageHandler() override { mIWebView = nullptr; }

    void didReceiveScriptMessage(webkit::WKUserContentController& controller,
                                 const webkit::WKScriptMessage& message) override;
    // Nothing is served from the scheme: every request is answered "not found".
    void startURLSchemeTask(webkit::WKWebView& webView, std::shared_ptr<webkit::WKURLSchemeTask> task) override;
    void stopURLSchemeTask(webkit::WKWebView& webView, std::shared_ptr<webkit::WKURLSchemeTask> task) override {}
    int SchemeTasksAnswered() const { return schemeTasks.load(); }

private:
    editor::WebViewOwner* mIWebView;
    std::string downloadDestinationURL;
    std::atomic<int> schemeTasks{0};
};

// The web view: no link previews, a context menu without WebKit's items (so
// a right click shows none: the page offers no items of its own), and mouse
// interaction that can be switched off. Main thread.
class IPlugWkWebView final : public webkit::WKWebView {
public:
    IPlugWkWebView(webkit::CGRect frame, const webkit::WKWebViewConfiguration& configuration);
    // Strips WebKit's standard items (reload, back, inspect and the like).
    void willOpenMenu(webkit::NSMenu& menu) override;
    // None while interaction is off, so mouse events pass the web view by.
    webkit::NSView* hitTest(webkit::CGPoint point) override;
    bool mEnableInteraction = true;
};

// Reports every finished navigation to the owner.
class IPlugWkWebViewDelegate final : public webkit::WKNavigationDelegate {
public:
    explicit IPlugWkWebViewDelegate(editor::WebViewOwner* owner) : mIWebView(owner) {}
    void didFinishNavigation(webkit::WKWebView& webView) override;

private:
    editor::WebViewOwner* mIWebView;
    std::string downloadDestinationURL;
};

// File-open panels and new windows: the editor offers neither.
class IPlugWkWebViewUIDelegate final : public webkit::WKUIDelegate {
public:
    explicit IPlugWkWebViewUIDelegate(editor::WebViewOwner* owner) : mIWebView(owner) {}
    std::vector<std::string> runOpenPanel(webkit::WKWebView&, bool) override { return {}; }
    std::shared_ptr<webkit::WKWebView> createWebView(webkit::WKWebView&, const std::string&) override
    {
        return nullptr;
    }

private:
    [[maybe_unused]] editor::WebViewOwner* mIWebView;
};

// The macOS implementation of the framework's web view.
//
// Threads: the host's main thread opens and closes it and receives WebKit's
// callbacks. The plug-in's calls to the page may also come from the idle
// timer's thread, so the web-view reference is guarded by a short lock; the
// plug-in detaches this web view before it is closed, so no call is in flight
// when the objects go.
class IWebViewImpl final : public framework::IWebView {
public:
    IWebViewImpl(editor::WebViewOwner& owner, editor::WebViewSettings settings, webkit::WKProcessPool& engine);
    ~IWebViewImpl() override;
    IWebViewImpl(const IWebViewImpl&) = delete;
    IWebViewImpl& operator=(const IWebViewImpl&) = delete;

    // Sets the web view up at (x, y, width, height) and loads the page through
    // the owner's web-view-ready notification. The parent view and the scale
    // are not used here. Returns the new web view (an IPlugWkWebView).
    void* OpenWebView(void* parent, float x, float y, float width, float height, float scale);
    // Releases the five objects; the web view leaves its parent view.
    void CloseWebView();
    // Dropped with no web view or while the page loads, and also while the
    // web view is being opened: the idle timer's thread could otherwise reach
    // the blank document between the web view's creation and the start of
    // the page's load, which the owner begins from the ready notification.
    // An evaluation error
    // is logged; otherwise the completion, when given, gets the result text.
    void EvaluateJavaScript(const char* script, std::function<void(const char*)> completion);

    // Switches the web view's mouse interaction (main thread).
    void EnableInteraction(bool enable);

    // framework::IWebView
    void LoadHTML(const char* html) override;
    void EvaluateJavaScript(const char* script) override { EvaluateJavaScript(script, nullptr); }
    // The frame is the rectangle times the scale; from macOS 11 the page is
    // zoomed by the scale too, so that it fills the frame as at scale 1.
    void SetWebViewBounds(float x, float y, float width, float height, float scale) override;

    std::shared_ptr<IPlugWkWebView> WebView() const;
    std::shared_ptr<webkit::WKWebViewConfiguration> Configuration() const;
    std::shared_ptr<IPlugScriptMessageHandler> ScriptMessageHandler() const;
    std::shared_ptr<IPlugWkWebViewDelegate> NavigationDelegate() const;
    std::shared_ptr<IPlugWkWebViewUIDelegate> UIDelegate() const;

private:
    editor::WebViewOwner& owner;
    const editor::WebViewSettings settings;
    webkit::WKProcessPool& engine;
    std::atomic<bool> opened{false}; // the ready notification has returned
    mutable std::mutex mutex;        // guards the five references
    std::shared_ptr<webkit::WKWebViewConfiguration> configuration;
    std::shared_ptr<IPlugWkWebView> webView;
    std::shared_ptr<IPlugScriptMessageHandler> scriptMessageHandler;
    std::shared_ptr<IPlugWkWebViewDelegate> navigationDelegate;
    std::shared_ptr<IPlugWkWebViewUIDelegate> uiDelegate;
};

} // namespace tavrel::macos
