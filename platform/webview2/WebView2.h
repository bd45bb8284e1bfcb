#pragma once

// Our declarations of the WebView2 interfaces that the Windows web view calls,
// with their public names and the shape of their COM calls: reference counted,
// results as HRESULT, out-parameters by pointer, strings handed out by the
// callee in CoTaskMemAlloc blocks. Only the operations used here are declared.
// Interface identifiers are this layer's own; they only have to tell the
// interfaces apart within this process.

#include "platform/webview2/WinApi.h"

#include <atomic>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
using IID = GUID;
using REFIID = const IID&;

constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

namespace tavrel::webview2::detail {
constexpr IID MakeIid(std::uint32_t n) { return IID{0x7a5e0000u + n, 0x5742, 0x3256, {0x54, 0x61, 0x76, 0x72, 0x65, 0x6c, 0, 0}}; }
} // namespace tavrel::webview2::detail

#define TAVREL_WV2_IID(n) static constexpr IID iid = ::tavrel::webview2::detail::MakeIid(n)

struct IUnknown {
    TAVREL_WV2_IID(0);
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct EventRegistrationToken {
    INT64 value;
};

struct COREWEBVIEW2_COLOR {
    std::uint8_t A;
    std::uint8_t R;
    std::uint8_t G;
    std::uint8_t B;
};

enum COREWEBVIEW2_DOWNLOAD_STATE {
    COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS = 0,
    COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED = 1,
    COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED = 2,
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2DownloadOperation;

// Handlers: one interface per callback form, each with one Invoke.
template <typename... Args>
struct WebView2Handler : IUnknown {
    using Signature = HRESULT(Args...);
    virtual HRESULT Invoke(Args... args) = 0;

protected:
    ~WebView2Handler() = default;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
    : WebView2Handler<HRESULT, ICoreWebView2Controller*> {
    TAVREL_WV2_IID(1);
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : WebView2Handler<HRESULT, LPCWSTR> {
    TAVREL_WV2_IID(2);
};
struct ICoreWebView2ExecuteScriptCompletedHandler : WebView2Handler<HRESULT, LPCWSTR> {
    TAVREL_WV2_IID(3);
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    TAVREL_WV2_IID(10);
    virtual HRESULT get_Source(LPWSTR* source) = 0;
    // The posted message as JSON text; the caller frees it with CoTaskMemFree.
    virtual HRESULT get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;
};
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    TAVREL_WV2_IID(11);
    virtual HRESULT get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT put_Cancel(BOOL cancel) = 0;
};
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    TAVREL_WV2_IID(12);
    virtual HRESULT get_IsSuccess(BOOL* isSuccess) = 0;
};
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    TAVREL_WV2_IID(13);
    virtual HRESULT get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT get_Handled(BOOL* handled) = 0;
    virtual HRESULT put_Handled(BOOL handled) = 0;
};
struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
    TAVREL_WV2_IID(14);
    virtual HRESULT get_DownloadOperation(ICoreWebView2DownloadOperation** operation) = 0;
    virtual HRESULT get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT put_Cancel(BOOL cancel) = 0;
    virtual HRESULT get_ResultFilePath(LPWSTR* path) = 0;
    virtual HRESULT put_ResultFilePath(LPCWSTR path) = 0;
    virtual HRESULT get_Handled(BOOL* handled) = 0;
    virtual HRESULT put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler
    : WebView2Handler<ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*> {
    TAVREL_WV2_IID(20);
};
struct ICoreWebView2NavigationStartingEventHandler
    : WebView2Handler<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*> {
    TAVREL_WV2_IID(21);
};
struct ICoreWebView2NavigationCompletedEventHandler
    : WebView2Handler<ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*> {
    TAVREL_WV2_IID(22);
};
struct ICoreWebView2NewWindowRequestedEventHandler
    : WebView2Handler<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*> {
    TAVREL_WV2_IID(23);
};
struct ICoreWebView2DownloadStartingEventHandler
    : WebView2Handler<ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*> {
    TAVREL_WV2_IID(24);
};
struct ICoreWebView2BytesReceivedChangedEventHandler : WebView2Handler<ICoreWebView2DownloadOperation*, IUnknown*> {
    TAVREL_WV2_IID(25);
};
struct ICoreWebView2StateChangedEventHandler : WebView2Handler<ICoreWebView2DownloadOperation*, IUnknown*> {
    TAVREL_WV2_IID(26);
};

struct ICoreWebView2DownloadOperation : IUnknown {
    TAVREL_WV2_IID(30);
    virtual HRESULT get_MimeType(LPWSTR* mimeType) = 0;
    virtual HRESULT get_ResultFilePath(LPWSTR* path) = 0;
    virtual HRESULT get_BytesReceived(INT64* bytes) = 0;
    virtual HRESULT get_TotalBytesToReceive(INT64* bytes) = 0;
    virtual HRESULT get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) = 0;
    virtual HRESULT add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                             EventRegistrationToken* token) = 0;
    virtual HRESULT add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                     EventRegistrationToken* token) = 0;
};

struct ICoreWebView2Settings : IUnknown {
    TAVREL_WV2_IID(40);
    virtual HRESULT put_IsScriptEnabled(BOOL enabled) = 0;
    virtual HRESULT put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
    virtual HRESULT put_IsWebMessageEnabled(BOOL enabled) = 0;
    virtual HRESULT put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT put_AreDevToolsEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2 : IUnknown {
    TAVREL_WV2_IID(50);
    virtual HRESULT get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT NavigateToString(LPCWSTR htmlContent) = 0;
    virtual HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
    virtual HRESULT remove_WebMessageReceived(EventRegistrationToken token) = 0;
    virtual HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
    virtual HRESULT remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                            EventRegistrationToken* token) = 0;
    virtual HRESULT remove_NavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
    virtual HRESULT remove_NewWindowRequested(EventRegistrationToken token) = 0;
};

struct ICoreWebView2_4 : ICoreWebView2 {
    TAVREL_WV2_IID(51);
    virtual HRESULT add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                         EventRegistrationToken* token) = 0;
    virtual HRESULT remove_DownloadStarting(EventRegistrationToken token) = 0;
};

struct ICoreWebView2Controller : IUnknown {
    TAVREL_WV2_IID(60);
    virtual HRESULT get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
    virtual HRESULT put_IsVisible(BOOL isVisible) = 0;
    virtual HRESULT put_Bounds(RECT bounds) = 0;
    virtual HRESULT Close() = 0;
};

struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    TAVREL_WV2_IID(61);
    virtual HRESULT put_DefaultBackgroundColor(COREWEBVIEW2_COLOR backgroundColor) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    TAVREL_WV2_IID(70);
    // Creates a controller on the parent window; the handler runs later, on
    // the thread that runs the environment's message loop.
    virtual HRESULT CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

namespace tavrel::webview2 {

// A counted reference, released when it goes.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : ptr(p)
    {
        if (ptr)
            ptr->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.ptr) {}
    ComPtr(ComPtr&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.Get()))
    {
    }
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(ptr, other.ptr);
        return *this;
    }

    T* Get() const { return ptr; }
    T* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
    void Reset()
    {
        if (T* old = std::exchange(ptr, nullptr))
            old->Release();
    }
    // For out-parameters: drops the current reference first.
    T** ReleaseAndGetAddressOf()
    {
        Reset();
        return &ptr;
    }
    // Takes over a reference without adding one.
    void Attach(T* p)
    {
        Reset();
        ptr = p;
    }
    T* Detach() { return std::exchange(ptr, nullptr); }
    template <typename U>
    HRESULT As(ComPtr<U>* out) const
    {
        if (!ptr)
            return E_POINTER;
        return ptr->QueryInterface(U::iid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }

private:
    T* ptr = nullptr;
};

template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args)
{
    ComPtr<T> p;
    p.Attach(new T(std::forward<Args>(args)...)); // starts with one reference
    return p;
}

// Reference counting and QueryInterface for a class implementing the listed
// interfaces (each deriving from IUnknown). Objects start with one reference.
template <typename... Interfaces>
class ComObject : public Interfaces... {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!Offers(riid))
            return E_NOINTERFACE;
        if (riid == IUnknown::iid) {
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            (Match<Interfaces>(riid, object) || ...);
        }
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override
    {
        const std::uint32_t left = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    // A derived class may refuse an interface it inherits (an older runtime).
    virtual bool Offers(REFIID riid) const { return true; }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    template <typename I>
    bool Match(REFIID riid, void** object)
    {
        if (riid == I::iid) {
            *object = static_cast<I*>(this);
            return true;
        }
        // An interface also answers for the interfaces it extends.
        if constexpr (std::is_base_of_v<ICoreWebView2, I> && !std::is_same_v<ICoreWebView2, I>) {
            if (riid == ICoreWebView2::iid) {
                *object = static_cast<ICoreWebView2*>(static_cast<I*>(this));
                return true;
            }
        }
        if constexpr (std::is_base_of_v<ICoreWebView2Controller, I> && !std::is_same_v<ICoreWebView2Controller, I>) {
            if (riid == ICoreWebView2Controller::iid) {
                *object = static_cast<ICoreWebView2Controller*>(static_cast<I*>(this));
                return true;
            }
        }
        return false;
    }

    std::atomic<std::uint32_t> refs{1};
};

namespace detail {
template <typename Handler, typename F, typename Signature>
class CallbackObject;

template <typename Handler, typename F, typename... Args>
class CallbackObject<Handler, F, HRESULT(Args...)> final : public ComObject<Handler> {
public:
    explicit CallbackObject(F f) : function(std::move(f)) {}
    HRESULT Invoke(Args... args) override { return function(args...); }

private:
    F function;
};
} // namespace detail

// Wraps a callable as a handler object, as WRL's Callback does.
template <typename Handler, typename F>
ComPtr<Handler> Callback(F function)
{
    ComPtr<Handler> handler;
    handler.Attach(new detail::CallbackObject<Handler, F, typename Handler::Signature>(std::move(function)));
    return handler;
}

} // namespace tavrel::webview2
