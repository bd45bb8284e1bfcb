#pragma once

// Our stand-in for the WebKit (WKWebView) and AppKit surface that the macOS
// web-view bridge calls, written in C++ from what the bridge expects: a
// configuration with preferences and key-value settings, a user content
// controller with script-message handlers and user scripts, the web view with
// its frame, loading flag, script evaluation, magnification, page zoom and
// background switches, its context menu and the hit test that routes mouse
// events, navigation and UI delegates, and URL-scheme handlers.
//
// Objects are shared (strong references are shared_ptr, as the runtime counts
// references); delegates are weak, as WebKit holds them. The engine that does
// the work behind a web view is a WKProcessPool: a recording one for unit
// tests and one backed by WebKitGTK.

#include "platform/webkit/Foundation.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel::webkit {

struct CGPoint {
    double x = 0.0;
    double y = 0.0;
};

struct CGRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool Contains(CGPoint p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

// A context menu's item. WebKit's own items (reload, back, copy, inspect and
// the like) carry identifiers that begin with kWebKitMenuItemPrefix; `tag` is
// the item's place in the menu as WebKit built it.
inline constexpr const char* kWebKitMenuItemPrefix = "WKMenuItemIdentifier";
struct NSMenuItem {
    std::string identifier;
    std::string title;
    int tag = 0;
};

struct NSMenu {
    std::vector<NSMenuItem> items;
};

// A view in a tree of views. The editor's top view holds the web view.
class NSView {
public:
    explicit NSView(CGRect frame = {}) : frame(frame) {}
    virtual ~NSView() = default;
    NSView(const NSView&) = delete;
    NSView& operator=(const NSView&) = delete;

    virtual void setFrame(CGRect rect) { frame = rect; }
    CGRect Frame() const { return frame; }
    // hitTest: the deepest view under a point given in the superview's
    // coordinates (those of this view's frame), or none. A mouse event goes
    // to that view.
    virtual NSView* hitTest(CGPoint point);
    void addSubview(std::shared_ptr<NSView> view);
    void removeFromSuperview();
    const std::vector<std::shared_ptr<NSView>>& Subviews() const { return subviews; }
    NSView* Superview() const { return superview; }

private:
    CGRect frame;
    NSView* superview = nullptr;
    std::vector<std::shared_ptr<NSView>> subviews;
};

// Key-value settings of a preferences or configuration object. Only boolean
// values are ever set here.
class KeyValueSettings {
public:
    void setValue(bool value, const std::string& key) { values[key] = value; }
    // The value set for the key, or none.
    const bool* valueForKey(const std::string& key) const
    {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    }
    const std::map<std::string, bool>& Values() const { return values; }

private:
    std::map<std::string, bool> values;
};

class WKPreferences : public KeyValueSettings {};

enum class WKUserScriptInjectionTime { AtDocumentStart = 0, AtDocumentEnd = 1 };

struct WKUserScript {
    std::string source;
    WKUserScriptInjectionTime injectionTime = WKUserScriptInjectionTime::AtDocumentStart;
    bool forMainFrameOnly = true;
};

struct WKScriptMessage {
    std::string name;
    FoundationObject body;
};

class WKUserContentController;

class WKScriptMessageHandler {
public:
    virtual ~WKScriptMessageHandler() = default;
    // userContentController:didReceiveScriptMessage:
    virtual void didReceiveScriptMessage(WKUserContentController& controller, const WKScriptMessage& message) = 0;
};

// One request for a URL of a registered scheme; the handler answers it once.
class WKURLSchemeTask {
public:
    virtual ~WKURLSchemeTask() = default;
    virtual std::string URL() const = 0;
    virtual void didReceiveResponse(const std::string& mimeType, const std::string& data) = 0;
    virtual void didFailWithError(const std::string& description) = 0;
};

class WKWebView;

class WKURLSchemeHandler {
public:
    virtual ~WKURLSchemeHandler() = default;
    virtual void startURLSchemeTask(WKWebView& webView, std::shared_ptr<WKURLSchemeTask> task) = 0;
    virtual void stopURLSchemeTask(WKWebView& webView, std::shared_ptr<WKURLSchemeTask> task) = 0;
};

class WKUserContentController {
public:
    // The controller keeps the handler (a strong reference).
    void addScriptMessageHandler(std::shared_ptr<WKScriptMessageHandler> handler, const std::string& name);
    void addUserScript(WKUserScript script) { userScripts.push_back(std::move(script)); }
    const std::vector<WKUserScript>& UserScripts() const { return userScripts; }
    // The names with a handler, in the order they were added.
    std::vector<std::string> HandlerNames() const;
    // Hands a message to the handler registered under its name; false when
    // there is none. Called by the engine on the main thread.
    bool Deliver(const WKScriptMessage& message);

private:
    std::vector<std::pair<std::string, std::shared_ptr<WKScriptMessageHandler>>> handlers;
    std::vector<WKUserScript> userScripts;
};

class WKProcessPool;

class WKWebViewConfiguration : public KeyValueSettings {
public:
    // alloc/init: a configuration of the given engine's process pool.
    explicit WKWebViewConfiguration(WKProcessPool& processPool) : pool(&processPool) {}

    void setUserContentController(std::shared_ptr<WKUserContentController> controller)
    {
        userContentController = std::move(controller);
    }
    void setPreferences(std::shared_ptr<WKPreferences> prefs) { preferences = std::move(prefs); }
    void setURLSchemeHandler(std::shared_ptr<WKURLSchemeHandler> handler, const std::string& scheme)
    {
        schemeHandlers[scheme] = std::move(handler);
    }

    WKProcessPool& processPool() const { return *pool; }
    const std::shared_ptr<WKUserContentController>& UserContentController() const { return userContentController; }
    const std::shared_ptr<WKPreferences>& Preferences() const { return preferences; }
    const std::map<std::string, std::shared_ptr<WKURLSchemeHandler>>& SchemeHandlers() const { return schemeHandlers; }

private:
    WKProcessPool* pool;
    std::shared_ptr<WKUserContentController> userContentController;
    std::shared_ptr<WKPreferences> preferences;
    std::map<std::string, std::shared_ptr<WKURLSchemeHandler>> schemeHandlers;
};

class WKNavigationDelegate {
public:
    virtual ~WKNavigationDelegate() = default;
    // webView:didFinishNavigation:
    virtual void didFinishNavigation(WKWebView& webView) = 0;
};

class WKUIDelegate {
public:
    virtual ~WKUIDelegate() = default;
    // webView:runOpenPanelWithParameters:...: the chosen paths, none to cancel.
    virtual std::vector<std::string> runOpenPanel(WKWebView& webView, bool allowsMultipleSelection) = 0;
    // webView:createWebViewWithConfiguration:...: a new window, or none.
    virtual std::shared_ptr<WKWebView> createWebView(WKWebView& webView, const std::string& url) = 0;
};

// Result of an evaluation: the result as text, or an error's description.
using EvaluationCompletion = std::function<void(const std::string* result, const std::string* error)>;

// What an engine does for one web view. Created when the web view is, from a
// copy of its configuration. IsLoading and EvaluateJavaScript may be called
// from any thread; the rest runs on the main thread.
class WebViewBackend {
public:
    virtual ~WebViewBackend() = default;
    virtual bool IsLoading() const = 0;
    virtual void LoadHTMLString(const std::string& html, const std::string& baseURL) = 0;
    // The completion runs later, on the main thread.
    virtual void EvaluateJavaScript(const std::string& script, EvaluationCompletion completion) = 0;
    virtual void SetDrawsBackground(bool draws) = 0;
    virtual void SetAllowsMagnification(bool allows) = 0;
    virtual void SetFrame(CGRect frame) = 0;
    // Points per CSS pixel: 2 draws the page twice as large.
    virtual void SetPageZoom(double zoom) = 0;
};

// What the engine reports to its web view, on the main thread.
class WebViewClient {
public:
    virtual ~WebViewClient() = default;
    virtual void NavigationFinished() = 0;
    virtual void ScriptMessageReceived(const WKScriptMessage& message) = 0;
    virtual void URLSchemeTaskStarted(const std::string& scheme, std::shared_ptr<WKURLSchemeTask> task) = 0;
    // A context menu with WebKit's items is about to open; what is left in
    // it is shown, and nothing when it is empty.
    virtual void ContextMenuWillOpen(NSMenu& menu) = 0;
    // Whether a mouse event at a point of the web view's own coordinates
    // reaches it (else it is not the web view's to handle).
    virtual bool TakesMouseEventAt(CGPoint point) = 0;
};

// The web engine behind web views.
class WKProcessPool {
public:
    virtual ~WKProcessPool() = default;
    virtual std::unique_ptr<WebViewBackend> CreateBackend(const WKWebViewConfiguration& configuration, CGRect frame,
                                                          WebViewClient& client) = 0;
};

class WKWebView : public NSView, private WebViewClient {
public:
    // initWithFrame:configuration: — the configuration is copied, as WebKit
    // copies it; later changes to it have no effect on this web view.
    WKWebView(CGRect frame, const WKWebViewConfiguration& configuration);
    ~WKWebView() override;

    const WKWebViewConfiguration& configuration() const { return config; }
    bool isLoading() const { return backend->IsLoading(); }
    void loadHTMLString(const std::string& html, const std::string& baseURL) { backend->LoadHTMLString(html, baseURL); }
    void evaluateJavaScript(const std::string& script, EvaluationCompletion completion)
    {
        backend->EvaluateJavaScript(script, std::move(completion));
    }
    // Key-value coding on the web view: only "drawsBackground" has an effect.
    void setValue(bool value, const std::string& key);
    bool DrawsBackground() const { return drawsBackground; }
    void setAllowsMagnification(bool allows);
    bool allowsMagnification() const { return magnification; }
    void setAllowsLinkPreview(bool allows) { linkPreview = allows; }
    bool allowsLinkPreview() const { return linkPreview; }
    // pageZoom (macOS 11 and later).
    void setPageZoom(double zoom);
    double pageZoom() const { return zoom; }
    // willOpenMenu:withEvent:: a subclass may change the menu before it shows.
    virtual void willOpenMenu(NSMenu& menu) {}
    void setNavigationDelegate(std::weak_ptr<WKNavigationDelegate> delegate);
    void setUIDelegate(std::weak_ptr<WKUIDelegate> delegate);
    std::shared_ptr<WKNavigationDelegate> navigationDelegate() const;
    std::shared_ptr<WKUIDelegate> UIDelegate() const;
    void setFrame(CGRect rect) override;
    WebViewBackend& Backend() { return *backend; }

private:
    void NavigationFinished() override;
    void ScriptMessageReceived(const WKScriptMessage& message) override;
    void URLSchemeTaskStarted(const std::string& scheme, std::shared_ptr<WKURLSchemeTask> task) override;
    void ContextMenuWillOpen(NSMenu& menu) override { willOpenMenu(menu); }
    bool TakesMouseEventAt(CGPoint point) override;

    WKWebViewConfiguration config;
    mutable std::mutex delegateMutex;
    std::weak_ptr<WKNavigationDelegate> navigation;
    std::weak_ptr<WKUIDelegate> ui;
    bool drawsBackground = true;
    bool magnification = true;
    bool linkPreview = true;
    double zoom = 1.0;
    std::unique_ptr<WebViewBackend> backend;
};

} // namespace tavrel::webkit
