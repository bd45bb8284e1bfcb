/*
 * Builds and drives the editor's WKWebView. OpenWebView assembles the configuration, content
 * controller, message handler, both delegates and the web view, and stores the five under the
 * mutex. It then fires the owner's ready notification, during which the page load starts. Page
 * messages go from the handler to the owner as JSON, and finished navigations go from the
 * navigation delegate. The plug-in's calls copy the web-view reference under the lock and use it
 * outside the lock, so a concurrent CloseWebView cannot free the view mid-call.
 */
#include "macos/MacWebView.h"

#include "platform/webkit/ObjectRuntime.h"

#include <string_view>

namespace tavrel::macos {

using webkit::WKUserScript;
using webkit::WKUserScriptInjectionTime;

// Each entry lists the class name, superclass, protocols and instance variables. This runs on
// every IWebViewImpl construction.
void RegisterBridgeClasses()
{
    webkit::RegisterClass({kScriptMessageHandlerClass,
                           "NSObject",
                           {"WKScriptMessageHandler", "WKURLSchemeHandler"},
                           {"mIWebView", "downloadDestinationURL"}});
    webkit::RegisterClass({kWebViewClass, "WKWebView", {}, {"mEnableInteraction"}});
    webkit::RegisterClass({kNavigationDelegateClass,
                           "NSObject",
                           {"WKNavigationDelegate", "WKDownloadDelegate"},
                           {"mIWebView", "downloadDestinationURL"}});
    webkit::RegisterClass({kUIDelegateClass, "NSObject", {"WKUIDelegate"}, {"mIWebView"}});
    webkit::RegisterClass({kEditorTopViewClass, "NSView", {}, {"mDelegate"}});
}

// ---- the handler and the delegates -------------------------------------------------

void IPlugScriptMessageHandler::didReceiveScriptMessage(webkit::WKUserContentController&,
                                                        const webkit::WKScriptMessage& message)
{
    // Only the "callback" name is registered by OpenWebView, so other names are ignored.
    if (message.name != kScriptMessageHandlerName)
        return;
    // Only an object or array can be serialised; anything else the page
    // posts (a string, a number, undefined) is ignored rather than handed on.
    const auto text = webkit::DataWithJSONObject(message.body, webkit::kNSJSONWritingPrettyPrinted);
    // mIWebView is cleared by the handler's destructor.
    if (!text || !mIWebView)
        return;
    mIWebView->OnMessageFromWebView(text->c_str());
}

void IPlugScriptMessageHandler::startURLSchemeTask(webkit::WKWebView&, std::shared_ptr<webkit::WKURLSchemeTask> task)
{
    // Each request is counted and then failed.
    ++schemeTasks;
    task->didFailWithError("not found");
}

IPlugWkWebView::IPlugWkWebView(webkit::CGRect frame, const webkit::WKWebViewConfiguration& configuration)
    : webkit::WKWebView(frame, configuration)
{
    // A force click or long press on a link shows no preview.
    setAllowsLinkPreview(false);
    mEnableInteraction = true;
}

void IPlugWkWebView::willOpenMenu(webkit::NSMenu& menu)
{
    // Only items whose identifier starts with WebKit's prefix are removed; items with any other
    // identifier stay.
    const std::string_view prefix = webkit::kWebKitMenuItemPrefix;
    std::erase_if(menu.items, [&](const webkit::NSMenuItem& item) { return item.identifier.starts_with(prefix); });
}

webkit::NSView* IPlugWkWebView::hitTest(webkit::CGPoint point)
{
    // Returning null means no view is under the point, so the event goes to what lies behind.
    return mEnableInteraction ? webkit::WKWebView::hitTest(point) : nullptr;
}

void IPlugWkWebViewDelegate::didFinishNavigation(webkit::WKWebView&)
{
    // Every finished navigation reports, so each LoadHTML ends in one page-loaded notification.
    if (mIWebView)
        mIWebView->OnWebContentLoaded();
}

// ---- IWebViewImpl ------------------------------------------------------------------

IWebViewImpl::IWebViewImpl(editor::WebViewOwner& owner, editor::WebViewSettings settings, webkit::WKProcessPool& engine)
    : owner(owner),
      settings(std::move(settings)),
      engine(engine)
{
    // Repeated on every construction; the registration itself is meant to happen once per process.
    RegisterBridgeClasses();
}

// Closing here releases the five objects even when the editor never called CloseWebView.
IWebViewImpl::~IWebViewImpl() { CloseWebView(); }

void* IWebViewImpl::OpenWebView(void* parent, float x, float y, float width, float height, float scale)
{
    // 1. Configuration, preferences and content controller.
    auto config = std::make_shared<webkit::WKWebViewConfiguration>(engine);
    // The preferences are filled first and attached only at step 5.
    auto preferences = std::make_shared<webkit::WKPreferences>();
    auto controller = std::make_shared<webkit::WKUserContentController>();
    config->setUserContentController(controller);
    // 2. On the configuration itself, not on its preferences.
    config->setValue(true, "allowUniversalAccessFromFileURLs");
    // 3. The "callback" handler.
    auto handler = std::make_shared<IPlugScriptMessageHandler>(&owner);
    // The name matches webkit.messageHandlers.callback in kBridgeScript.
    controller->addScriptMessageHandler(handler, kScriptMessageHandlerName);
    // 4. Developer tools only when asked for.
    if (settings.enableDevTools)
        preferences->setValue(true, "developerExtrasEnabled");
    // 5. Clipboard access, then the preferences go to the configuration.
    preferences->setValue(true, "DOMPasteAllowed");
    // Lets the page read and write the clipboard from script.
    preferences->setValue(true, "javaScriptCanAccessClipboard");
    config->setPreferences(preferences);
    // 6. The handler serves the custom URL scheme when there is one.
    const std::string scheme = settings.customUrlScheme;
    // With no custom scheme, the handler only receives messages.
    if (!scheme.empty())
        config->setURLSchemeHandler(handler, scheme);
    // 7. and 8. The bridge before the page's scripts, the viewport after them.
    controller->addUserScript(WKUserScript{kBridgeScript, WKUserScriptInjectionTime::AtDocumentStart, true});
    // At document end the head element exists for the meta element to join; true limits both
    // scripts to the main frame.
    controller->addUserScript(WKUserScript{kViewportScript, WKUserScriptInjectionTime::AtDocumentEnd, true});
    // 9. The web view at the rectangle.
    auto view =
        std::make_shared<IPlugWkWebView>(webkit::CGRect{static_cast<double>(x), static_cast<double>(y),
                                                        static_cast<double>(width), static_cast<double>(height)},
                                         *config);
    // 10. Transparent only when not opaque.
    if (!settings.opaque)
        view->setValue(false, "drawsBackground");
    // 11.
    view->setAllowsMagnification(false);
    // 12. The two delegates.
    auto navigation = std::make_shared<IPlugWkWebViewDelegate>(&owner);
    // Both delegates keep a raw pointer to the owner, so the owner must outlive them.
    auto ui = std::make_shared<IPlugWkWebViewUIDelegate>(&owner);
    view->setNavigationDelegate(navigation);
    view->setUIDelegate(ui);
    // 13. Kept here, replacing the previous five.
    opened = false;
    {
        // All five are swapped in under one lock, so WebView() and the other accessors see either
        // the old set or the new set.
        std::lock_guard lock(mutex);
        configuration = std::move(config);
        webView = view;
        scriptMessageHandler = std::move(handler);
        navigationDelegate = std::move(navigation);
        uiDelegate = std::move(ui);
    }
    // 14. The owner loads the page.
    owner.OnWebViewReady();
    // Set only after the ready notification returns. By then the owner has started the page load,
    // so isLoading keeps dropping calls until the load finishes.
    opened = true;
    // 15.
    return view.get();
}

void IWebViewImpl::CloseWebView()
{
    // These locals take the references so that the objects are released after the lock is dropped.
    std::shared_ptr<IPlugWkWebView> view;
    std::shared_ptr<webkit::WKWebViewConfiguration> config;
    std::shared_ptr<IPlugScriptMessageHandler> handler;
    std::shared_ptr<IPlugWkWebViewDelegate> navigation;
    std::shared_ptr<IPlugWkWebViewUIDelegate> ui;
    // Cleared first, so evaluations stop before the references go.
    opened = false;
    {
        std::lock_guard lock(mutex);
        view = std::move(webView);
        config = std::move(configuration);
        handler = std::move(scriptMessageHandler);
        navigation = std::move(navigationDelegate);
        ui = std::move(uiDelegate);
    }
    // The locals are destroyed in reverse order of declaration: ui, navigation, handler, config,
    // and the view last.
    if (view)
        view->removeFromSuperview();
    // Released here, outside the lock, in the order WebKit would drop them.
}

void IWebViewImpl::EvaluateJavaScript(const char* script, std::function<void(const char*)> completion)
{
    // This copy keeps the view alive for the whole call, even if CloseWebView runs on another
    // thread.
    const std::shared_ptr<IPlugWkWebView> view = WebView();
    // The call is dropped with no view, a null script, during OpenWebView, or while a load is in
    // progress.
    if (!view || !script || !opened || view->isLoading())
        return;
    view->evaluateJavaScript(script,
                             [completion = std::move(completion)](const std::string* result, const std::string* error) {
                                 // On error only a log line is written and the completion is not
                                 // called. A null result reaches the completion as the empty
                                 // string.
                                 if (error) {
                                     webkit::NSLog("Error " + *error);
                                 } else if (completion) {
                                     completion(result ? result->c_str() : "");
                                 }
                             });
}

void IWebViewImpl::LoadHTML(const char* html)
{
    // The empty base URL means relative links in the page have no base to resolve against.
    if (const auto view = WebView(); view && html)
        view->loadHTMLString(html, ""); // no base URL
}

void IWebViewImpl::SetWebViewBounds(float x, float y, float width, float height, float scale)
{
    const auto view = WebView();
    if (!view)
        return;
    // For example, with s = 2 the rectangle (10, 0, 400, 300) gets the frame (20, 0, 800, 600).
    const double s = framework::UsableDrawScale(scale);
    view->setFrame(webkit::CGRect{x * s, y * s, width * s, height * s});
    // Before macOS 11 only the frame grows and the page is not zoomed.
    if (webkit::IsOperatingSystemAtLeastVersion({11, 0, 0}))
        view->setPageZoom(s);
}

void IWebViewImpl::EnableInteraction(bool enable)
{
    // Ignored when no web view is open.
    if (const auto view = WebView())
        view->mEnableInteraction = enable;
}

std::shared_ptr<IPlugWkWebView> IWebViewImpl::WebView() const
{
    // Each accessor returns a copy under the lock, so the caller keeps the object alive after the
    // lock is released.
    std::lock_guard lock(mutex);
    return webView;
}

std::shared_ptr<webkit::WKWebViewConfiguration> IWebViewImpl::Configuration() const
{
    std::lock_guard lock(mutex);
    return configuration;
}

std::shared_ptr<IPlugScriptMessageHandler> IWebViewImpl::ScriptMessageHandler() const
{
    std::lock_guard lock(mutex);
    return scriptMessageHandler;
}

std::shared_ptr<IPlugWkWebViewDelegate> IWebViewImpl::NavigationDelegate() const
{
    std::lock_guard lock(mutex);
    return navigationDelegate;
}

std::shared_ptr<IPlugWkWebViewUIDelegate> IWebViewImpl::UIDelegate() const
{
    std::lock_guard lock(mutex);
    return uiDelegate;
}

} // namespace tavrel::macos
