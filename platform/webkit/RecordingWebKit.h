#pragma once

// A WebKit engine that records what its web views are asked to do, for unit
// tests. A test plays the page's side: it finishes a load, posts script
// messages and requests URLs of a registered scheme.

#include "platform/webkit/WebKit.h"

#include <atomic>

namespace tavrel::webkit {

// A request of a registered scheme, with the handler's answer.
class RecordedSchemeTask final : public WKURLSchemeTask {
public:
    explicit RecordedSchemeTask(std::string url) : url(std::move(url)) {}
    std::string URL() const override { return url; }
    void didReceiveResponse(const std::string& mimeType, const std::string& data) override
    {
        answer = "response " + mimeType + " " + data;
    }
    void didFailWithError(const std::string& description) override { answer = "error " + description; }

    std::string url;
    std::string answer; // empty until the handler answers
};

class RecordingBackend final : public WebViewBackend {
public:
    RecordingBackend(const WKWebViewConfiguration& configuration, CGRect frame, WebViewClient& client);

    bool IsLoading() const override { return loading.load(); }
    void LoadHTMLString(const std::string& html, const std::string& baseURL) override;
    void EvaluateJavaScript(const std::string& script, EvaluationCompletion completion) override;
    void SetDrawsBackground(bool draws) override { drawsBackground = draws; }
    void SetAllowsMagnification(bool allows) override { magnification = allows; }
    void SetFrame(CGRect rect) override { frame = rect; }
    void SetPageZoom(double zoom) override { pageZoom = zoom; }

    // ---- the page's side -----------------------------------------------------
    // Ends the current load and reports the finished navigation.
    void FinishLoading();
    void PostMessage(const std::string& name, FoundationObject body);
    // Requests a URL "scheme:..." the way the page would; returns the task.
    std::shared_ptr<RecordedSchemeTask> Request(const std::string& url);
    // Runs the pending evaluation completions with this result or error.
    void CompleteEvaluations(const std::string* result, const std::string* error);
    // A right click: WebKit's menu as given; returns what would be shown
    // (nothing shows when it is empty).
    NSMenu OpenContextMenu(NSMenu menu);
    // A mouse event at a point of the web view: whether the web view takes it.
    bool MouseEventAt(CGPoint point) { return client.TakesMouseEventAt(point); }

    // ---- what was asked --------------------------------------------------------
    const WKWebViewConfiguration configuration; // as the web view was created with it
    CGRect frame;
    std::vector<std::string> loadedHTML;
    std::vector<std::string> baseURLs;
    std::vector<std::string> evaluated;
    bool drawsBackground = true;
    bool magnification = true;
    double pageZoom = 1.0;

private:
    WebViewClient& client;
    std::atomic<bool> loading{false};
    std::vector<EvaluationCompletion> pending;
};

class RecordingWebKit final : public WKProcessPool {
public:
    std::unique_ptr<WebViewBackend> CreateBackend(const WKWebViewConfiguration& configuration, CGRect frame,
                                                  WebViewClient& client) override;
    // The backend of the web view created last, or none.
    RecordingBackend* Last() const { return last; }
    int Created() const { return created; }

private:
    RecordingBackend* last = nullptr;
    int created = 0;
};

} // namespace tavrel::webkit
