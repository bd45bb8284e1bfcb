#pragma once

// A WebView2 backed by a real browser engine: headless chromium, driven
// through playwright-core by a node process (bridge/webview2-bridge.mjs) that
// this side talks to in JSON lines. Init scripts, the string navigation,
// script execution, window.chrome.webview.postMessage and the completed
// navigation really happen in the browser.
//
// Threads: as with WebView2, completions and event handlers run on the thread
// that pumps the environment's message loop (RunPending, RunFor, RunUntil);
// the bridge's reader thread only queues them. ExecuteScript may be called
// from any thread.

#include "platform/webview2/ComSupport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::webview2 {

struct BrowserOptions {
    std::string node;   // empty: the node found at build time
    std::string bridge; // empty: the bridge script of this source tree
    int width = 800;    // initial viewport
    int height = 600;
    // Console lines and script errors of the page, on the message-loop thread.
    std::function<void(const std::string&)> console;
};

class UiQueue;
class BridgeProcess;
struct ViewSlot;

// What a test operation on the page answered.
struct PageResult {
    bool ok = false;
    nlohmann::json value;
    std::string error;
};

class BrowserWebView;

class BrowserController final : public ComObject<ICoreWebView2Controller2> {
public:
    BrowserController(std::shared_ptr<BridgeProcess> bridge, std::shared_ptr<UiQueue> queue,
                      std::shared_ptr<ViewSlot> slot);
    ~BrowserController() override;

    HRESULT get_CoreWebView2(ICoreWebView2** coreWebView2) override;
    HRESULT put_IsVisible(BOOL isVisible) override;
    HRESULT put_Bounds(RECT bounds) override;
    HRESULT Close() override;
    HRESULT put_DefaultBackgroundColor(COREWEBVIEW2_COLOR backgroundColor) override;

    // ---- test operations on the page (blocking; run in order with the web
    // view's own operations) -----------------------------------------------
    PageResult Click(const std::string& selector);
    PageResult Fill(const std::string& selector, const std::string& text, bool pressEnter = true);
    PageResult Select(const std::string& selector, const std::string& value);
    PageResult Press(const std::string& key);
    PageResult Drag(int fromX, int fromY, const std::vector<std::pair<int, int>>& path);
    PageResult Text(const std::string& selector);
    PageResult Eval(const std::string& script); // value: the JSON text of the result
    PageResult WaitFor(const std::string& script, int timeoutMs = 5000);
    PageResult Screenshot(const std::string& path);
    RECT Bounds() const;

private:
    std::shared_ptr<BridgeProcess> bridge;
    ComPtr<BrowserWebView> webView;
    std::shared_ptr<ViewSlot> slot;
    mutable std::mutex mutex;
    RECT bounds{0, 0, 0, 0};
};

class BrowserEnvironment final : public ComObject<ICoreWebView2Environment> {
public:
    explicit BrowserEnvironment(BrowserOptions options = {});
    ~BrowserEnvironment() override;

    // Starts a browser for the controller; the handler runs from the message
    // loop once it is ready (with a null controller if it failed to start).
    HRESULT CreateCoreWebView2Controller(HWND parentWindow,
                                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;

    // The message loop of the user-interface thread.
    std::size_t RunPending();
    void RunFor(std::chrono::milliseconds duration);
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    BrowserController* LastController() const { return lastController.Get(); }
    // Errors that the page's scripts raised, so far.
    std::vector<std::string> PageErrors() const;

private:
    BrowserOptions options;
    std::shared_ptr<UiQueue> queue;
    ComPtr<BrowserController> lastController;
};

} // namespace tavrel::webview2
