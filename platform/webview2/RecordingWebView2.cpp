/*
 * Implements the recording web view, its settings, its controller and its environment. Each call
 * appends a line to the CallLog they share, and the inputs that tests inspect are also kept under
 * a per-object mutex. The environment creates controllers synchronously and keeps them. Each
 * controller creates its own web view, which creates its settings, and all of them share one log
 * and copies of the options.
 */
#include "platform/webview2/RecordingWebView2.h"

#include <algorithm>

namespace tavrel::webview2 {

namespace {
// Any nonzero BOOL prints as TRUE, so put_IsVisible(2) logs "put_IsVisible TRUE".
std::string Flag(BOOL value) { return value ? "TRUE" : "FALSE"; }
} // namespace

void CallLog::Add(std::string entry)
{
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
}

std::vector<std::string> CallLog::Entries() const
{
    std::lock_guard lock(mutex);
    return entries;
}

void CallLog::Clear()
{
    std::lock_guard lock(mutex);
    entries.clear();
}

// ---- settings ---------------------------------------------------------------

HRESULT RecordingSettings::put_IsScriptEnabled(BOOL enabled)
{
    log.Add("put_IsScriptEnabled " + Flag(enabled));
    return S_OK;
}
HRESULT RecordingSettings::put_AreDefaultScriptDialogsEnabled(BOOL enabled)
{
    log.Add("put_AreDefaultScriptDialogsEnabled " + Flag(enabled));
    return S_OK;
}
HRESULT RecordingSettings::put_IsWebMessageEnabled(BOOL enabled)
{
    log.Add("put_IsWebMessageEnabled " + Flag(enabled));
    return S_OK;
}
HRESULT RecordingSettings::put_AreDefaultContextMenusEnabled(BOOL enabled)
{
    log.Add("put_AreDefaultContextMenusEnabled " + Flag(enabled));
    return S_OK;
}
HRESULT RecordingSettings::put_AreDevToolsEnabled(BOOL enabled)
{
    log.Add("put_AreDevToolsEnabled " + Flag(enabled));
    return S_OK;
}

// ---- web view -----------------------------------------------------------------

RecordingWebView::RecordingWebView(CallLog& log, const RecordingOptions& options)
    : log(log),
      options(options),
      settings(Make<RecordingSettings>(log))
{
}

bool RecordingWebView::Offers(REFIID riid) const
{
    // Refuses only ICoreWebView2_4, and only when offerWebView4 is off; it returns true for every
    // other id.
    return options.offerWebView4 || !(riid == IidOf<ICoreWebView2_4>());
}

HRESULT RecordingWebView::get_Settings(ICoreWebView2Settings** out)
{
    log.Add("get_Settings");
    if (!out)
        return E_POINTER;
    // The caller receives its own reference while the web view keeps settings, so each
    // get_Settings must be matched by one Release.
    settings->AddRef();
    *out = settings.Get();
    return S_OK;
}

HRESULT RecordingWebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
{
    if (!javaScript)
        return E_INVALIDARG;
    const std::string script = ToUtf8(javaScript);
    log.Add("AddScriptToExecuteOnDocumentCreated " + script);
    // The id is the script count after the push, so the first script gets "1" and the second "2".
    // It is read inside the lock, so two concurrent adds cannot get the same id.
    std::size_t id = 0;
    {
        std::lock_guard lock(mutex);
        scripts.push_back(script);
        id = scripts.size();
    }
    // The handler runs after the lock is released, so it may call Scripts() or add another script
    // without deadlocking on the non-recursive mutex.
    if (handler) {
        const std::u16string idText = ToUtf16(std::to_string(id));
        handler->Invoke(S_OK, idText.c_str());
    }
    return S_OK;
}

HRESULT RecordingWebView::ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler)
{
    if (!javaScript)
        return E_INVALIDARG;
    const std::string script = ToUtf8(javaScript);
    log.Add("ExecuteScript " + script);
    {
        std::lock_guard lock(mutex);
        executed.push_back(script);
    }
    // Every script completes with the JSON text null, whatever the script is.
    if (handler)
        handler->Invoke(S_OK, u"null");
    return S_OK;
}

HRESULT RecordingWebView::NavigateToString(LPCWSTR htmlContent)
{
    if (!htmlContent)
        return E_INVALIDARG;
    std::string html = ToUtf8(htmlContent);
    // Only the UTF-8 length is logged, for example "NavigateToString (3 bytes)" for <p>; the text
    // itself goes into navigated.
    log.Add("NavigateToString (" + std::to_string(html.size()) + " bytes)");
    std::lock_guard lock(mutex);
    // The untouched UTF-16 is kept beside the UTF-8 copy, but only the last one, since each
    // navigation overwrites it.
    lastNavigated = htmlContent;
    navigated.push_back(std::move(html));
    return S_OK;
}

void RecordingWebView::OnRegistrationCall(const char* call, INT64 token)
{
    // Logs lines such as "add_WebMessageReceived token 1", so a test sees which token each add
    // returned and each remove named.
    log.Add(std::string(call) + " token " + std::to_string(token));
}

std::vector<std::string> RecordingWebView::Scripts() const
{
    std::lock_guard lock(mutex);
    return scripts;
}
std::vector<std::string> RecordingWebView::ExecutedScripts() const
{
    std::lock_guard lock(mutex);
    return executed;
}
std::vector<std::string> RecordingWebView::NavigatedHtml() const
{
    std::lock_guard lock(mutex);
    return navigated;
}
std::u16string RecordingWebView::LastNavigatedUtf16() const
{
    std::lock_guard lock(mutex);
    return lastNavigated;
}

void RecordingWebView::MarkClosed() { events.Close(); }

std::size_t RecordingWebView::HandlerCount() const { return events.Count(); }

void RecordingWebView::FireWebMessage(const std::u16string* json)
{
    auto args = Make<WebMessageArgs>(json);
    // Handlers run synchronously here, so by the time this returns, every registered handler has
    // seen the message unless a close cut the run short.
    events.Fire<ICoreWebView2WebMessageReceivedEventHandler>(this, args.Get());
}

bool RecordingWebView::FireNavigationStarting(const std::u16string& uri)
{
    auto args = Make<NavigationStartingArgs>(uri);
    events.Fire<ICoreWebView2NavigationStartingEventHandler>(this, args.Get());
    // Read after every handler ran, so the last value stored through put_Cancel wins; when the
    // view is closed no handler runs and this is false.
    return args->Cancelled();
}

void RecordingWebView::FireNavigationCompleted(bool success)
{
    auto args = Make<NavigationCompletedArgs>(success);
    events.Fire<ICoreWebView2NavigationCompletedEventHandler>(this, args.Get());
}

bool RecordingWebView::FireNewWindowRequested(const std::u16string& uri)
{
    auto args = Make<NewWindowRequestedArgs>(uri);
    events.Fire<ICoreWebView2NewWindowRequestedEventHandler>(this, args.Get());
    return args->Handled();
}

ComPtr<DownloadStartingArgs> RecordingWebView::FireDownloadStarting(const std::u16string& mimeType,
                                                                    const std::u16string& proposedPath)
{
    auto args = Make<DownloadStartingArgs>(mimeType, proposedPath);
    events.Fire<ICoreWebView2DownloadStartingEventHandler>(this, args.Get());
    // The args themselves are returned, since a download carries several outcomes: cancel,
    // handled, result path and the operation.
    return args;
}

// ---- controller -----------------------------------------------------------------

RecordingController::RecordingController(CallLog& log, const RecordingOptions& options)
    : log(log),
      options(options),
      webView(Make<RecordingWebView>(log, options))
{
}

bool RecordingController::Offers(REFIID riid) const
{
    return options.offerController2 || !(riid == IidOf<ICoreWebView2Controller2>());
}

HRESULT RecordingController::get_CoreWebView2(ICoreWebView2** out)
{
    log.Add("get_CoreWebView2");
    if (!out)
        return E_POINTER;
    std::lock_guard lock(mutex);
    // Without a web view the out-parameter is still set to null, so a caller that ignores the
    // E_FAIL reads no stale pointer.
    if (!options.controllerHasWebView || !webView) {
        *out = nullptr;
        return E_FAIL;
    }
    webView->AddRef();
    *out = webView.Get();
    return S_OK;
}

HRESULT RecordingController::put_IsVisible(BOOL isVisible)
{
    log.Add("put_IsVisible " + Flag(isVisible));
    return S_OK;
}

HRESULT RecordingController::put_Bounds(RECT r)
{
    log.Add("put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
            std::to_string(r.bottom));
    std::lock_guard lock(mutex);
    // Only the last rectangle is kept here, while the log holds every one in order.
    bounds = r;
    return S_OK;
}

RECT RecordingController::Bounds() const
{
    std::lock_guard lock(mutex);
    return bounds;
}

HRESULT RecordingController::Close()
{
    log.Add("Close");
    // Closing empties the web view's handler lists but keeps webView, so get_CoreWebView2 still
    // hands out the closed view.
    if (webView)
        webView->MarkClosed();
    return S_OK;
}

HRESULT RecordingController::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c)
{
    // Channels are logged in A, R, G, B order as decimal numbers, so opaque white gives
    // "put_DefaultBackgroundColor 255 255 255 255".
    log.Add("put_DefaultBackgroundColor " + std::to_string(c.A) + " " + std::to_string(c.R) + " " +
            std::to_string(c.G) + " " + std::to_string(c.B));
    return S_OK;
}

// ---- environment ------------------------------------------------------------------

HRESULT RecordingEnvironment::CreateCoreWebView2Controller(
    HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
{
    log.Add("CreateCoreWebView2Controller");
    if (!handler)
        return E_POINTER;
    // Failure goes through the handler with a null controller while the call itself returns S_OK;
    // no controller is stored.
    if (options.controllerCreationFails) {
        handler->Invoke(E_FAIL, nullptr);
        return S_OK;
    }
    auto controller = Make<RecordingController>(log, options);
    // Stored before the handler runs, so a handler that calls LastController() already finds it,
    // and the environment keeps it alive.
    controllers.push_back(controller);
    handler->Invoke(S_OK, controller.Get());
    return S_OK;
}

} // namespace tavrel::webview2
