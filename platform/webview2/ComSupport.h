#pragma once

// Our COM helpers for the web view, doing what WRL's ComPtr and Callback do
// for Windows code: counted references, reference counting and
// QueryInterface for objects of ours, and callables wrapped as WebView2
// handlers. They rely only on the interfaces' names and their Invoke, so they
// serve WebView2.h as declared here and the SDK's alike.

#include "platform/webview2/WinApi.h"
// Windows' headers first, so their settings (no min/max macros) also hold for
// what the SDK's WebView2.h would bring in.
#include "platform/webview2/WebView2.h"

#include <atomic>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tavrel::webview2 {

// The ID of a COM interface: __uuidof on Windows, the declarations' own
// table elsewhere.
template <typename Interface>
constexpr const IID& IidOf()
{
#ifdef _WIN32
    return __uuidof(Interface);
#else
    return InterfaceIdOf<Interface>::value;
#endif
}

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
        return ptr->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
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
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!Offers(riid))
            return E_NOINTERFACE;
        if (riid == IidOf<IUnknown>()) {
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            (Match<Interfaces>(riid, object) || ...);
        }
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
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
        if (riid == IidOf<I>()) {
            *object = static_cast<I*>(this);
            return true;
        }
        // An interface also answers for the interfaces it extends.
        if constexpr (std::is_base_of_v<ICoreWebView2, I> && !std::is_same_v<ICoreWebView2, I>) {
            if (riid == IidOf<ICoreWebView2>()) {
                *object = static_cast<ICoreWebView2*>(static_cast<I*>(this));
                return true;
            }
        }
        if constexpr (std::is_base_of_v<ICoreWebView2Controller, I> && !std::is_same_v<ICoreWebView2Controller, I>) {
            if (riid == IidOf<ICoreWebView2Controller>()) {
                *object = static_cast<ICoreWebView2Controller*>(static_cast<I*>(this));
                return true;
            }
        }
        return false;
    }

    std::atomic<ULONG> refs{1};
};

namespace detail {
template <typename Handler, typename F, typename Invoke>
class CallbackObject;

// The handler's arguments are those of its Invoke.
template <typename Handler, typename F, typename Interface, typename... Args>
class CallbackObject<Handler, F, HRESULT (Interface::*)(Args...)> final : public ComObject<Handler> {
public:
    explicit CallbackObject(F f) : function(std::move(f)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function(args...); }

private:
    F function;
};
} // namespace detail

// Wraps a callable as a handler object, as WRL's Callback does.
template <typename Handler, typename F>
ComPtr<Handler> Callback(F function)
{
    ComPtr<Handler> handler;
    handler.Attach(new detail::CallbackObject<Handler, F, decltype(&Handler::Invoke)>(std::move(function)));
    return handler;
}

} // namespace tavrel::webview2
