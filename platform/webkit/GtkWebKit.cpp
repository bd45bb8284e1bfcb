#include "platform/webkit/GtkWebKit.h"

#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <X11/Xlib.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel::webkit {

namespace {

// One web view's GTK objects, shared with callbacks that may outlive it (an
// evaluation posted from another thread, a pending URL-scheme request): those
// hold a weak reference and do nothing once the web view is gone.
struct ViewState {
    WebViewClient* client = nullptr;
    std::atomic<bool> loading{false};
    std::thread::id gtkThread;
    GtkWidget* window = nullptr; // top-level window or plug, owned here
    bool embedded = false;       // a plug in another process's window
    bool onScreen = false;       // the window's map has reached the X server
    // A page (its HTML and base URL) waiting for the window to be on screen.
    std::optional<std::pair<std::string, std::string>> pendingPage;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    WebKitWebContext* context = nullptr;
    std::vector<gulong> contentSignals;
};

using WeakState = std::weak_ptr<ViewState>;

// A URL-scheme request as WebKit's task: answered once, on the main thread.
class GtkSchemeTask final : public WKURLSchemeTask {
public:
    explicit GtkSchemeTask(WebKitURISchemeRequest* request) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))
    {
    }
    ~GtkSchemeTask() override
    {
        if (!answered)
            didFailWithError("no answer");
        g_object_unref(request);
    }
    std::string URL() const override { return webkit_uri_scheme_request_get_uri(request); }
    void didReceiveResponse(const std::string& mimeType, const std::string& data) override
    {
        if (std::exchange(answered, true))
            return;
        GBytes* bytes = g_bytes_new(data.data(), data.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(data.size()), mimeType.c_str());
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }
    void didFailWithError(const std::string& description) override
    {
        if (std::exchange(answered, true))
            return;
        GError* error = g_error_new_literal(g_quark_from_static_string("tavrel-webkit"), 404, description.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

private:
    WebKitURISchemeRequest* request;
    bool answered = false;
};

struct SchemeData {
    WeakState state;
    std::string scheme;
};

// A JavaScript value as the Foundation object WebKit would hand a handler:
// what JSON can carry of it, nil (discarded) for undefined and functions.
FoundationObject ToFoundation(JSCValue* value)
{
    if (!value)
        return FoundationObject(FoundationObject::value_t::discarded);
    char* json = jsc_value_to_json(value, 0);
    if (!json)
        return FoundationObject(FoundationObject::value_t::discarded);
    FoundationObject object = FoundationObject::parse(json, nullptr, false);
    g_free(json);
    return object;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* state = static_cast<ViewState*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        state->loading = true;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // Cleared before the report: the page-loaded hook's calls must pass.
        state->loading = false;
        state->client->NavigationFinished();
    }
}

struct MessageHandlerData {
    ViewState* state;
    std::string name;
};

void OnNamedScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* handler = static_cast<MessageHandlerData*>(data);
    handler->state->client->ScriptMessageReceived(
        WKScriptMessage{handler->name, ToFoundation(webkit_javascript_result_get_js_value(result))});
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data)
{
    auto* scheme = static_cast<SchemeData*>(data);
    auto task = std::make_shared<GtkSchemeTask>(request);
    if (const auto state = scheme->state.lock())
        state->client->URLSchemeTaskStarted(scheme->scheme, task);
    else
        task->didFailWithError("web view closed");
}

struct Evaluation {
    WeakState state;
    std::string script;
    EvaluationCompletion completion;
};

void OnEvaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const bool alive = !evaluation->state.expired();
    if (alive && evaluation->completion) {
        if (error) {
            const std::string description = error->message ? error->message : "";
            evaluation->completion(nullptr, &description);
        } else {
            char* text = value ? jsc_value_to_string(value) : nullptr;
            const std::string resultText = text ? text : "";
            g_free(text);
            evaluation->completion(&resultText, nullptr);
        }
    }
    if (error)
        g_error_free(error);
    if (value)
        g_object_unref(value);
}

void StartEvaluation(ViewState& state, std::unique_ptr<Evaluation> evaluation)
{
    const std::string& script = evaluation->script;
    webkit_web_view_evaluate_javascript(state.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, OnEvaluated, evaluation.release());
}

gboolean RunPostedEvaluation(gpointer data)
{
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    if (const auto state = evaluation->state.lock())
        StartEvaluation(*state, std::move(evaluation));
    return G_SOURCE_REMOVE;
}

// WebKit's menu as the web view sees it: WebKit's own items under their
// action's name, the application's under their action's; each item's tag is
// its place. Whatever the web view leaves in it is shown, nothing if empty.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data)
{
    auto* state = static_cast<ViewState*>(data);
    NSMenu offered;
    std::vector<WebKitContextMenuItem*> items;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        NSMenuItem entry;
        entry.tag = static_cast<int>(items.size());
        GAction* action = webkit_context_menu_item_get_gaction(item);
        const char* actionName = action ? g_action_get_name(action) : nullptr;
        const WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(item);
        if (stock == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM) {
            entry.identifier = actionName ? actionName : "";
        } else {
            GEnumClass* actions = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
            const GEnumValue* value = g_enum_get_value(actions, stock);
            entry.identifier = std::string(kWebKitMenuItemPrefix) + (value ? value->value_nick : "");
            g_type_class_unref(actions);
        }
        entry.title = actionName ? actionName : "";
        offered.items.push_back(std::move(entry));
        items.push_back(item);
    }
    state->client->ContextMenuWillOpen(offered);

    std::vector<bool> kept(items.size(), false);
    for (const NSMenuItem& entry : offered.items)
        if (entry.tag >= 0 && static_cast<std::size_t>(entry.tag) < kept.size())
            kept[static_cast<std::size_t>(entry.tag)] = true;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!kept[i])
            webkit_context_menu_remove(menu, items[i]);
    // TRUE: no menu shows.
    return webkit_context_menu_get_n_items(menu) == 0;
}

// A mouse event the web view does not take stops here, before WebKit sees it.
gboolean OnMouseEvent(GtkWidget*, GdkEvent* event, gpointer data)
{
    auto* state = static_cast<ViewState*>(data);
    gdouble x = 0.0, y = 0.0;
    gdk_event_get_coords(event, &x, &y);
    return !state->client->TakesMouseEventAt(CGPoint{x, y});
}

class GtkBackend final : public WebViewBackend {
public:
    GtkBackend(const WKWebViewConfiguration& configuration, CGRect frame, WebViewClient& client,
               unsigned long embedWindow)
        : state(std::make_shared<ViewState>())
    {
        state->client = &client;
        state->gtkThread = std::this_thread::get_id();
        state->embedded = embedWindow != 0;

        // A context of its own, so that this web view's URL schemes are its own.
        state->context = webkit_web_context_new();
        for (const auto& [scheme, handler] : configuration.SchemeHandlers()) {
            webkit_web_context_register_uri_scheme(state->context, scheme.c_str(), OnSchemeRequest,
                                                   new SchemeData{state, scheme},
                                                   [](gpointer data) { delete static_cast<SchemeData*>(data); });
        }

        state->contentManager = webkit_user_content_manager_new();
        if (const auto& controller = configuration.UserContentController()) {
            for (const std::string& name : controller->HandlerNames()) {
                auto* handler = new MessageHandlerData{state.get(), name};
                const std::string signal = "script-message-received::" + name;
                state->contentSignals.push_back(g_signal_connect_data(
                    state->contentManager, signal.c_str(), G_CALLBACK(OnNamedScriptMessage), handler,
                    [](gpointer data, GClosure*) { delete static_cast<MessageHandlerData*>(data); }, GConnectFlags(0)));
                webkit_user_content_manager_register_script_message_handler(state->contentManager, name.c_str());
            }
            for (const WKUserScript& script : controller->UserScripts()) {
                WebKitUserScript* user =
                    webkit_user_script_new(script.source.c_str(),
                                           script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                                   : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                           script.injectionTime == WKUserScriptInjectionTime::AtDocumentStart
                                               ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                               : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                           nullptr, nullptr);
                webkit_user_content_manager_add_script(state->contentManager, user);
                webkit_user_script_unref(user);
            }
        }

        WebKitSettings* settings = webkit_settings_new();
        const auto flag = [](const KeyValueSettings* kv, const char* key) {
            const bool* value = kv ? kv->valueForKey(key) : nullptr;
            return value && *value;
        };
        const WKPreferences* prefs = configuration.Preferences().get();
        webkit_settings_set_allow_universal_access_from_file_urls(
            settings, flag(&configuration, "allowUniversalAccessFromFileURLs"));
        webkit_settings_set_enable_developer_extras(settings, flag(prefs, "developerExtrasEnabled"));
        webkit_settings_set_javascript_can_access_clipboard(settings, flag(prefs, "javaScriptCanAccessClipboard"));
        // WebKitGTK has no switch of its own for DOM paste; the clipboard
        // access above is what it offers.

        state->view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->context, "user-content-manager",
                                         state->contentManager, "settings", settings, nullptr));
        g_object_unref(settings);
        g_object_ref_sink(state->view);
        g_signal_connect(state->view, "load-changed", G_CALLBACK(OnLoadChanged), state.get());
        g_signal_connect(state->view, "context-menu", G_CALLBACK(OnContextMenu), state.get());
        for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event"})
            g_signal_connect(state->view, signal, G_CALLBACK(OnMouseEvent), state.get());

        const int width = std::max(1, static_cast<int>(frame.width));
        const int height = std::max(1, static_cast<int>(frame.height));
        if (embedWindow != 0) {
            state->window = gtk_plug_new(static_cast<Window>(embedWindow));
        } else {
            state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_decorated(GTK_WINDOW(state->window), FALSE);
            gtk_window_move(GTK_WINDOW(state->window), static_cast<int>(frame.x), static_cast<int>(frame.y));
        }
        gtk_widget_set_size_request(GTK_WIDGET(state->view), width, height);
        gtk_window_set_default_size(GTK_WINDOW(state->window), width, height);
        gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
        if (embedWindow != 0) {
            RealizePlug(state->window);
            g_signal_connect(state->window, "map-event", G_CALLBACK(OnPlugOnScreen), state.get());
        }
        // Shown, the plug says "mapped" in its _XEMBED_INFO: an XEmbed host
        // maps it then.
        gtk_widget_show_all(state->window);
        if (embedWindow != 0)
            g_timeout_add(kHostMapWait, MapPlugUnlessHostDid, new WeakState(state));
    }

    // A strict XEmbed host reads the plug's _XEMBED_INFO as soon as the server
    // tells it the plug was created in its window, and gives up on a window
    // without it. GTK sets the property after creating the window, a round
    // trip later: the server is held for those few requests, so no other
    // client sees the window without it.
    static void RealizePlug(GtkWidget* plug)
    {
        Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(plug));
        XGrabServer(display);
        gtk_widget_realize(plug);
        XSync(display, False);
        XUngrabServer(display);
        XFlush(display);
    }

    // An XEmbed host maps the plug when its flags say "mapped"; a plain
    // window (Ardour's) maps nothing, so a plug still unmapped after a moment
    // maps itself.
    static constexpr guint kHostMapWait = 250; // ms
    static gboolean MapPlugUnlessHostDid(gpointer data)
    {
        std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
        if (const auto view = weak->lock()) {
            GdkWindow* window = gtk_widget_get_window(view->window);
            if (window == nullptr)
                return G_SOURCE_REMOVE;
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes) &&
                attributes.map_state == IsUnmapped)
                gdk_window_show(window);
        }
        return G_SOURCE_REMOVE;
    }

    ~GtkBackend() override
    {
        for (const gulong id : state->contentSignals)
            g_signal_handler_disconnect(state->contentManager, id);
        g_signal_handlers_disconnect_by_data(state->view, state.get());
        gtk_widget_destroy(state->window);
        g_object_unref(state->view);
        g_object_unref(state->contentManager);
        g_object_unref(state->context);
    }

    // A page that lays out before its plug is on screen sees a viewport of
    // 0 by 0 and keeps it for whatever it measures once (the resize handle's
    // bounds): a plug's page is loaded once the window is mapped.
    static gboolean OnPlugOnScreen(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* state = static_cast<ViewState*>(data);
        state->onScreen = true;
        if (const auto page = std::exchange(state->pendingPage, std::nullopt))
            Load(*state, page->first, page->second);
        return FALSE;
    }

    static void Load(ViewState& state, const std::string& html, const std::string& baseURL)
    {
        webkit_web_view_load_html(state.view, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
    }

    bool IsLoading() const override { return state->loading.load(); }

    void LoadHTMLString(const std::string& html, const std::string& baseURL) override
    {
        state->loading = true;
        if (state->embedded && !state->onScreen) {
            state->pendingPage.emplace(html, baseURL);
            return;
        }
        Load(*state, html, baseURL);
    }

    void EvaluateJavaScript(const std::string& script, EvaluationCompletion completion) override
    {
        auto evaluation = std::make_unique<Evaluation>(Evaluation{state, script, std::move(completion)});
        if (std::this_thread::get_id() == state->gtkThread)
            StartEvaluation(*state, std::move(evaluation));
        else
            g_idle_add(RunPostedEvaluation, evaluation.release());
    }

    void SetDrawsBackground(bool draws) override
    {
        GdkRGBA colour{1.0, 1.0, 1.0, draws ? 1.0 : 0.0};
        webkit_web_view_set_background_color(state->view, &colour);
    }

    void SetAllowsMagnification(bool allows) override
    {
        // Pinch zoom: WebKitGTK zooms only through its zoom level, which
        // nothing here changes; the switch is kept by the web view.
        (void)allows;
    }

    void SetPageZoom(double zoom) override { webkit_web_view_set_zoom_level(state->view, zoom); }

    void SetFrame(CGRect frame) override
    {
        const int width = std::max(1, static_cast<int>(frame.width));
        const int height = std::max(1, static_cast<int>(frame.height));
        gtk_widget_set_size_request(GTK_WIDGET(state->view), width, height);
        gtk_window_resize(GTK_WINDOW(state->window), width, height);
        // A plug's size is its socket's to give; on a plain window there is no
        // socket, so the plug sizes its own window (as it maps it itself), and
        // its default size follows, or GTK puts the first size back.
        if (state->embedded) {
            gtk_window_set_default_size(GTK_WINDOW(state->window), width, height);
            if (GdkWindow* plugWindow = gtk_widget_get_window(state->window))
                gdk_window_resize(plugWindow, width, height);
        }
    }

    ViewState& State() { return *state; }

private:
    std::shared_ptr<ViewState> state;
};

GtkBackend* BackendOf(WKWebView& webView) { return dynamic_cast<GtkBackend*>(&webView.Backend()); }

} // namespace

GtkWebKit::GtkWebKit() { available = gtk_init_check(nullptr, nullptr); }

GtkWebKit::~GtkWebKit() = default;

std::unique_ptr<WebViewBackend> GtkWebKit::CreateBackend(const WKWebViewConfiguration& configuration, CGRect frame,
                                                         WebViewClient& client)
{
    return std::make_unique<GtkBackend>(configuration, frame, client, embedWindow);
}

void GtkWebKit::RunFor(std::chrono::milliseconds duration)
{
    RunUntil([] { return false; }, duration);
}

bool GtkWebKit::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string GtkWebKit::Evaluate(WKWebView& webView, const std::string& script, std::chrono::milliseconds timeout)
{
    auto answer = std::make_shared<std::pair<bool, std::string>>(false, "");
    webView.evaluateJavaScript(script, [answer](const std::string* result, const std::string* error) {
        answer->first = true;
        answer->second = result ? *result : "error: " + (error ? *error : std::string());
    });
    if (!RunUntil([&] { return answer->first; }, timeout))
        return "error: no result in time";
    return answer->second;
}

bool GtkWebKit::SnapshotPng(WKWebView& webView, const std::string& path)
{
    GtkBackend* backend = BackendOf(webView);
    if (!backend)
        return false;
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        backend->State().view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            s->done = true;
        },
        &shot);
    // The callback refers to `shot`, so this waits for it whatever it takes.
    while (!shot.done)
        g_main_context_iteration(nullptr, TRUE);
    if (!shot.surface)
        return false;
    const bool written = cairo_surface_write_to_png(shot.surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(shot.surface);
    return written;
}

bool GtkWebKit::DeveloperExtrasEnabled(WKWebView& webView)
{
    GtkBackend* backend = BackendOf(webView);
    return backend && webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(backend->State().view));
}

double GtkWebKit::BackgroundAlpha(WKWebView& webView)
{
    GtkBackend* backend = BackendOf(webView);
    if (!backend)
        return 1.0;
    GdkRGBA colour{};
    webkit_web_view_get_background_color(backend->State().view, &colour);
    return colour.alpha;
}

double GtkWebKit::ZoomLevel(WKWebView& webView)
{
    GtkBackend* backend = BackendOf(webView);
    return backend ? webkit_web_view_get_zoom_level(backend->State().view) : 0.0;
}

bool GtkWebKit::MenuShown()
{
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next) {
        GtkWidget* window = GTK_WIDGET(node->data);
        GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        if (gtk_widget_get_visible(window) && child && GTK_IS_MENU(child))
            shown = true;
    }
    g_list_free(windows);
    return shown;
}

unsigned long GtkWebKit::WindowId(WKWebView& webView)
{
    GtkBackend* backend = BackendOf(webView);
    if (!backend)
        return 0;
    GdkWindow* window = gtk_widget_get_window(backend->State().window);
    return window ? GDK_WINDOW_XID(window) : 0;
}

} // namespace tavrel::webkit
