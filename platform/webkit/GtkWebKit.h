#pragma once

// A WebKit engine backed by WebKitGTK (libwebkit2gtk-4.1): each web view is a
// WebKitWebView in a window of its own (or, when an X11 window to embed into
// is set, in a GtkPlug on that window). Script-message bodies arrive as
// JavaScript values and reach the handlers as Foundation objects.
//
// Threads: the engine is created on, and its web views live on, the thread
// that runs GTK's default main context (the "main thread"). IsLoading and
// EvaluateJavaScript may be called from any thread: an evaluation from
// another thread is posted to the main context and runs there.

#include "platform/webkit/WebKit.h"

#include <chrono>
#include <functional>
#include <string>

namespace tavrel::webkit {

class GtkWebKit final : public WKProcessPool {
public:
    // Initialises GTK on the calling thread. Available() tells whether a
    // display was found.
    GtkWebKit();
    ~GtkWebKit() override;
    GtkWebKit(const GtkWebKit&) = delete;
    GtkWebKit& operator=(const GtkWebKit&) = delete;

    bool Available() const { return available; }

    // An X11 window to embed new web views into (0: a top-level window each).
    void SetEmbedWindow(unsigned long xid) { embedWindow = xid; }

    std::unique_ptr<WebViewBackend> CreateBackend(const WKWebViewConfiguration& configuration, CGRect frame,
                                                  WebViewClient& client) override;

    // Runs the main context for a while, or until `done` holds.
    void RunFor(std::chrono::milliseconds duration);
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Evaluates a script in the web view and waits for its result text (the
    // error's description prefixed with "error: " on failure).
    std::string Evaluate(WKWebView& webView, const std::string& script,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // ---- what the engine made of a web view (for tests and tools) -------------
    // The visible area as a PNG file; false when it could not be taken.
    static bool SnapshotPng(WKWebView& webView, const std::string& path);
    static bool DeveloperExtrasEnabled(WKWebView& webView);
    // Alpha of the web view's background colour, 0 (transparent) to 1.
    static double BackgroundAlpha(WKWebView& webView);
    // The page's zoom level (pixels per CSS pixel).
    static double ZoomLevel(WKWebView& webView);
    // Whether a menu (a context menu among them) is open in this process.
    static bool MenuShown();
    // The X11 window id of the web view's top-level window.
    static unsigned long WindowId(WKWebView& webView);

private:
    bool available = false;
    unsigned long embedWindow = 0;
};

} // namespace tavrel::webkit
