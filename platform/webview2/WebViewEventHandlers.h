#pragma once

// The event handlers of a web view: one list for each event ICoreWebView2_4
// raises, with registration tokens unique across the lists, and the web view
// base that implements the add_ and remove_ calls over them. Both web views of
// ours (the recording one and the browser-backed one) build on these, so they
// register, fire and drop handlers alike.

#include "platform/webview2/ComSupport.h"

#include <atomic>
#include <mutex>
#include <tuple>
#include <vector>

namespace tavrel::webview2 {

class WebViewEventHandlers {
public:
    // E_POINTER without a handler or a token to fill.
    template <typename Handler>
    HRESULT Add(Handler* handler, EventRegistrationToken* token)
    {
        if (!handler || !token)
            return E_POINTER;
        std::lock_guard lock(mutex);
        token->value = nextToken++;
        std::get<List<Handler>>(lists).push_back({token->value, ComPtr<Handler>(handler)});
        return S_OK;
    }

    // An unknown token removes nothing.
    template <typename Handler>
    void Remove(EventRegistrationToken token)
    {
        std::lock_guard lock(mutex);
        std::erase_if(std::get<List<Handler>>(lists), [&](const auto& r) { return r.token == token.value; });
    }

    // Invokes the event's handlers in the order they were added. They run on a
    // copy of the list, so that one may add or remove others; once the web
    // view is closed (a handler may close it) no further handler runs.
    template <typename Handler, typename Args>
    void Fire(ICoreWebView2* sender, Args* args)
    {
        List<Handler> handlers;
        {
            std::lock_guard lock(mutex);
            handlers = std::get<List<Handler>>(lists);
        }
        for (const auto& r : handlers) {
            if (Closed())
                return;
            r.handler->Invoke(sender, args);
        }
    }

    // Drops every handler; from then on nothing fires.
    void Close();
    bool Closed() const { return closed.load(); }
    std::size_t Count() const;

private:
    template <typename Handler>
    struct Registration {
        INT64 token;
        ComPtr<Handler> handler;
    };
    template <typename Handler>
    using List = std::vector<Registration<Handler>>;

    mutable std::mutex mutex;
    std::atomic<bool> closed{false};
    INT64 nextToken = 1;
    std::tuple<List<ICoreWebView2WebMessageReceivedEventHandler>, List<ICoreWebView2NavigationStartingEventHandler>,
               List<ICoreWebView2NavigationCompletedEventHandler>, List<ICoreWebView2NewWindowRequestedEventHandler>,
               List<ICoreWebView2DownloadStartingEventHandler>>
        lists;
};

// A web view whose event registration is done: a derived class raises events
// through `events` and implements the rest of the interface.
class EventSourceWebView : public ComObject<ICoreWebView2_4> {
public:
    HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                   EventRegistrationToken* token) final;
    HRESULT remove_WebMessageReceived(EventRegistrationToken token) final;
    HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                   EventRegistrationToken* token) final;
    HRESULT remove_NavigationStarting(EventRegistrationToken token) final;
    HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                    EventRegistrationToken* token) final;
    HRESULT remove_NavigationCompleted(EventRegistrationToken token) final;
    HRESULT add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                   EventRegistrationToken* token) final;
    HRESULT remove_NewWindowRequested(EventRegistrationToken token) final;
    HRESULT add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                 EventRegistrationToken* token) final;
    HRESULT remove_DownloadStarting(EventRegistrationToken token) final;

protected:
    // After each registration that took and each removal, with the name of
    // the call ("add_WebMessageReceived") and the token.
    virtual void OnRegistrationCall(const char* call, INT64 token) {}

    WebViewEventHandlers events;

private:
    template <typename Handler>
    HRESULT Register(const char* call, Handler* handler, EventRegistrationToken* token);
    template <typename Handler>
    HRESULT Unregister(const char* call, EventRegistrationToken token);
};

} // namespace tavrel::webview2
