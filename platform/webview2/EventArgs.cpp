/*
 * Implements the getters and setters of the WebView2 event-argument and download objects. Strings
 * leave through HandOut as task-memory copies, and setters only record the value for the raising
 * code to read back. DownloadStartingArgs creates its DownloadOperation from the same proposed
 * path and passes later path changes on to it.
 */
#include "platform/webview2/EventArgs.h"

namespace tavrel::webview2 {

namespace {
// Copies the text with CoTaskMemStrDup, so the caller owns the string and frees it with
// CoTaskMemFree; a failed allocation returns E_OUTOFMEMORY.
HRESULT HandOut(const std::u16string& text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = CoTaskMemStrDup(text.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

template <typename T>
HRESULT Put(T value, T* out)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}
} // namespace

HRESULT WebMessageArgs::get_Source(LPWSTR* out) { return HandOut(source, out); }

HRESULT WebMessageArgs::get_WebMessageAsJson(LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    // When failing is set, the call returns E_FAIL and leaves a null string, so a caller that
    // frees the result after a failure frees nothing.
    if (failing) {
        *out = nullptr;
        return E_FAIL;
    }
    return HandOut(json, out);
}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* out) { return HandOut(uri, out); }
HRESULT NavigationStartingArgs::get_Cancel(BOOL* out) { return Put(cancel, out); }
HRESULT NavigationStartingArgs::put_Cancel(BOOL value)
{
    cancel = value;
    return S_OK;
}

// The explicit BOOL fixes Put's type from the out-parameter, whatever type the conditional yields.
HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* out) { return Put<BOOL>(success ? TRUE : FALSE, out); }

HRESULT NewWindowRequestedArgs::get_Uri(LPWSTR* out) { return HandOut(uri, out); }
HRESULT NewWindowRequestedArgs::get_Handled(BOOL* out) { return Put(handled, out); }
HRESULT NewWindowRequestedArgs::put_Handled(BOOL value)
{
    handled = value;
    return S_OK;
}

HRESULT DownloadOperation::get_MimeType(LPWSTR* out) { return HandOut(mimeType, out); }
HRESULT DownloadOperation::get_ResultFilePath(LPWSTR* out) { return HandOut(path, out); }
HRESULT DownloadOperation::get_BytesReceived(INT64* out) { return Put<INT64>(0, out); }
HRESULT DownloadOperation::get_TotalBytesToReceive(INT64* out) { return Put<INT64>(0, out); }
HRESULT DownloadOperation::get_State(COREWEBVIEW2_DOWNLOAD_STATE* out)
{
    return Put(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS, out);
}
HRESULT DownloadOperation::add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                                    EventRegistrationToken* token)
{
    if (!handler || !token)
        return E_POINTER;
    // One counter serves both events, so no two tokens from one operation are equal.
    token->value = ++handlers;
    return S_OK;
}
HRESULT DownloadOperation::add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                            EventRegistrationToken* token)
{
    if (!handler || !token)
        return E_POINTER;
    token->value = ++handlers;
    return S_OK;
}

DownloadStartingArgs::DownloadStartingArgs(std::u16string mimeType, std::u16string proposedPath)
    : operation(Make<DownloadOperation>(std::move(mimeType), proposedPath)),
      resultPath(std::move(proposedPath))
{
}
HRESULT DownloadStartingArgs::get_DownloadOperation(ICoreWebView2DownloadOperation** out)
{
    if (!out)
        return E_POINTER;
    // The caller gets its own reference and releases it; the object keeps its own.
    operation->AddRef();
    *out = operation.Get();
    return S_OK;
}
HRESULT DownloadStartingArgs::get_Cancel(BOOL* out) { return Put(cancel, out); }
HRESULT DownloadStartingArgs::put_Cancel(BOOL value)
{
    cancel = value;
    return S_OK;
}
HRESULT DownloadStartingArgs::get_ResultFilePath(LPWSTR* out) { return HandOut(resultPath, out); }
// A null path is refused; an accepted path also goes to the operation, so its get_ResultFilePath
// reports the same path.
HRESULT DownloadStartingArgs::put_ResultFilePath(LPCWSTR value)
{
    if (!value)
        return E_INVALIDARG;
    resultPath = value;
    operation->SetResultPath(resultPath);
    return S_OK;
}
HRESULT DownloadStartingArgs::get_Handled(BOOL* out) { return Put(handled, out); }
HRESULT DownloadStartingArgs::put_Handled(BOOL value)
{
    handled = value;
    return S_OK;
}

} // namespace tavrel::webview2
