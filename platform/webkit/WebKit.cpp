/*
 * Implements the view tree, the script-message handler table and the web view, which forwards its
 * settings to an engine backend and routes the engine's reports back. A WKWebView creates its
 * backend from its own copy of the configuration and passes itself as the WebViewClient. Its
 * setters update its own state first and then the backend. The engine's navigation, message and
 * scheme-task reports go to the navigation delegate, the user content controller or the scheme
 * handler.
 */
#include "platform/webkit/WebKit.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrel::webkit {

// ---- NSView -------------------------------------------------------------------

void NSView::addSubview(std::shared_ptr<NSView> view)
{
    // A null view or the view itself is ignored; a view is detached from any earlier parent first,
    // so it is never in two subview lists.
    if (!view || view.get() == this)
        return;
    view->removeFromSuperview();
    view->superview = this;
    subviews.push_back(std::move(view));
}

void NSView::removeFromSuperview()
{
    // Clearing superview first makes a repeated call return early.
    NSView* parent = std::exchange(superview, nullptr);
    if (!parent)
        return;
    auto& siblings = parent->subviews;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const std::shared_ptr<NSView>& v) { return v.get() == this; }),
                   siblings.end());
}

NSView* NSView::hitTest(CGPoint point)
{
    if (!frame.Contains(point))
        return nullptr;
    // Subview frames are in this view's coordinates, so the point is shifted by this frame's
    // origin: (15, 25) in a view at (10, 20) becomes (5, 5).
    const CGPoint local{point.x - frame.x, point.y - frame.y};
    // The last subview is drawn on top, so it is asked first.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (NSView* hit = (*it)->hitTest(local))
            return hit;
    // No subview contains the point, so this view takes it.
    return this;
}

// ---- WKUserContentController --------------------------------------------------

void WKUserContentController::addScriptMessageHandler(std::shared_ptr<WKScriptMessageHandler> handler,
                                                      const std::string& name)
{
    // WebKit refuses a second handler under a name already taken.
    for (const auto& entry : handlers)
        if (entry.first == name)
            return;
    handlers.emplace_back(name, std::move(handler));
}

std::vector<std::string> WKUserContentController::HandlerNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : handlers)
        names.push_back(entry.first);
    return names;
}

bool WKUserContentController::Deliver(const WKScriptMessage& message)
{
    for (const auto& entry : handlers) {
        // Names are unique here, so at most one entry matches; a null handler is passed over and
        // the message counts as undelivered.
        if (entry.first == message.name && entry.second) {
            // Held while it runs: the handler may close the editor.
            const std::shared_ptr<WKScriptMessageHandler> handler = entry.second;
            handler->didReceiveScriptMessage(*this, message);
            return true;
        }
    }
    return false;
}

// ---- WKWebView ------------------------------------------------------------------

WKWebView::WKWebView(CGRect frame, const WKWebViewConfiguration& configuration) : NSView(frame), config(configuration)
{
    // The backend gets this view's own configuration copy and this view as its client, so engine
    // reports arrive at the private WebViewClient methods below.
    backend = config.processPool().CreateBackend(config, frame, *this);
}

WKWebView::~WKWebView() = default;

void WKWebView::setValue(bool value, const std::string& key)
{
    // Other keys change neither the field nor the backend.
    if (key == "drawsBackground") {
        drawsBackground = value;
        backend->SetDrawsBackground(value);
    }
}

void WKWebView::setAllowsMagnification(bool allows)
{
    magnification = allows;
    backend->SetAllowsMagnification(allows);
}

void WKWebView::setPageZoom(double newZoom)
{
    // Zero, negative, NaN and infinite values keep the old zoom; NaN fails the greater-than test.
    if (!(newZoom > 0.0) || !std::isfinite(newZoom))
        return;
    zoom = newZoom;
    backend->SetPageZoom(newZoom);
}

bool WKWebView::TakesMouseEventAt(CGPoint point)
{
    const CGRect rect = Frame();
    // The point is in the web view's own coordinates and hitTest takes its superview's, so the
    // frame origin is added back; a subview over the point makes this false.
    return hitTest(CGPoint{rect.x + point.x, rect.y + point.y}) == this;
}

void WKWebView::setNavigationDelegate(std::weak_ptr<WKNavigationDelegate> delegate)
{
    // The mutex lets delegates be set and read from different threads; the weak references do not
    // keep the delegates alive.
    std::lock_guard lock(delegateMutex);
    navigation = std::move(delegate);
}

void WKWebView::setUIDelegate(std::weak_ptr<WKUIDelegate> delegate)
{
    std::lock_guard lock(delegateMutex);
    ui = std::move(delegate);
}

std::shared_ptr<WKNavigationDelegate> WKWebView::navigationDelegate() const
{
    std::lock_guard lock(delegateMutex);
    // lock() gives null once the delegate is gone, so callers check before use.
    return navigation.lock();
}

std::shared_ptr<WKUIDelegate> WKWebView::UIDelegate() const
{
    std::lock_guard lock(delegateMutex);
    return ui.lock();
}

void WKWebView::setFrame(CGRect rect)
{
    NSView::setFrame(rect);
    backend->SetFrame(rect);
}

void WKWebView::NavigationFinished()
{
    // The shared_ptr holds the delegate alive for the whole call.
    if (const auto delegate = navigationDelegate())
        delegate->didFinishNavigation(*this);
}

void WKWebView::ScriptMessageReceived(const WKScriptMessage& message)
{
    if (const auto& controller = config.UserContentController())
        controller->Deliver(message);
}

void WKWebView::URLSchemeTaskStarted(const std::string& scheme, std::shared_ptr<WKURLSchemeTask> task)
{
    const auto& handlers = config.SchemeHandlers();
    const auto it = handlers.find(scheme);
    // A scheme with no handler, or a null one, fails the task at once so it is not left
    // unanswered.
    if (it == handlers.end() || !it->second) {
        task->didFailWithError("unsupported URL");
        return;
    }
    // A local strong copy keeps the handler alive while it runs.
    const std::shared_ptr<WKURLSchemeHandler> handler = it->second;
    handler->startURLSchemeTask(*this, std::move(task));
}

} // namespace tavrel::webkit
