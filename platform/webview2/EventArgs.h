/*
 * Argument objects for the web view's events and for a download, each a reference-counted COM
 * object built by the side that raises the event. The constructor fixes the values a handler may
 * read, and the put_ calls let handlers leave a choice in a field. After the handlers have run,
 * the raising side reads that choice back through plain accessors such as Cancelled, Handled and
 * ResultPath.
 */
#pragma once

// Event arguments as the web view hands them to handlers; shared by the
// recording and the browser-backed web views.

#include "platform/webview2/ComSupport.h"

#include <string>

namespace tavrel::webview2 {

// Both failing and json are fixed at construction, so one object either fails get_WebMessageAsJson
// or never does; a test that wants both cases builds two objects.
class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // A null text makes get_WebMessageAsJson fail, as for a message that the
    // runtime cannot hand out.
    explicit WebMessageArgs(const std::u16string* json, std::u16string source = u"")
        : failing(json == nullptr),
          json(json ? *json : u""),
          source(std::move(source))
    {
    }
    HRESULT get_Source(LPWSTR* out) override;
    HRESULT get_WebMessageAsJson(LPWSTR* out) override;

private:
    bool failing;
    // Left empty for a null text, so an empty message and a failing one differ only in failing.
    std::u16string json;
    // Defaults to the empty string when the caller names no source.
    std::u16string source;
};

class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationStartingArgs(std::u16string uri) : uri(std::move(uri)) {}
    HRESULT get_Uri(LPWSTR* out) override;
    HRESULT get_Cancel(BOOL* out) override;
    HRESULT put_Cancel(BOOL value) override;
    // Compares against FALSE, so any nonzero value in cancel reads as cancelled, not just TRUE.
    bool Cancelled() const { return cancel != FALSE; }

private:
    std::u16string uri;
    BOOL cancel = FALSE;
};

class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
public:
    explicit NavigationCompletedArgs(bool success) : success(success) {}
    HRESULT get_IsSuccess(BOOL* out) override;

private:
    bool success;
};

class NewWindowRequestedArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowRequestedArgs(std::u16string uri) : uri(std::move(uri)) {}
    HRESULT get_Uri(LPWSTR* out) override;
    HRESULT get_Handled(BOOL* out) override;
    HRESULT put_Handled(BOOL value) override;
    // Same rule as Cancelled above: any nonzero value in handled reads as handled.
    bool Handled() const { return handled != FALSE; }

private:
    std::u16string uri;
    BOOL handled = FALSE;
};

class DownloadOperation final : public ComObject<ICoreWebView2DownloadOperation> {
public:
    DownloadOperation(std::u16string mimeType, std::u16string path)
        : mimeType(std::move(mimeType)),
          path(std::move(path))
    {
    }
    HRESULT get_MimeType(LPWSTR* out) override;
    HRESULT get_ResultFilePath(LPWSTR* out) override;
    HRESULT get_BytesReceived(INT64* out) override;
    HRESULT get_TotalBytesToReceive(INT64* out) override;
    HRESULT get_State(COREWEBVIEW2_DOWNLOAD_STATE* out) override;
    HRESULT add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                     EventRegistrationToken* token) override;
    HRESULT add_StateChanged(ICoreWebView2StateChangedEventHandler* handler, EventRegistrationToken* token) override;

    void SetResultPath(std::u16string p) { path = std::move(p); }
    // Reads the counter kept for progress and state handlers; it starts at zero.
    int HandlerCount() const { return handlers; }

private:
    std::u16string mimeType;
    std::u16string path;
    int handlers = 0;
};

class DownloadStartingArgs final : public ComObject<ICoreWebView2DownloadStartingEventArgs> {
public:
    DownloadStartingArgs(std::u16string mimeType, std::u16string proposedPath);
    HRESULT get_DownloadOperation(ICoreWebView2DownloadOperation** out) override;
    HRESULT get_Cancel(BOOL* out) override;
    HRESULT put_Cancel(BOOL value) override;
    HRESULT get_ResultFilePath(LPWSTR* out) override;
    HRESULT put_ResultFilePath(LPCWSTR value) override;
    HRESULT get_Handled(BOOL* out) override;
    HRESULT put_Handled(BOOL value) override;

    bool Cancelled() const { return cancel != FALSE; }
    bool Handled() const { return handled != FALSE; }
    const std::u16string& ResultPath() const { return resultPath; }
    // Dereferences without a check, so it relies on operation having been set before any call.
    const DownloadOperation& Operation() const { return *operation.Get(); }

private:
    // The args hold one reference, which keeps the operation alive at least as long as the args;
    // Operation() reads it by reference.
    ComPtr<DownloadOperation> operation;
    std::u16string resultPath;
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
};

} // namespace tavrel::webview2
