// The macOS web view set up on the recording WebKit engine: what OpenWebView
// configures and in which order, how page messages reach the owner, and which
// calls to the page pass.

#include "macos/MacEditor.h"
#include "platform/webkit/ObjectRuntime.h"
#include "platform/webkit/RecordingWebKit.h"
#include "plugin/TavrelBorvikRv3.h"

#include "support/ScopedConfigHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

using namespace tavrel;
using macos::IWebViewImpl;
using webkit::FoundationObject;
using webkit::RecordingWebKit;
using webkit::WKUserScriptInjectionTime;

// Owner that logs its callbacks in order and keeps each page message as the JSON text it received.
class RecordingOwner final : public editor::WebViewOwner {
public:
    // webViewWhenReady records whether the implementation already exposes its web view at the
    // moment the owner is told it is ready.
    void OnWebViewReady() override
    {
        events.push_back("ready");
        if (impl)
            webViewWhenReady = impl->WebView() != nullptr;
    }
    void OnWebContentLoaded() override { events.push_back("loaded"); }
    void OnMessageFromWebView(const char* jsonText) override { messages.emplace_back(jsonText); }

    IWebViewImpl* impl = nullptr;
    bool webViewWhenReady = false;
    std::vector<std::string> events;
    std::vector<std::string> messages;
};

// Opens an 800 by 600 view at scale 1 on a fresh recording engine and keeps the backend created
// for it.
struct Opened {
    RecordingWebKit engine;
    RecordingOwner owner;
    std::unique_ptr<IWebViewImpl> impl;
    webkit::RecordingBackend* backend = nullptr;

    explicit Opened(editor::WebViewSettings settings = {})
    {
        // owner.impl is set before OpenWebView so that the ready callback can see the web view.
        // impl is declared after owner, so it is destroyed first.
        impl = std::make_unique<IWebViewImpl>(owner, std::move(settings), engine);
        owner.impl = impl.get();
        impl->OpenWebView(nullptr, 0.0f, 0.0f, 800.0f, 600.0f, 1.0f);
        // Last() is the backend of the most recently created view, which here is the only one.
        backend = engine.Last();
    }
};

// True only when the key is present and set to true; a missing key counts as false.
bool Has(const webkit::KeyValueSettings& settings, const char* key)
{
    const bool* value = settings.valueForKey(key);
    return value && *value;
}

TEST(MacWebView, OpenWebViewConfiguresTheWebViewForTheEditorPage)
{
    Opened opened;
    const auto& config = opened.backend->configuration;
    EXPECT_TRUE(Has(config, "allowUniversalAccessFromFileURLs"));
    const auto& prefs = *config.Preferences();
    // The preferences hold exactly these two keys and nothing else.
    EXPECT_EQ(prefs.Values(),
              (std::map<std::string, bool>{{"DOMPasteAllowed", true}, {"javaScriptCanAccessClipboard", true}}));
    EXPECT_EQ(config.Preferences()->valueForKey("allowUniversalAccessFromFileURLs"), nullptr);
    // Default settings register no URL scheme handler.
    EXPECT_TRUE(config.SchemeHandlers().empty());
    // The only message handler is "callback", the name the bridge script posts to.
    EXPECT_EQ(config.UserContentController()->HandlerNames(), std::vector<std::string>{"callback"});

    const auto& scripts = config.UserContentController()->UserScripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].source, "function IPlugSendMsg(m) { webkit.messageHandlers.callback.postMessage(m); }");
    // The length check pins the exact source, so any added character fails the test.
    EXPECT_EQ(scripts[0].source.size(), 76u);
    EXPECT_EQ(scripts[0].injectionTime, WKUserScriptInjectionTime::AtDocumentStart);
    // The second script's length and the offset of "var head" (66 + 32 + 111 + 32 = 241) pin its
    // text without restating it here.
    EXPECT_EQ(scripts[1].source.size(), 348u);
    EXPECT_EQ(scripts[1].source.find("var head"), 66u + 32u + 111u + 32u);
    EXPECT_EQ(scripts[1].injectionTime, WKUserScriptInjectionTime::AtDocumentEnd);
    // Both scripts run in the main frame only, so subframes receive neither the bridge nor the
    // viewport code.
    EXPECT_TRUE(scripts[0].forMainFrameOnly && scripts[1].forMainFrameOnly);

    const auto view = opened.impl->WebView();
    EXPECT_TRUE(view->DrawsBackground());
    EXPECT_FALSE(view->allowsMagnification());
    EXPECT_FALSE(view->allowsLinkPreview());
    EXPECT_TRUE(view->mEnableInteraction);
    EXPECT_EQ(view->navigationDelegate(), opened.impl->NavigationDelegate());
    EXPECT_EQ(view->UIDelegate(), opened.impl->UIDelegate());
    EXPECT_EQ(opened.backend->frame.width, 800.0);
    EXPECT_EQ(opened.backend->frame.height, 600.0);
    // Stored before the owner is told, so that loading the page finds it.
    EXPECT_EQ(opened.owner.events, std::vector<std::string>{"ready"});
    EXPECT_TRUE(opened.owner.webViewWhenReady);

    // All five classes have to be registered with the runtime once a view is open.
    for (const char* name : {macos::kScriptMessageHandlerClass, macos::kWebViewClass, macos::kNavigationDelegateClass,
                             macos::kUIDelegateClass, macos::kEditorTopViewClass})
        EXPECT_NE(webkit::LookUpClass(name), nullptr) << name;
    EXPECT_EQ(webkit::LookUpClass(macos::kWebViewClass)->superclass, "WKWebView");
}

TEST(MacWebView, EachOfTheThreeSettingsHasItsEffect)
{
    // The devTools view, built with {true, true, ""}, turns developerExtrasEnabled on in the
    // preferences.
    Opened devTools(editor::WebViewSettings{true, true, ""});
    EXPECT_TRUE(Has(*devTools.backend->configuration.Preferences(), "developerExtrasEnabled"));

    // {false, false, ""} stops the view from drawing its background.
    Opened transparent(editor::WebViewSettings{false, false, ""});
    EXPECT_FALSE(transparent.backend->drawsBackground);

    // With a scheme name, exactly one handler is registered, and it is the same object as the
    // script message handler.
    Opened scheme(editor::WebViewSettings{true, false, "tavrel"});
    const auto handlers = scheme.backend->configuration.SchemeHandlers();
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_EQ(handlers.begin()->second,
              std::static_pointer_cast<webkit::WKURLSchemeHandler>(scheme.impl->ScriptMessageHandler()));
    // A request for a file that does not exist is answered with "error not found" and still counts
    // as one answered task.
    const auto task = scheme.backend->Request("tavrel://page/x.js");
    EXPECT_EQ(task->answer, "error not found");
    EXPECT_EQ(scheme.impl->ScriptMessageHandler()->SchemeTasksAnswered(), 1);
}

TEST(MacWebView, ASecondOpenReplacesAllFiveObjects)
{
    Opened opened;
    // weak_ptrs hold no ownership, so they expire only if the second open drops every strong
    // reference to the first objects.
    const std::weak_ptr<macos::IPlugWkWebView> firstView = opened.impl->WebView();
    const std::weak_ptr<macos::IPlugScriptMessageHandler> firstHandler = opened.impl->ScriptMessageHandler();
    const std::weak_ptr<macos::IPlugWkWebViewDelegate> firstDelegate = opened.impl->NavigationDelegate();
    opened.impl->OpenWebView(nullptr, 0.0f, 0.0f, 400.0f, 300.0f, 1.0f);
    EXPECT_TRUE(firstView.expired());
    EXPECT_TRUE(firstHandler.expired());
    EXPECT_TRUE(firstDelegate.expired());
    EXPECT_EQ(opened.engine.Created(), 2);
    // Closing clears both the web view and its configuration.
    opened.impl->CloseWebView();
    EXPECT_EQ(opened.impl->WebView(), nullptr);
    EXPECT_EQ(opened.impl->Configuration(), nullptr);
}

TEST(MacWebView, OnlyObjectsAndArraysPostedToCallbackReachTheOwnerAsPrettyJson)
{
    Opened opened;
    auto& page = *opened.backend;
    // Objects and arrays reach the owner; the misnamed handler, the string, the number and the
    // discarded value do not, which leaves two messages.
    page.PostMessage("callback", FoundationObject{{"msg", "SPVFUI"}, {"paramIdx", 3}, {"value", 0.5}});
    page.PostMessage("callback", FoundationObject::array({1, 2}));
    // The handler name is matched case-sensitively.
    page.PostMessage("Callback", FoundationObject{{"msg", "SPVFUI"}}); // no handler by that name
    page.PostMessage("callback", FoundationObject("SPVFUI"));
    page.PostMessage("callback", FoundationObject(42));
    page.PostMessage("callback", FoundationObject(FoundationObject::value_t::discarded));
    ASSERT_EQ(opened.owner.messages.size(), 2u);
    EXPECT_EQ(opened.owner.messages[0], "{\n  \"msg\" : \"SPVFUI\",\n  \"paramIdx\" : 3,\n  \"value\" : 0.5\n}");
    EXPECT_EQ(opened.owner.messages[1], "[\n  1,\n  2\n]");

    // Finishing the load adds "loaded" after "ready", and nothing else.
    page.FinishLoading();
    EXPECT_EQ(opened.owner.events, (std::vector<std::string>{"ready", "loaded"}));
}

TEST(MacWebView, CallsToThePageAreDroppedWithoutAWebViewOrWhileLoading)
{
    RecordingWebKit engine;
    RecordingOwner owner;
    IWebViewImpl impl(owner, {}, engine);
    impl.EvaluateJavaScript("before()"); // no web view yet: nothing to crash on
    impl.OpenWebView(nullptr, 0, 0, 800, 600, 1);
    auto& page = *engine.Last();

    // The HTML is loaded with a single base URL, recorded as an empty string.
    impl.LoadHTML("<p>page</p>");
    EXPECT_EQ(page.baseURLs, std::vector<std::string>{""});
    // Made before loading finishes, so it is dropped and never appears in evaluated.
    impl.EvaluateJavaScript("whileLoading()");
    page.FinishLoading();
    std::string result;
    impl.EvaluateJavaScript("afterLoading()", [&](const char* text) { result = text; });
    EXPECT_EQ(page.evaluated, std::vector<std::string>{"afterLoading()"});

    const std::string answer = "42";
    // Completing with a result and no error hands that result to the callback.
    page.CompleteEvaluations(&answer, nullptr);
    EXPECT_EQ(result, "42");

    std::vector<std::string> logged;
    webkit::SetLogSink([&](const std::string& line) { logged.push_back(line); });
    // When evaluation fails, the callback is not called, so result stays "42", and one "Error "
    // line with the message is logged.
    impl.EvaluateJavaScript("broken(", [&](const char*) { result = "called"; });
    const std::string error = "SyntaxError";
    page.CompleteEvaluations(nullptr, &error);
    // The sink is cleared before the captured vector leaves scope.
    webkit::SetLogSink(nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"Error SyntaxError"});
    EXPECT_EQ(result, "42");
}

TEST(MacWebView, ARightClickShowsNoneOfWebKitsItems)
{
    Opened opened;
    webkit::NSMenu offered{{{"WKMenuItemIdentifierReload", "Reload", 0},
                            {"WKMenuItemIdentifierInspectElement", "Inspect Element", 1},
                            {"WKMenuItemIdentifierCopy", "Copy", 2}}};
    // Every offered item is WebKit's, so all are removed and an empty menu remains.
    EXPECT_TRUE(opened.backend->OpenContextMenu(offered).items.empty()) << "an empty menu is not shown";
    // An item the application added is not WebKit's to strip.
    offered.items.insert(offered.items.begin() + 1, webkit::NSMenuItem{"com.tavrel.about", "About", 3});
    // Of the four items, only the inserted one with tag 3 is kept.
    const auto shown = opened.backend->OpenContextMenu(offered).items;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].tag, 3);
}

TEST(MacWebView, MouseEventsPassTheWebViewByWhileInteractionIsOff)
{
    Opened opened;
    auto& page = *opened.backend;
    const auto view = opened.impl->WebView();
    // A top view the size of the web view, so that hit tests can show which view takes a point.
    webkit::NSView top(webkit::CGRect{0, 0, 800, 600});
    top.addSubview(view);
    EXPECT_TRUE(page.MouseEventAt({10, 10}));
    // A point outside the web view's frame is never handled by it.
    EXPECT_FALSE(page.MouseEventAt({810, 10})); // outside the web view
    EXPECT_EQ(top.hitTest({400, 300}), view.get());

    opened.impl->EnableInteraction(false);
    EXPECT_FALSE(view->mEnableInteraction);
    EXPECT_FALSE(page.MouseEventAt({10, 10}));
    // With interaction off, the hit test falls through to the containing view.
    EXPECT_EQ(top.hitTest({400, 300}), &top); // the view beneath takes the event

    opened.impl->EnableInteraction(true);
    EXPECT_TRUE(page.MouseEventAt({10, 10}));
    // A web view opened again starts with interaction on.
    opened.impl->EnableInteraction(false);
    // Interaction was left off, yet the newly opened view handles events at once.
    opened.impl->OpenWebView(nullptr, 0, 0, 800, 600, 1);
    EXPECT_TRUE(opened.engine.Last()->MouseEventAt({10, 10}));
}

// A draw scale handed to the view itself is taken only when a display could
// have it: any other sizes the frame as at 1 and zooms the page by 1, never
// to an infinite or empty frame.
TEST(MacWebView, BoundsAtADrawScaleThatNoDisplayHasAreTakenAsAtOne)
{
    // Only 1.5 is kept. Zero, negative, NaN, infinite and 1e30 scales all fall back to 1, so the
    // frame stays 400 by 300 and the page zoom 1.
    const struct {
        float scale;
        double used;
    } rows[] = {
        {1.5f, 1.5},
        {0.0f, 1.0},
        {-2.0f, 1.0},
        {std::numeric_limits<float>::quiet_NaN(), 1.0},
        {std::numeric_limits<float>::infinity(), 1.0},
        {1e30f, 1.0},
    };
    Opened opened;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "scale " << row.scale);
        opened.impl->SetWebViewBounds(0.0f, 0.0f, 400.0f, 300.0f, row.scale);
        EXPECT_EQ(opened.backend->frame.width, 400 * row.used);
        EXPECT_EQ(opened.backend->frame.height, 300 * row.used);
        EXPECT_EQ(opened.backend->pageZoom, row.used);
    }
}

// The system the web view runs on, for one test.
class ScopedSystemVersion {
public:
    explicit ScopedSystemVersion(webkit::NSOperatingSystemVersion version)
    {
        webkit::SetOperatingSystemVersion(version);
    }
    ~ScopedSystemVersion() { webkit::SetOperatingSystemVersion({11, 0, 0}); }
};

// The editor opened at a scale: the frame is the editor's size times the
// scale and, from macOS 11, the page is zoomed by the scale so that it lays
// out at the editor's size.
TEST(MacEditor, AScaledEditorZoomsThePageFromMacOS11)
{
    struct Row {
        webkit::NSOperatingSystemVersion system;
        float scale;
        double zoom;
    };
    // The frame is always scaled; the zoom follows the scale only from 11 on. 10.15.7 at 1.5 keeps
    // zoom 1, and scale 1 gives zoom 1 on any version.
    const Row rows[] = {
        {{11, 0, 0}, 1.5f, 1.5},
        {{13, 4, 1}, 2.0f, 2.0},
        {{10, 15, 7}, 1.5f, 1.0},
        {{11, 0, 0}, 1.0f, 1.0},
    };
    // One config home covers every row, while each row gets its own plug-in, engine and editor.
    ScopedConfigHome home;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "macOS " << row.system.majorVersion << "." << row.system.minorVersion
                                        << " scale " << row.scale);
        ScopedSystemVersion system(row.system);
        TavrelBorvikRv3 plugin{framework::InstanceInfo{}};
        // The scale is set before Open, so the view is opened at that scale.
        plugin.SetDrawScale(row.scale);
        RecordingWebKit engine;
        webkit::NSView hostView;
        macos::MacEditor editor(plugin, engine);
        editor.Open(&hostView);
        const auto& page = *engine.Last();
        EXPECT_EQ(page.frame.width, plugin.GetEditorWidth() * row.scale);
        EXPECT_EQ(page.frame.height, plugin.GetEditorHeight() * row.scale);
        EXPECT_EQ(page.pageZoom, row.zoom);
        EXPECT_EQ(editor.Impl().WebView()->pageZoom(), row.zoom);
    }
}

// The page's resize handle at a draw scale: the size the page asks for is
// scaled once, in the web view's frame and in the host's window alike.
TEST(MacEditor, APageResizeIsScaledOnceInTheFrameAndTheHostWindow)
{
    // Records every resize request and reports success.
    struct HostWindow final : framework::FormatHost {
        bool ResizeEditorWindow(int width, int height) override
        {
            sizes.emplace_back(width, height);
            return true;
        }
        std::vector<std::pair<int, int>> sizes;
    };
    struct Row {
        float scale;
        int width;
        int height;
    };
    // The page asks for 1000 by 750; at 1.5 the frame and the host window get 1500 by 1125.
    const Row rows[] = {{1.5f, 1500, 1125}, {2.0f, 2000, 1500}, {1.0f, 1000, 750}};
    ScopedConfigHome home;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "scale " << row.scale);
        TavrelBorvikRv3 plugin{framework::InstanceInfo{}};
        HostWindow host;
        plugin.SetFormatHost(&host);
        plugin.SetDrawScale(row.scale);
        RecordingWebKit engine;
        webkit::NSView hostView;
        macos::MacEditor editor(plugin, engine);
        editor.Open(&hostView);
        auto& page = *engine.Last();
        // The load is finished before the resize message is posted.
        page.FinishLoading();

        // {"x":1000,"y":750}, as the page's handle sends it.
        page.PostMessage(
            "callback", FoundationObject{
                            {"msg", "SAMFUI"}, {"msgTag", -99}, {"ctrlTag", -1}, {"data", "eyJ4IjoxMDAwLCJ5Ijo3NTB9"}});
        EXPECT_EQ(page.frame.width, row.width);
        EXPECT_EQ(page.frame.height, row.height);
        EXPECT_EQ(page.pageZoom, row.scale);
        // The host is asked exactly once, with the scaled size.
        EXPECT_EQ(host.sizes, (std::vector<std::pair<int, int>>{{row.width, row.height}}));
        // The editor's own size stays unscaled at what the page requested.
        EXPECT_EQ(plugin.GetEditorWidth(), 1000);
        EXPECT_EQ(plugin.GetEditorHeight(), 750);
        editor.Close();
        // The host is detached before it leaves scope at the end of the row.
        plugin.SetFormatHost(nullptr);
    }
}

// The editor delegate with the real plug-in: web-view-ready loads the page,
// page-loaded sends the start-up calls, page messages change parameters.
TEST(MacEditor, WiresThePluginsEditorHooksToTheWebView)
{
    ScopedConfigHome home;
    TavrelBorvikRv3 plugin{framework::InstanceInfo{}};
    RecordingWebKit engine;
    webkit::NSView hostView;
    macos::MacEditor editor(plugin, engine);
    const auto top = editor.Open(&hostView);
    auto& page = *engine.Last();

    // Opening loads the editor's HTML exactly once.
    ASSERT_EQ(page.loadedHTML.size(), 1u);
    EXPECT_NE(page.loadedHTML[0].find("<html"), std::string::npos);
    // The host view gains one subview, the top view, and the web view is the top view's first
    // subview.
    EXPECT_EQ(hostView.Subviews().size(), 1u);
    EXPECT_EQ(top->Subviews().at(0), editor.Impl().WebView());
    EXPECT_EQ(page.frame.width, plugin.GetEditorWidth());

    page.FinishLoading();
    // Descriptions ({"id":"params",...} in base64), 15 values, plug-in information.
    ASSERT_EQ(page.evaluated.size(), 1u + 15u + 1u);
    // rfind with position 0 tests whether the string starts with the prefix.
    EXPECT_EQ(page.evaluated.front().rfind("SAMFD(-1, ", 0), 0u);
    EXPECT_NE(page.evaluated.front().find("eyJpZCI6InBhcmFtcyI"), std::string::npos);
    EXPECT_EQ(page.evaluated[1].rfind("SPVFD(0, ", 0), 0u);
    EXPECT_EQ(page.evaluated.back().rfind("SAMFD(", 0), 0u);

    const int lookahead = static_cast<int>(ParamId::LimiterLookahead);
    // An SPVFUI message from the page sets the plug-in's cached value directly.
    page.PostMessage("callback", FoundationObject{{"msg", "SPVFUI"}, {"paramIdx", lookahead}, {"value", 1.0}});
    EXPECT_EQ(plugin.CachedValue(ParamId::LimiterLookahead), 1.0);

    editor.Close();
    // Closing removes the top view from the host and clears the plug-in's web view.
    EXPECT_TRUE(hostView.Subviews().empty());
    EXPECT_EQ(plugin.GetWebView(), nullptr);
}

} // namespace
