/*
 * Records each request a web view makes of its engine and lets a test act as the page, with every
 * page-side call reported through the web view's WebViewClient as a real engine would.
 * RecordingWebKit creates these backends and keeps the last one and a count.
 */
#include "platform/webkit/RecordingWebKit.h"

namespace tavrel::webkit {

RecordingBackend::RecordingBackend(const WKWebViewConfiguration& configuration, CGRect frame, WebViewClient& client)
    : configuration(configuration),
      frame(frame),
      client(client)
{
}

void RecordingBackend::LoadHTMLString(const std::string& html, const std::string& baseURL)
{
    loadedHTML.push_back(html);
    baseURLs.push_back(baseURL);
    loading = true;
}

void RecordingBackend::EvaluateJavaScript(const std::string& script, EvaluationCompletion completion)
{
    evaluated.push_back(script);
    // A null completion is recorded as evaluated but not queued, so CompleteEvaluations never
    // calls it.
    if (completion)
        pending.push_back(std::move(completion));
}

void RecordingBackend::FinishLoading()
{
    loading = false;
    client.NavigationFinished();
}

void RecordingBackend::PostMessage(const std::string& name, FoundationObject body)
{
    client.ScriptMessageReceived(WKScriptMessage{name, std::move(body)});
}

std::shared_ptr<RecordedSchemeTask> RecordingBackend::Request(const std::string& url)
{
    auto task = std::make_shared<RecordedSchemeTask>(url);
    // The scheme is the text before the first colon, so "tavrel:x" gives "tavrel"; with no colon
    // the whole URL is used.
    client.URLSchemeTaskStarted(url.substr(0, url.find(':')), task);
    return task;
}

void RecordingBackend::CompleteEvaluations(const std::string* result, const std::string* error)
{
    // Taking the list out first means a completion that evaluates again queues for the next call
    // instead of running now.
    auto completions = std::move(pending);
    pending.clear();
    for (auto& completion : completions)
        completion(result, error);
}

NSMenu RecordingBackend::OpenContextMenu(NSMenu menu)
{
    client.ContextMenuWillOpen(menu);
    return menu;
}

std::unique_ptr<WebViewBackend> RecordingWebKit::CreateBackend(const WKWebViewConfiguration& configuration,
                                                               CGRect frame, WebViewClient& client)
{
    auto backend = std::make_unique<RecordingBackend>(configuration, frame, client);
    last = backend.get();
    ++created;
    return backend;
}

} // namespace tavrel::webkit
