#pragma once

// A WebView2 that records every call it receives, in order, in one log shared
// by the environment, controller, web view and settings, and lets a test fire
// the events that a real web view would raise (a posted message, a completed
// navigation, ...). Handlers run synchronously on the firing thread.

#include "platform/webview2/EventArgs.h"
#include "platform/webview2/ComSupport.h"
#include "platform/webview2/WebViewEventHandlers.h"

#include <mutex>
#include <string>
#include <vector>

namespace tavrel::webview2 {

class CallLog {
public:
    void Add(std::string entry);
    std::vector<std::string> Entries() const;
    void Clear();

private:
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

struct RecordingOptions {
    bool controllerCreationFails = false; // the environment passes a null controller
    bool controllerHasWebView = true;     // get_CoreWebView2 gives a web view
    bool offerWebView4 = true;            // ICoreWebView2_4 (downloads)
    bool offerController2 = true;         // ICoreWebView2Controller2 (background colour)
};

class RecordingSettings final : public ComObject<ICoreWebView2Settings> {
public:
    explicit RecordingSettings(CallLog& log) : log(log) {}
    HRESULT put_IsScriptEnabled(BOOL enabled) override;
    HRESULT put_AreDefaultScriptDialogsEnabled(BOOL enabled) override;
    HRESULT put_IsWebMessageEnabled(BOOL enabled) override;
    HRESULT put_AreDefaultContextMenusEnabled(BOOL enabled) override;
    HRESULT put_AreDevToolsEnabled(BOOL enabled) override;

private:
    CallLog& log;
};

class RecordingWebView final : public EventSourceWebView {
public:
    RecordingWebView(CallLog& log, const RecordingOptions& options);

    HRESULT get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT NavigateToString(LPCWSTR htmlContent) override;

    // ---- test side ------------------------------------------------------
    // What went in, as UTF-8.
    std::vector<std::string> Scripts() const;
    std::vector<std::string> ExecutedScripts() const;
    std::vector<std::string> NavigatedHtml() const;
    // The raw UTF-16 of the last navigation.
    std::u16string LastNavigatedUtf16() const;
    // Events; nothing is delivered once the controller has been closed.
    // A null json makes the arguments' get_WebMessageAsJson fail.
    void FireWebMessage(const std::u16string* json);
    void FireWebMessage(const std::u16string& json) { FireWebMessage(&json); }
    bool FireNavigationStarting(const std::u16string& uri); // true when cancelled
    void FireNavigationCompleted(bool success);
    bool FireNewWindowRequested(const std::u16string& uri); // true when handled
    ComPtr<DownloadStartingArgs> FireDownloadStarting(const std::u16string& mimeType,
                                                      const std::u16string& proposedPath);
    void MarkClosed();
    std::size_t HandlerCount() const;

private:
    bool Offers(REFIID riid) const override;
    void OnRegistrationCall(const char* call, INT64 token) override;

    CallLog& log;
    RecordingOptions options;
    ComPtr<RecordingSettings> settings;
    mutable std::mutex mutex;
    std::vector<std::string> scripts;
    std::vector<std::string> executed;
    std::vector<std::string> navigated;
    std::u16string lastNavigated;
};

class RecordingController final : public ComObject<ICoreWebView2Controller2> {
public:
    RecordingController(CallLog& log, const RecordingOptions& options);
    HRESULT get_CoreWebView2(ICoreWebView2** coreWebView2) override;
    HRESULT put_IsVisible(BOOL isVisible) override;
    HRESULT put_Bounds(RECT bounds) override;
    HRESULT Close() override;
    HRESULT put_DefaultBackgroundColor(COREWEBVIEW2_COLOR backgroundColor) override;

    RecordingWebView* WebView() const { return webView.Get(); }
    RECT Bounds() const;

private:
    bool Offers(REFIID riid) const override;
    CallLog& log;
    RecordingOptions options;
    ComPtr<RecordingWebView> webView;
    mutable std::mutex mutex;
    RECT bounds{0, 0, 0, 0};
};

class RecordingEnvironment final : public ComObject<ICoreWebView2Environment> {
public:
    explicit RecordingEnvironment(RecordingOptions options = {}) : options(options) {}
    // Completes at once, on the calling thread.
    HRESULT CreateCoreWebView2Controller(HWND parentWindow,
                                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;

    CallLog& Log() { return log; }
    // Controllers created so far, oldest first.
    std::vector<ComPtr<RecordingController>> Controllers() const { return controllers; }
    RecordingController* LastController() const { return controllers.empty() ? nullptr : controllers.back().Get(); }
    RecordingOptions& Options() { return options; }

private:
    CallLog log;
    RecordingOptions options;
    std::vector<ComPtr<RecordingController>> controllers;
};

} // namespace tavrel::webview2
