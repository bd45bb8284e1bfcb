/*
 * Defines how the handler lists close and count, and the web view base's add_ and remove_ calls.
 * Each pair of calls is generated by one macro that routes to Register or Unregister over the
 * shared events.
 */
#include "platform/webview2/WebViewEventHandlers.h"

namespace tavrel::webview2 {

void WebViewEventHandlers::Close()
{
    std::lock_guard lock(mutex);
    closed = true;
    // closed is set before the lists clear, under the same lock, so a Fire already iterating its
    // copy stops before its next handler.
    std::apply([](auto&... list) { (list.clear(), ...); }, lists);
}

std::size_t WebViewEventHandlers::Count() const
{
    std::lock_guard lock(mutex);
    // Sums the five list sizes, so two message handlers and one navigation handler give 3; after
    // Close the sum is 0.
    return std::apply([](const auto&... list) { return (list.size() + ...); }, lists);
}

template <typename Handler>
HRESULT EventSourceWebView::Register(const char* call, Handler* handler, EventRegistrationToken* token)
{
    const HRESULT result = events.Add(handler, token);
    // The hook runs only when Add succeeded, so a null handler or token leaves no trace in the
    // log.
    if (result == S_OK)
        OnRegistrationCall(call, token->value);
    return result;
}

template <typename Handler>
HRESULT EventSourceWebView::Unregister(const char* call, EventRegistrationToken token)
{
    events.Remove<Handler>(token);
    // Always reports the call and returns S_OK, even for a token that matched nothing.
    OnRegistrationCall(call, token.value);
    return S_OK;
}

// The add_ and remove_ pair of one event, named as the interface names them.
#define TAVREL_WV2_EVENT_CALLS(Event, Handler)                                                                         \
    HRESULT EventSourceWebView::add_##Event(Handler* handler, EventRegistrationToken* token)                           \
    {                                                                                                                  \
        return Register("add_" #Event, handler, token);                                                                \
    }                                                                                                                  \
    HRESULT EventSourceWebView::remove_##Event(EventRegistrationToken token)                                           \
    {                                                                                                                  \
        return Unregister<Handler>("remove_" #Event, token);                                                           \
    }

// Each line expands to add_X and remove_X and names the call by pasting in the event, so
// WebMessageReceived gives "add_WebMessageReceived".
TAVREL_WV2_EVENT_CALLS(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
TAVREL_WV2_EVENT_CALLS(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
TAVREL_WV2_EVENT_CALLS(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
TAVREL_WV2_EVENT_CALLS(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
TAVREL_WV2_EVENT_CALLS(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)

#undef TAVREL_WV2_EVENT_CALLS

} // namespace tavrel::webview2
