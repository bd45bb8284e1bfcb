/*
 * Hosts a WebView2 controller in the editor's parent window and connects it to a WebViewOwner.
 * WindowsEditor::Open attaches the view to the plug-in and starts an asynchronous controller
 * creation. If its generation still matches, the completion handler runs ConfigureWebView, which
 * applies settings, injects scripts, registers event handlers, sizes the view and tells the owner
 * it is ready. Until then LoadHTML and EvaluateJavaScript find no view and do nothing. The view
 * pointer and bounds are shared under viewMutex, and CloseWebView removes the handlers by their
 * saved tokens and closes the controller.
 */
#include "editor/windows/WindowsWebView.h"

#include "editor/windows/SystemBrowser.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tavrel::editor {

using webview2::Callback;
using webview2::ComPtr;

namespace {

// A string that WebView2 handed out, freed when the handler ends.
class TaskMemString {
public:
    TaskMemString() = default;
    // CoTaskMemFree accepts null, so an instance that was never filled frees nothing.
    ~TaskMemString() { CoTaskMemFree(text); }
    // Copying is deleted so each string is freed exactly once.
    TaskMemString(const TaskMemString&) = delete;
    TaskMemString& operator=(const TaskMemString&) = delete;
    // Gives the address for a WebView2 out parameter; each instance is filled by one call.
    LPWSTR* Put() { return &text; }
    LPCWSTR Get() const { return text; }

private:
    LPWSTR text = nullptr;
};

// The JSON string "kp32": the one message that is a space key for the host.
constexpr char kSpaceKeyMessage[] = "\"kp32\"";

std::int32_t ToPixel(float value)
{
    // Infinities and NaN give 0.
    if (!std::isfinite(value))
        return 0;
    // Held to the range before rounding: lround beyond long's range (32 bits
    // on Windows) is unspecified.
    const double held = std::fmax(-2147483648.0, std::fmin(2147483647.0, static_cast<double>(value)));
    // 100.6 gives 101, and 3e9 is held to 2147483647.
    return static_cast<std::int32_t>(std::lround(held));
}

} // namespace

std::string Utf16ToUtf8(LPCWSTR text)
{
    if (!text || text[0] == 0)
        return {};
    // A length of -1 converts through the terminator, so the count includes it: "ab" needs 3.
    // Invalid UTF-16 fails the call and gives an empty result.
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    const int written =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), needed, nullptr, nullptr);
    if (written <= 0)
        return {};
    out.resize(static_cast<std::size_t>(written - 1)); // drop the converted terminator
    return out;
}

WideString Utf8ToUtf16(const char* text)
{
    if (!text || text[0] == 0)
        return {};
    // MB_ERR_INVALID_CHARS makes invalid UTF-8 fail, giving an empty result instead of replacement
    // characters.
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (needed <= 0)
        return {};
    WideString out(static_cast<std::size_t>(needed), WCHAR{0});
    const int written = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), needed);
    if (written <= 0)
        return {};
    out.resize(static_cast<std::size_t>(written - 1));
    return out;
}

bool ForwardSpaceKey(const framework::IKeyPress& key)
{
    if (key.VK != VK_SPACE)
        return false;
    // A null window handle posts to the calling thread's queue. Only the space key is forwarded
    // and returns true; every other key returns false.
    PostMessageA(nullptr, WM_KEYDOWN, VK_SPACE, 0);
    return true;
}

// ---- WindowsWebView -------------------------------------------------------------

WindowsWebView::WindowsWebView(WebViewOwner& owner, WebViewSettings settings)
    : owner(owner),
      settings(std::move(settings))
{
}

WindowsWebView::~WindowsWebView() { CloseWebView(); }

HRESULT WindowsWebView::OpenWebView(ICoreWebView2Environment* environment, HWND parent, RECT area)
{
    parentWindow = parent;
    {
        std::lock_guard lock(viewMutex);
        // Stored even when the environment is null, so later sizing starts from this area.
        bounds = area;
    }
    if (!environment)
        return E_POINTER;
    // Each open gets a new generation. CloseWebView or a later OpenWebView advances it, so a
    // completion from an earlier call returns without configuring.
    const unsigned generation = ++openGeneration;
    auto completed = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, generation](HRESULT result, ICoreWebView2Controller* created) -> HRESULT {
            if (generation != openGeneration)
                return S_OK; // the editor closed before the controller arrived
            return ConfigureWebView(result, created);
        });
    // Returns the creation call's result; the controller arrives later, in the handler.
    return environment->CreateCoreWebView2Controller(parent, completed.Get());
}

void WindowsWebView::CloseWebView()
{
    // Advanced first, so a creation still in flight is ignored when it completes.
    ++openGeneration;
    ComPtr<ICoreWebView2> view;
    {
        std::lock_guard lock(viewMutex);
        // Moved out under the lock, so from here WebView() gives null to LoadHTML and
        // EvaluateJavaScript while the handlers are removed outside the lock.
        view = std::move(webView);
    }
    if (view) {
        view->remove_WebMessageReceived(tokens.webMessage);
        view->remove_NavigationStarting(tokens.navigationStarting);
        view->remove_NavigationCompleted(tokens.navigationCompleted);
        view->remove_NewWindowRequested(tokens.newWindow);
        // DownloadStarting was registered only through ICoreWebView2_4, so it is removed through
        // it too.
        ComPtr<ICoreWebView2_4> view4;
        if (SUCCEEDED(view.As(&view4)) && view4)
            view4->remove_DownloadStarting(tokens.downloadStarting);
    }
    if (controller) {
        controller->Close();
        controller.Reset();
    }
    // Cleared so a second close passes no stale tokens; with no view and no controller, that close
    // only advances the generation.
    tokens = {};
}

HRESULT WindowsWebView::ConfigureWebView(HRESULT /*result*/, ICoreWebView2Controller* created)
{
    // A null controller leaves any earlier view in place, and configuration goes on with that
    // view.
    if (created) {
        controller = created;
        ComPtr<ICoreWebView2> view;
        {
            std::lock_guard lock(viewMutex);
            // Cleared before the new view is fetched, so readers never see the previous view
            // alongside the new controller.
            webView.Reset();
        }
        controller->get_CoreWebView2(view.ReleaseAndGetAddressOf());
        std::lock_guard lock(viewMutex);
        webView = view;
    }
    const ComPtr<ICoreWebView2> view = WebView();
    if (!view)
        return S_OK;

    controller->put_IsVisible(visible ? TRUE : FALSE);

    ComPtr<ICoreWebView2Settings> webSettings;
    view->get_Settings(webSettings.ReleaseAndGetAddressOf());
    if (webSettings) {
        webSettings->put_IsScriptEnabled(TRUE);
        webSettings->put_AreDefaultScriptDialogsEnabled(TRUE);
        webSettings->put_IsWebMessageEnabled(TRUE);
        // Context menus and dev tools are both on only when enableDevTools is set.
        webSettings->put_AreDefaultContextMenusEnabled(settings.enableDevTools ? TRUE : FALSE);
        webSettings->put_AreDevToolsEnabled(settings.enableDevTools ? TRUE : FALSE);
    }

    // These run in every new document before its own scripts, so they are added before the owner
    // is told the view is ready and loads the page. Their completion is not awaited.
    for (const char* script : {kBridgeScript, kKeyDownScript, kKeyUpScript}) {
        const WideString wide = Utf8ToUtf16(script);
        view->AddScriptToExecuteOnDocumentCreated(
            wide.c_str(),
            Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([](HRESULT, LPCWSTR) -> HRESULT {
                return S_OK;
            }).Get());
    }

    // Handlers are registered before OnWebViewReady, so the first page's messages and load event
    // reach the owner.
    RegisterHandlers(view.Get());

    if (!settings.opaque) {
        // A runtime without Controller2 keeps its default background.
        ComPtr<ICoreWebView2Controller2> controller2;
        if (SUCCEEDED(controller.As(&controller2)) && controller2)
            controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }

    // Bounds() picks up a SetWebViewBounds made while creation was pending, not only the area
    // given to OpenWebView.
    controller->put_Bounds(Bounds());

    owner.OnWebViewReady();
    return S_OK;
}

void WindowsWebView::RegisterHandlers(ICoreWebView2* view)
{
    // Each registration stores its token in tokens for CloseWebView. The lambdas capture this, so
    // they are removed before destruction through the destructor's CloseWebView.
    view->add_WebMessageReceived(
        Callback<ICoreWebView2WebMessageReceivedEventHandler>([this](ICoreWebView2* sender,
                                                                     ICoreWebView2WebMessageReceivedEventArgs* args)
                                                                  -> HRESULT {
            return ReceiveWebMessage(sender, args);
        }).Get(),
        &tokens.webMessage);

    view->add_NavigationStarting(Callback<ICoreWebView2NavigationStartingEventHandler>(
                                     [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                                         if (!args)
                                             return S_OK;
                                         TaskMemString uri;
                                         args->get_Uri(uri.Put());
                                         // A null URI converts to an empty string; the default
                                         // owner allows every navigation.
                                         if (!owner.OnCanNavigateToURL(Utf16ToUtf8(uri.Get()).c_str()))
                                             args->put_Cancel(TRUE);
                                         return S_OK;
                                     })
                                     .Get(),
                                 &tokens.navigationStarting);

    view->add_NavigationCompleted(
        Callback<ICoreWebView2NavigationCompletedEventHandler>([this](ICoreWebView2*,
                                                                      ICoreWebView2NavigationCompletedEventArgs* args)
                                                                   -> HRESULT {
            BOOL success = FALSE;
            if (args)
                args->get_IsSuccess(&success);
            // Only a successful navigation reaches the owner; a failed one, or null args, reports
            // nothing.
            if (success)
                owner.OnWebContentLoaded();
            return S_OK;
        }).Get(),
        &tokens.navigationCompleted);

    // A link asking for a new window opens in the system browser; once the
    // shell took it, the request is handled, so no second web-view window
    // opens. Otherwise the web view's default handling applies.
    view->add_NewWindowRequested(Callback<ICoreWebView2NewWindowRequestedEventHandler>(
                                     [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                                         if (!args)
                                             return S_OK;
                                         TaskMemString uri;
                                         if (FAILED(args->get_Uri(uri.Put())))
                                             return S_OK;
                                         if (OpenInSystemBrowser(parentWindow, uri.Get()))
                                             args->put_Handled(TRUE);
                                         return S_OK;
                                     })
                                     .Get(),
                                 &tokens.newWindow);

    ComPtr<ICoreWebView2_4> view4;
    ComPtr<ICoreWebView2>(view).As(&view4);
    if (!view4)
        return;
    view4->add_DownloadStarting(
        Callback<ICoreWebView2DownloadStartingEventHandler>([this](ICoreWebView2*,
                                                                   ICoreWebView2DownloadStartingEventArgs* args)
                                                                -> HRESULT {
            if (!args)
                return S_OK;
            args->put_Handled(TRUE); // no built-in download interface
            ComPtr<ICoreWebView2DownloadOperation> operation;
            args->get_DownloadOperation(operation.ReleaseAndGetAddressOf());
            TaskMemString mimeType;
            if (operation)
                operation->get_MimeType(mimeType.Put());
            // A refused MIME type cancels the download, but the result path is still set below.
            if (!owner.OnCanDownloadMIMEType(Utf16ToUtf8(mimeType.Get()).c_str()))
                args->put_Cancel(TRUE);
            TaskMemString proposed;
            args->get_ResultFilePath(proposed.Put());
            std::string path;
            // The default owner keeps the proposed path; an invalid one converts to an empty wide
            // string.
            owner.OnGetLocalDownloadPathForFile(Utf16ToUtf8(proposed.Get()).c_str(), path);
            const WideString widePath = Utf8ToUtf16(path.c_str());
            args->put_ResultFilePath(widePath.c_str());
            if (!operation)
                return S_OK;
            // These tokens are local, so the handlers stay registered on the operation and are not
            // removed here.
            EventRegistrationToken progressToken{0};
            EventRegistrationToken stateToken{0};
            operation->add_BytesReceivedChanged(
                Callback<ICoreWebView2BytesReceivedChangedEventHandler>([this](ICoreWebView2DownloadOperation* op,
                                                                               IUnknown*) -> HRESULT {
                    INT64 received = 0;
                    INT64 total = 0;
                    if (op) {
                        op->get_BytesReceived(&received);
                        op->get_TotalBytesToReceive(&total);
                    }
                    // Negative counts are reported as 0.
                    owner.OnReceivedData(static_cast<std::size_t>(received < 0 ? 0 : received),
                                         static_cast<std::size_t>(total < 0 ? 0 : total));
                    return S_OK;
                }).Get(),
                &progressToken);
            operation->add_StateChanged(
                Callback<ICoreWebView2StateChangedEventHandler>([this](ICoreWebView2DownloadOperation* op,
                                                                       IUnknown*) -> HRESULT {
                    if (!op)
                        return S_OK;
                    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                    op->get_State(&state);
                    TaskMemString file;
                    op->get_ResultFilePath(file.Put());
                    const std::string utf8 = Utf16ToUtf8(file.Get());
                    // Only completed and interrupted states reach the owner; in-progress changes
                    // are ignored.
                    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED)
                        owner.OnDownloadedFile(utf8.c_str());
                    else if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED)
                        owner.OnFailedToDownloadFile(utf8.c_str());
                    return S_OK;
                }).Get(),
                &stateToken);
            return S_OK;
        }).Get(),
        &tokens.downloadStarting);
}

HRESULT WindowsWebView::ReceiveWebMessage(ICoreWebView2* /*sender*/, ICoreWebView2WebMessageReceivedEventArgs* args)
{
    // Whatever the page posts, nothing may leave this handler: WebView2
    // calls it through COM, which carries no C++ exception.
    try {
        TaskMemString json;
        if (args)
            args->get_WebMessageAsJson(json.Put());
        // Null args leave the text empty, and the owner still receives it.
        const std::string text = Utf16ToUtf8(json.Get());
        // A string posted by the page arrives as JSON text, so the comparison includes its quotes.
        // The space key goes to the parent window, and the message goes no further.
        if (text == kSpaceKeyMessage) {
            PostMessageA(parentWindow, WM_KEYDOWN, VK_SPACE, 0);
            return S_OK;
        }
        owner.OnMessageFromWebView(text.c_str());
    } catch (...) {
    }
    return S_OK;
}

void WindowsWebView::LoadHTML(const char* html)
{
    const ComPtr<ICoreWebView2> view = WebView();
    if (!view)
        return;
    // Invalid UTF-8 converts to an empty string, which is still navigated to.
    const WideString wide = Utf8ToUtf16(html);
    view->NavigateToString(wide.c_str());
}

void WindowsWebView::EvaluateJavaScript(const char* script)
{
    const ComPtr<ICoreWebView2> view = WebView();
    if (!view || !script)
        return;
    const WideString wide = Utf8ToUtf16(script);
    // With no completion handler, the script's result is not returned.
    view->ExecuteScript(wide.c_str(), nullptr);
}

void WindowsWebView::SetWebViewBounds(float x, float y, float width, float height, float scale)
{
    const float s = framework::UsableDrawScale(scale);
    // Edges are scaled: x 10, y 20, width 300, height 200 at scale 1.5 give left 15, top 30, right
    // 465, bottom 330.
    const RECT area{ToPixel(x * s), ToPixel(y * s), ToPixel((x + width) * s), ToPixel((y + height) * s)};
    {
        std::lock_guard lock(viewMutex);
        // Stored even without a controller, so ConfigureWebView applies it later.
        bounds = area;
    }
    if (controller)
        controller->put_Bounds(area);
}

RECT WindowsWebView::Bounds() const
{
    std::lock_guard lock(viewMutex);
    return bounds;
}

ComPtr<ICoreWebView2> WindowsWebView::WebView() const
{
    std::lock_guard lock(viewMutex);
    // The copy holds its own reference, so a concurrent CloseWebView cannot release the view
    // during the caller's use.
    return webView;
}

// ---- WindowsEditor --------------------------------------------------------------

WindowsEditor::WindowsEditor(framework::PluginBase& plugin, WebViewSettings settings)
    : plugin(plugin),
      owner(plugin),
      view(owner, std::move(settings))
{
}

WindowsEditor::~WindowsEditor() { Close(); }

HRESULT WindowsEditor::Open(ICoreWebView2Environment* environment, HWND parentWindow, RECT bounds)
{
    // The view is attached and the key handler set before the asynchronous open. open is set even
    // if opening fails, so Close still detaches them.
    plugin.AttachWebView(&view);
    plugin.SetKeyDownHandler(ForwardSpaceKey);
    open = true;
    return view.OpenWebView(environment, parentWindow, bounds);
}

void WindowsEditor::Close()
{
    if (!open)
        return;
    open = false;
    // Detached before the view closes, so the plug-in stops sending scripts to it. The open flag
    // makes a second Close, such as the destructor's, do nothing.
    plugin.AttachWebView(nullptr);
    plugin.SetKeyDownHandler(nullptr);
    view.CloseWebView();
}

} // namespace tavrel::editor
