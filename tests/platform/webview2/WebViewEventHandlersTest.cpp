/*
 * Exercises WebViewEventHandlers, which keeps one list of handlers per event type. Add hands back
 * a token, Remove takes a handler type and a token, Fire calls that type's handlers in
 * registration order, and Close empties everything and stops a firing in progress. Handlers built
 * by Noting log their names into a shared vector, so each test compares the order in which they
 * ran.
 */
#include "platform/webview2/EventArgs.h"
#include "platform/webview2/WebViewEventHandlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tavrel::webview2;

using MessageHandler = ICoreWebView2WebMessageReceivedEventHandler;
using CompletedHandler = ICoreWebView2NavigationCompletedEventHandler;

// A handler that notes its name when it runs, then does `then`.
template <typename Handler>
ComPtr<Handler> Noting(std::vector<std::string>& ran, std::string name, std::function<void()> then = {})
{
    // The lambda keeps a reference to ran, so the vector must outlive every handler made here;
    // name and then are captured by value.
    return Callback<Handler>([&ran, name, then](ICoreWebView2*, auto*) {
        ran.push_back(name);
        if (then)
            then();
        return S_OK;
    });
}

TEST(WebViewEventHandlers, TokensAreUniqueAcrossEventsAndRemoveOnlyTheirOwn)
{
    WebViewEventHandlers events;
    std::vector<std::string> ran;
    EventRegistrationToken a{}, b{}, c{};
    ASSERT_EQ(events.Add(Noting<MessageHandler>(ran, "a").Get(), &a), S_OK);
    ASSERT_EQ(events.Add(Noting<CompletedHandler>(ran, "b").Get(), &b), S_OK);
    ASSERT_EQ(events.Add(Noting<MessageHandler>(ran, "c").Get(), &c), S_OK);
    EXPECT_NE(a.value, b.value);
    EXPECT_NE(b.value, c.value);
    EXPECT_NE(a.value, c.value);
    // A null handler or a null token slot is refused with E_POINTER and registers nothing, which
    // is why the count stays at 3.
    EXPECT_EQ(events.Add(static_cast<MessageHandler*>(nullptr), &a), E_POINTER);
    EXPECT_EQ(events.Add(Noting<MessageHandler>(ran, "x").Get(), nullptr), E_POINTER);
    EXPECT_EQ(events.Count(), 3u);

    // b's token names no message handler: removing it there removes nothing.
    events.Remove<MessageHandler>(b);
    auto message = Make<WebMessageArgs>(nullptr);
    events.Fire<MessageHandler>(nullptr, message.Get());
    // Message handlers fire in registration order, a before c, while b on the completed list is
    // untouched.
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "c"}));

    events.Remove<MessageHandler>(a);
    ran.clear();
    events.Fire<MessageHandler>(nullptr, message.Get());
    auto completed = Make<NavigationCompletedArgs>(true);
    events.Fire<CompletedHandler>(nullptr, completed.Get());
    // Removing a leaves only c on the message list, and the completed event then runs b, so the
    // total count drops to 2.
    EXPECT_EQ(ran, (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(events.Count(), 2u);
}

// A handler may change the lists or close the web view while an event fires.
TEST(WebViewEventHandlers, FiringRunsOnACopyAndStopsOnceClosed)
{
    WebViewEventHandlers events;
    std::vector<std::string> ran;
    EventRegistrationToken first{}, second{}, third{}, fourth{}, added{};
    // Held outside the lambda so the handler is alive when first adds it during the fire.
    ComPtr<MessageHandler> late = Noting<MessageHandler>(ran, "late");
    events.Add(Noting<MessageHandler>(ran, "first",
                                      [&] {
                                          events.Remove<MessageHandler>(second);
                                          events.Add(late.Get(), &added);
                                      })
                   .Get(),
               &first);
    events.Add(Noting<MessageHandler>(ran, "second").Get(), &second);
    events.Add(Noting<MessageHandler>(ran, "third", [&] { events.Close(); }).Get(), &third);
    events.Add(Noting<MessageHandler>(ran, "after close").Get(), &fourth);

    auto args = Make<WebMessageArgs>(nullptr);
    events.Fire<MessageHandler>(nullptr, args.Get());
    // The copy still held "second" and not "late"; closing stopped the rest.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(events.Closed());
    // Close also empties every list, so the next Fire finds nothing to run.
    EXPECT_EQ(events.Count(), 0u);

    ran.clear();
    events.Fire<MessageHandler>(nullptr, args.Get());
    EXPECT_TRUE(ran.empty());
}

} // namespace
