/*
 * Tests of WindowsEditor against a recording WebView2 environment that logs each COM call as a
 * text entry and keeps the thread messages it was handed. Each test opens the editor, fires events
 * on the recorded web view reached through View(), and compares the log, the registration tokens,
 * the posted messages and what RecordingPlugin collected. The plug-in and the environment share
 * one CallLog. Its "web view ready" entry therefore falls between the configuration calls and the
 * page navigation, which is how call order is checked. Some tests build their own environment,
 * plug-in and editor when the recording options differ per case.
 */
#include "editor/windows/WindowsWebView.h"
#include "platform/webview2/RecordingWebView2.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tavrel::editor::WebViewSettings;
using tavrel::editor::WindowsEditor;
using tavrel::framework::IKeyPress;
using tavrel::webview2::CallLog;
using tavrel::webview2::ComPtr;
using tavrel::webview2::RecordingEnvironment;
using tavrel::webview2::RecordingOptions;
using tavrel::webview2::RecordingWebView;

// A handle value that is only compared, never used as a window. Tests expect it back from
// ParentWindow, as the target of the kp32 key message and as the parent in ShellExecute calls.
HWND const kParent = reinterpret_cast<HWND>(0x5150);
// The 800 by 600 area appears as "put_Bounds 0 0 800 600". At draw scale 1.5, a 400 by 300 resize
// gives 600 by 450.
constexpr RECT kArea{0, 0, 800, 600};

// A plug-in that records what the web view hands it. Its editor-initialisation
// callback loads a small page, as the real plug-in loads the editor page.
class RecordingPlugin : public tavrel::framework::PluginBase {
public:
    // The log reference is the environment's own log, so entries from the callback interleave with
    // the recorded COM calls in the order they happen.
    explicit RecordingPlugin(CallLog& log) : PluginBase({}, tavrel::framework::Config{}), log(log)
    {
        // The callback runs after the handlers and put_Bounds are logged. Its LoadHTML call is
        // what produces the final NavigateToString entry.
        SetEditorInitFunc([this] {
            this->log.Add("web view ready");
            LoadHTML(page.c_str());
        });
    }
    // Only a navigation completed with success reaches this; a failed completion leaves the count
    // unchanged.
    void HandlePageLoaded() override { ++pagesLoaded; }
    // The message is recorded before any throw, so a throwing dispatch still counts. The
    // containment test relies on this when it expects three messages.
    void DispatchPageMessage(const char* jsonText, std::size_t size) override
    {
        messages.emplace_back(jsonText, size);
        if (throwOnMessage)
            throw std::runtime_error("page message");
    }

    CallLog& log;
    // Bytes that the navigation test expects back as U+00E9 after conversion. The page is 15 bytes
    // long, so the log reads "NavigateToString (15 bytes)".
    std::string page = "<html>\xC3\xA9</html>";
    int pagesLoaded = 0;
    bool throwOnMessage = false;
    std::vector<std::string> messages;
};

// Members are initialised in declaration order: the environment first, then the plug-in taking its
// log, then the editor taking the plug-in. Reordering the fields would bind references to objects
// not yet built.
struct Fixture : ::testing::Test {
    explicit Fixture(RecordingOptions options = {}, WebViewSettings settings = {})
        : environment(tavrel::webview2::Make<RecordingEnvironment>(options)),
          plugin(environment->Log()),
          editor(plugin, settings)
    {
        // Discards thread messages queued before this test, so each later TakeThreadMessages call
        // returns only what the test itself caused.
        tavrel::webview2::TakeThreadMessages();
    }
    // Returns the web view of the most recently created controller, or null if none exists. After
    // a reopen this is the second view.
    RecordingWebView* View() const
    {
        auto* controller = environment->LastController();
        return controller ? controller->WebView() : nullptr;
    }

    ComPtr<RecordingEnvironment> environment;
    RecordingPlugin plugin;
    WindowsEditor editor;
};

using WindowsWebViewTest = Fixture;

// The fixed call sequence of Open up to the event handlers. The same TRUE/FALSE text is used for
// both context menus and developer tools. Handler tokens count up from 1 in registration order,
// and the download handler adds token 5 only when download is true.
std::vector<std::string> ExpectedConfiguration(const char* devTools, bool download)
{
    std::vector<std::string> expected = {
        "CreateCoreWebView2Controller",
        "get_CoreWebView2",
        "put_IsVisible TRUE",
        "get_Settings",
        "put_IsScriptEnabled TRUE",
        "put_AreDefaultScriptDialogsEnabled TRUE",
        "put_IsWebMessageEnabled TRUE",
        std::string("put_AreDefaultContextMenusEnabled ") + devTools,
        std::string("put_AreDevToolsEnabled ") + devTools,
        std::string("AddScriptToExecuteOnDocumentCreated ") + tavrel::editor::kBridgeScript,
        std::string("AddScriptToExecuteOnDocumentCreated ") + tavrel::editor::kKeyDownScript,
        std::string("AddScriptToExecuteOnDocumentCreated ") + tavrel::editor::kKeyUpScript,
        "add_WebMessageReceived token 1",
        "add_NavigationStarting token 2",
        "add_NavigationCompleted token 3",
        "add_NewWindowRequested token 4",
    };
    if (download)
        expected.push_back("add_DownloadStarting token 5");
    return expected;
}

// Bounds are set after every handler is registered, then the init callback runs, and the page is
// navigated last.
TEST_F(WindowsWebViewTest, ConfiguresTheWebViewInOrderThenLoadsThePage)
{
    ASSERT_EQ(editor.Open(environment.Get(), kParent, kArea), S_OK);

    std::vector<std::string> expected = ExpectedConfiguration("FALSE", true);
    expected.push_back("put_Bounds 0 0 800 600");
    expected.push_back("web view ready");
    expected.push_back("NavigateToString (" + std::to_string(plugin.page.size()) + " bytes)");
    EXPECT_EQ(environment->Log().Entries(), expected);

    // The view keeps each registration token with the same numbering as the log. The reopen test
    // shows the handlers are gone after Close.
    const auto& tokens = editor.View().RegistrationTokens();
    EXPECT_EQ(tokens.webMessage.value, 1);
    EXPECT_EQ(tokens.navigationStarting.value, 2);
    EXPECT_EQ(tokens.navigationCompleted.value, 3);
    EXPECT_EQ(tokens.newWindow.value, 4);
    EXPECT_EQ(tokens.downloadStarting.value, 5);
    EXPECT_EQ(editor.View().ParentWindow(), kParent);
    EXPECT_TRUE(editor.View().Visible());
    EXPECT_EQ(View()->NavigatedHtml(), std::vector<std::string>{plugin.page});
    // The recorder never completes a navigation by itself, so HandlePageLoaded has not run yet.
    EXPECT_EQ(plugin.pagesLoaded, 0); // only when the navigation completes
}

// The scripts are pinned character by character, with their lengths as a second check. The
// key-down and key-up texts differ only in the event name and the isUp value. That accounts for
// 232 - 229 = 3: "down" against "up" is two characters, and "false" against "true" is one.
TEST(WindowsWebViewScripts, AreTheThreeInjectedTextsToTheCharacter)
{
    const std::string bridge = tavrel::editor::kBridgeScript;
    const std::string down = tavrel::editor::kKeyDownScript;
    const std::string up = tavrel::editor::kKeyUpScript;
    EXPECT_EQ(bridge, "function IPlugSendMsg(m) {window.chrome.webview.postMessage(m)};");
    EXPECT_EQ(bridge.size(), 64u);
    EXPECT_EQ(down.size(), 232u);
    EXPECT_EQ(up.size(), 229u);

    const std::string tail = ") { IPlugSendMsg({'msg': 'SKPFUI', 'keyCode': e.keyCode, 'utf8': e.key, 'S': e.shiftKey, "
                             "'C': e.ctrlKey, 'A': e.altKey, 'isUp': ";
    EXPECT_EQ(down, "document.addEventListener('keydown', function(e) { if(document.activeElement.type != "
                    "\"text\"" +
                        tail + "false}); }});");
    EXPECT_EQ(up, "document.addEventListener('keyup', function(e) { if(document.activeElement.type != "
                  "\"text\"" +
                      tail + "true}); }});");
}

struct SettingsCase {
    const char* label;
    RecordingOptions options;
    // Before the settings: the other order has GCC 12 falsely warn (-Wmaybe-uninitialized) in the table's cleanup.
    std::vector<std::string> beforeBounds; // between the handlers and put_Bounds
    WebViewSettings settings;
    const char* devTools;
    bool download;
};

// Each case builds its own environment, plug-in and editor, because the recording options differ
// per case and the Fixture takes them only at construction.
TEST(WindowsWebViewSettings, OwnerSettingsAndRuntimeFeaturesShapeTheSteps)
{
    // With offerWebView4 false, the environment does not offer ICoreWebView2_4, so no download
    // handler is registered and token 5 is absent. With offerController2 false, the background
    // colour call is skipped, as the transparent-without-Controller2 case expects.
    RecordingOptions no4;
    no4.offerWebView4 = false;
    RecordingOptions noController2;
    noController2.offerController2 = false;
    const SettingsCase cases[] = {
        {"developer tools on", {}, {}, {true, true, ""}, "TRUE", true},
        {"transparent", {}, {"put_DefaultBackgroundColor 0 0 0 0"}, {false, false, ""}, "FALSE", true},
        {"transparent without Controller2 keeps its background", noController2, {}, {false, false, ""}, "FALSE", true},
        {"no ICoreWebView2_4: no download handler", no4, {}, {}, "FALSE", false},
    };
    for (const auto& c : cases) {
        auto environment = tavrel::webview2::Make<RecordingEnvironment>(c.options);
        RecordingPlugin plugin(environment->Log());
        WindowsEditor editor(plugin, c.settings);
        // A non-zero origin shows that the rectangle passes through unchanged: put_Bounds 10 20
        // 410 320.
        EXPECT_EQ(editor.Open(environment.Get(), kParent, RECT{10, 20, 410, 320}), S_OK) << c.label;

        std::vector<std::string> expected = ExpectedConfiguration(c.devTools, c.download);
        expected.insert(expected.end(), c.beforeBounds.begin(), c.beforeBounds.end());
        expected.push_back("put_Bounds 10 20 410 320");
        expected.push_back("web view ready");
        std::vector<std::string> entries = environment->Log().Entries();
        ASSERT_FALSE(entries.empty()) << c.label;
        // The NavigateToString entry is dropped because the configuration test already checks it;
        // only the steps before it are compared here.
        entries.pop_back(); // the page navigation
        EXPECT_EQ(entries, expected) << c.label;
    }
}

struct NoWebViewCase {
    const char* label;
    RecordingOptions options;
    std::vector<std::string> log;
};

// A failed controller creation, or a controller with no web view, stops the log at the failing
// step while Open still returns S_OK. Page calls through either the plug-in or the view afterwards
// add nothing to the log.
TEST(WindowsWebViewFailures, NoControllerOrNoWebViewEndsQuietlyAndDropsPageCalls)
{
    RecordingOptions failing;
    failing.controllerCreationFails = true;
    RecordingOptions empty;
    empty.controllerHasWebView = false;
    const NoWebViewCase cases[] = {
        {"controller creation failed", failing, {"CreateCoreWebView2Controller"}},
        {"controller without a web view", empty, {"CreateCoreWebView2Controller", "get_CoreWebView2"}},
    };
    for (const auto& c : cases) {
        auto environment = tavrel::webview2::Make<RecordingEnvironment>(c.options);
        RecordingPlugin plugin(environment->Log());
        WindowsEditor editor(plugin);
        EXPECT_EQ(editor.Open(environment.Get(), kParent, kArea), S_OK) << c.label;
        // Calling the configuration completion directly with a failure and a null controller also
        // returns S_OK and logs nothing.
        EXPECT_EQ(editor.View().ConfigureWebView(E_FAIL, nullptr), S_OK) << c.label;

        plugin.EvaluateJavaScript("SPVFD(0, 0.5)");
        plugin.LoadHTML("<html></html>");
        editor.View().LoadHTML("<html></html>");
        editor.View().EvaluateJavaScript("SPVFD(0, 0.5)");
        EXPECT_EQ(environment->Log().Entries(), c.log) << c.label;
    }
}

struct MessageCase {
    const char* label;
    std::u16string json;
    bool keyDown; // posted as a space key instead of dispatched
    std::string dispatched;
};

// Only the exact JSON string "kp32" becomes a space key-down posted to the parent window; any
// other text is dispatched as UTF-8. Text that cannot be converted is still dispatched, as an
// empty string. The task-memory count checks that every JSON string taken from the event args is
// freed.
TEST_F(WindowsWebViewTest, WebMessagesAreDispatchedAsUtf8ExceptTheExactKp32String)
{
    ASSERT_EQ(editor.Open(environment.Get(), kParent, kArea), S_OK);
    const long taskMemBefore = tavrel::webview2::CoTaskMemOutstanding();

    const MessageCase cases[] = {
        {"exact kp32 string", u"\"kp32\"", true, ""},
        {"kp32 inside an object", u"{\"msg\":\"kp32\"}", false, "{\"msg\":\"kp32\"}"},
        {"leading blank", u" \"kp32\"", false, " \"kp32\""},
        {"trailing blank", u"\"kp32\" ", false, "\"kp32\" "},
        {"other case", u"\"KP32\"", false, "\"KP32\""},
        {"without quotes", u"kp32", false, "kp32"},
        {"parameter message unchanged", u"{\"msg\":\"SPVFUI\",\"paramIdx\":6,\"value\":0.5}", false,
         "{\"msg\":\"SPVFUI\",\"paramIdx\":6,\"value\":0.5}"},
        {"non-ASCII text", u"{\"utf8\":\"\u00e9\u20ac\U0001F600\"}", false,
         "{\"utf8\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}"},
        {"conversion fails: lone surrogate", std::u16string(u"\"a") + char16_t(0xDC00) + u"\"", false, ""},
        {"empty message", u"", false, ""},
    };
    for (const auto& c : cases) {
        plugin.messages.clear();
        // Drains messages from the previous case, so each case sees only what its own message
        // posted.
        tavrel::webview2::TakeThreadMessages();
        View()->FireWebMessage(c.json);

        const auto posted = tavrel::webview2::TakeThreadMessages();
        if (c.keyDown) {
            EXPECT_TRUE(plugin.messages.empty()) << c.label;
            ASSERT_EQ(posted.size(), 1u) << c.label;
            EXPECT_EQ(posted[0].hwnd, kParent) << c.label;
            EXPECT_EQ(posted[0].message, WM_KEYDOWN) << c.label;
            // 32 is the space key's virtual-key code; lParam carries no repeat count or scan code.
            EXPECT_EQ(posted[0].wParam, 32u) << c.label;
            EXPECT_EQ(posted[0].lParam, 0) << c.label;
        } else {
            EXPECT_TRUE(posted.empty()) << c.label;
            ASSERT_EQ(plugin.messages.size(), 1u) << c.label;
            EXPECT_EQ(plugin.messages[0], c.dispatched) << c.label;
        }
    }
    EXPECT_EQ(tavrel::webview2::CoTaskMemOutstanding(), taskMemBefore); // every message text freed
}

// An unreadable message, a throwing dispatch and null args each still return S_OK. They yield
// three dispatches: an empty string for the unreadable one, the good text despite the throw, and
// one more for the call with no args.
TEST_F(WindowsWebViewTest, AMessageThatCannotBeReadOrThrowsIsContained)
{
    ASSERT_EQ(editor.Open(environment.Get(), kParent, kArea), S_OK);

    View()->FireWebMessage(nullptr); // get_WebMessageAsJson fails
    ASSERT_EQ(plugin.messages.size(), 1u);
    EXPECT_EQ(plugin.messages[0], "");

    plugin.throwOnMessage = true;
    const std::u16string json = u"{\"msg\":\"SPVFUI\"}";
    auto good = tavrel::webview2::Make<tavrel::webview2::WebMessageArgs>(&json);
    EXPECT_EQ(editor.View().ReceiveWebMessage(nullptr, good.Get()), S_OK);
    EXPECT_EQ(editor.View().ReceiveWebMessage(nullptr, nullptr), S_OK);
    EXPECT_EQ(plugin.messages.size(), 3u);
}

// Before Open, the plug-in has no web view to forward keys to. Only a code of exactly 32 is
// forwarded: -32 and 288 show that no masking or sign folding is applied. These messages carry a
// null hwnd, making them thread messages, unlike the kp32 path, which targets the parent.
TEST_F(WindowsWebViewTest, SpaceKeyDownIsPostedToTheCallingThreadOthersAreNotHandled)
{
    EXPECT_FALSE(plugin.OnKeyDown(IKeyPress{32})); // no editor, no handler
    ASSERT_EQ(editor.Open(environment.Get(), kParent, kArea), S_OK);

    for (int code : {0, 13, 31, 33, 49, -32, 32 + 256}) {
        EXPECT_FALSE(tavrel::editor::ForwardSpaceKey(IKeyPress{code})) << code;
        EXPECT_FALSE(plugin.OnKeyDown(IKeyPress{code})) << code;
    }
    EXPECT_TRUE(tavrel::webview2::TakeThreadMessages().empty());

    EXPECT_TRUE(tavrel::editor::ForwardSpaceKey(IKeyPress{32}));
    // Modifier flags and the character do not change the outcome; the key code alone decides.
    EXPECT_TRUE(plugin.OnKeyDown(IKeyPress{32, {' ', 0, 0, 0, 0}, true, true, true}));
    EXPECT_TRUE(plugin.OnKeyUp(IKeyPress{32}));
    const auto posted = tavrel::webview2::TakeThreadMessages();
    ASSERT_EQ(posted.size(), 2u); // key-up posts nothing
    for (const MSG& m : posted) {
        EXPECT_EQ(m.hwnd, nullptr);
        EXPECT_EQ(m.message, WM_KEYDOWN);
        EXPECT_EQ(m.wParam, 32u);
        EXPECT_EQ(m.lParam, 0);
    }

    // After Close the plug-in no longer forwards keys, and nothing is posted.
    editor.Close();
    EXPECT_FALSE(plugin.OnKeyDown(IKeyPress{32}));
    EXPECT_TRUE(tavrel::webview2::TakeThreadMessages().empty());
}

// Page calls reach the view only between Open and Close. Invalid UTF-8 becomes an empty navigation
// rather than an error.
TEST_F(WindowsWebViewTest, PageCallsReachTheWebViewOnlyWhileOneExists)
{
    plugin.EvaluateJavaScript("SPVFD(1, 0.25)"); // before opening: dropped
    ASSERT_EQ(editor.Open(environment.Get(), kParent, kArea), S_OK);
    RecordingWebView* view = View();

    plugin.EvaluateJavaScript("SCVFD(98, -1.500000)");
    EXPECT_EQ(view->ExecutedScripts(), std::vector<std::string>{"SCVFD(98, -1.500000)"});

    EXPECT_EQ(view->LastNavigatedUtf16(), u"<html>\u00e9</html>");
    plugin.LoadHTML("<p>\xC3</p>"); // not UTF-8: an empty page
    EXPECT_EQ(view->NavigatedHtml().back(), "");

    plugin.SetDrawScale(1.5f);
    plugin.EditorResizeFromUI(400, 300);
    // 400 × 1.5 = 600 and 300 × 1.5 = 450.
    EXPECT_EQ(environment->Log().Entries().back(), "put_Bounds 0 0 600 450");
    EXPECT_EQ(editor.View().Bounds().right, 600);
    // A scale that no display has, handed to the view itself, sizes it as at 1.
    for (float scale : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), 1e30f}) {
        editor.View().SetWebViewBounds(0.0f, 0.0f, 400.0f, 300.0f, scale);
        EXPECT_EQ(environment->Log().Entries().back(), "put_Bounds 0 0 400 300") << scale;
    }
    // Pixels beyond a RECT's range are held to it.
    editor.View().SetWebViewBounds(0.0f, 0.0f, 1e30f, -1e30f, 16.0f);
    // 1e30 × 16 overflows int32 and is clamped to 2147483647; the negative side is clamped to
    // -2147483648.
    EXPECT_EQ(environment->Log().Entries().back(), "put_Bounds 0 0 2147483647 -2147483648");

    editor.Close();
    EXPECT_EQ(plugin.GetWebView(), nullptr);
    plugin.EvaluateJavaScript("SPVFD(2, 0.5)");
    editor.View().EvaluateJavaScript("SPVFD(2, 0.5)"); // even called directly
    editor.View().LoadHTML("<html></html>");
    // The closed view still holds its earlier records: one script, and two navigations (the
    // initial page and the empty page).
    EXPECT_EQ(view->ExecutedScripts().size(), 1u);
    EXPECT_EQ(view->NavigatedHtml().size(), 2u);
}

// Navigation is never cancelled, and only a successful completion counts as a page load. A
// download is marked handled and cancelled, and its result path is kept as given. Task memory is
// checked to be back at its starting count.
TEST_F(WindowsWebViewTest, NavigationAndDownloadEventsFollowTheOwnerQueries)
{
    ASSERT_EQ(editor.Open(environment.Get(), kParent, kArea), S_OK);
    RecordingWebView* view = View();

    EXPECT_FALSE(view->FireNavigationStarting(u"https://example.invalid/")); // always allowed
    view->FireNavigationCompleted(false);
    EXPECT_EQ(plugin.pagesLoaded, 0);
    view->FireNavigationCompleted(true);
    EXPECT_EQ(plugin.pagesLoaded, 1);

    const long taskMemBefore = tavrel::webview2::CoTaskMemOutstanding();
    auto download = view->FireDownloadStarting(u"application/pdf", u"C:\\Downloads\\manual.pdf");
    EXPECT_TRUE(download->Handled());
    EXPECT_TRUE(download->Cancelled());
    EXPECT_EQ(download->ResultPath(), u"C:\\Downloads\\manual.pdf");
    EXPECT_EQ(download->Operation().HandlerCount(), 2);
    EXPECT_EQ(tavrel::webview2::CoTaskMemOutstanding(), taskMemBefore);
}

// A link asking for a new window goes to the system browser while a network
// connection is reported, and is handled only when the shell took it.
TEST_F(WindowsWebViewTest, NewWindowRequestsOpenInTheSystemBrowserWhenConnected)
{
    // The shell calls and the connected state are global to the recording layer, so earlier calls
    // are drained first.
    ASSERT_EQ(editor.Open(environment.Get(), kParent, kArea), S_OK);
    RecordingWebView* view = View();
    using namespace tavrel::webview2;
    TakeShellExecuteCalls();
    const long taskMemBefore = CoTaskMemOutstanding();
    struct Row {
        const char* label;
        bool connected;
        INT_PTR shellResult;
        bool opened;
        bool handled;
    };
    const Row rows[] = {
        {"connected, shell succeeds", true, 42, true, true},
        {"connected, shell fails", true, 32, true, false},
        {"offline", false, 42, false, false},
    };
    for (const Row& r : rows) {
        SetConnectedState(r.connected);
        SetShellExecuteResult(r.shellResult);
        // The event reports handled only when the shell result is above 32: 42 succeeds, 32 fails.
        // When offline, the shell is never called.
        EXPECT_EQ(view->FireNewWindowRequested(u"https://example.invalid/é"), r.handled) << r.label;
        const auto calls = TakeShellExecuteCalls();
        ASSERT_EQ(calls.size(), r.opened ? 1u : 0u) << r.label;
        if (r.opened) {
            EXPECT_EQ(calls[0].hwnd, kParent) << r.label;
            EXPECT_EQ(calls[0].operation, u"open") << r.label;
            EXPECT_EQ(calls[0].file, u"https://example.invalid/é") << r.label;
            EXPECT_FALSE(calls[0].hasParameters || calls[0].hasDirectory) << r.label;
            EXPECT_EQ(calls[0].showCommand, SW_SHOWNORMAL) << r.label;
        }
    }
    // Restores the recording layer's defaults so that tests run later see a connected shell that
    // succeeds.
    SetConnectedState(true);
    SetShellExecuteResult(42);
    EXPECT_EQ(CoTaskMemOutstanding(), taskMemBefore);
}

// Closing removes the handlers from the first view. Reopening creates a second controller and
// view, navigates the same page and points the plug-in at the editor's view again.
TEST_F(WindowsWebViewTest, ReopeningLoadsThePageAgainInANewWebView)
{
    ASSERT_EQ(editor.Open(environment.Get(), kParent, kArea), S_OK);
    // Holds a reference so that the first view can still be fired at and inspected after Close.
    ComPtr<RecordingWebView> first(View());
    first->FireNavigationCompleted(true);
    editor.Close();

    // The closed web view's handlers are gone.
    first->FireNavigationCompleted(true);
    first->FireWebMessage(u"{\"msg\":\"SPVFUI\"}");
    EXPECT_EQ(first->HandlerCount(), 0u);
    EXPECT_EQ(plugin.pagesLoaded, 1);
    EXPECT_TRUE(plugin.messages.empty());

    ASSERT_EQ(editor.Open(environment.Get(), kParent, kArea), S_OK);
    ASSERT_EQ(environment->Controllers().size(), 2u);
    RecordingWebView* second = View();
    EXPECT_NE(second, first.Get());
    EXPECT_EQ(second->NavigatedHtml(), first->NavigatedHtml());
    EXPECT_EQ(plugin.GetWebView(), &editor.View());
    second->FireNavigationCompleted(true);
    EXPECT_EQ(plugin.pagesLoaded, 2);
}

} // namespace
