/*
 * Emulates a WebView2 environment, controller and web view on top of a node child process that
 * exchanges one JSON object per line over a socket pair. BrowserEnvironment starts a BridgeProcess
 * per controller; its reader thread completes waiting Request calls directly and hands every other
 * message to a callback that only posts tasks onto the shared UiQueue. Those tasks run when the
 * caller drives RunPending, RunFor or RunUntil, and they find the controller and web view through
 * a ViewSlot that Close clears. Controller, script and navigation completions all arrive through
 * that queue.
 */
#include "platform/webview2/BrowserWebView2.h"

#include "platform/webview2/EventArgs.h"
#include "platform/webview2/WebViewEventHandlers.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the node process inherits this process's environment.
extern char** environ;

namespace tavrel::webview2 {

using json = nlohmann::json;

// ---- the message loop of the user-interface thread ----------------------------

class UiQueue {
public:
    // Any thread may post; notify_all wakes a WaitFor in progress.
    void Post(std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_all();
    }
    // Runs what is queued now; tasks queued meanwhile wait for the next call.
    std::size_t RunPending()
    {
        // Swapping the queue out under the lock lets the tasks run unlocked, so a task may Post
        // without deadlock; the count returned is how many tasks ran.
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(tasks);
        }
        for (auto& task : now)
            task();
        return now.size();
    }
    void WaitFor(std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(mutex);
        // Returns when a task is queued or the deadline passes; the predicate absorbs spurious
        // wakeups.
        wake.wait_until(lock, until, [this] { return !tasks.empty(); });
    }
    void AddPageError(std::string text)
    {
        std::lock_guard lock(mutex);
        // Page errors share the task mutex because the reader thread adds them while the loop
        // thread reads them.
        pageErrors.push_back(std::move(text));
    }
    std::vector<std::string> PageErrors() const
    {
        std::lock_guard lock(mutex);
        return pageErrors;
    }
    // Optional sink for console and error text; when unset, that text is not shown, though page
    // errors are still kept.
    std::function<void(const std::string&)> console;

private:
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::string> pageErrors;
};

// Where queued events find their controller and web view; cleared when the
// controller closes, so that nothing is delivered afterwards.
struct ViewSlot {
    // Guards both pointers; event tasks copy them into ComPtrs while holding it.
    std::mutex mutex;
    BrowserController* controller = nullptr;
    BrowserWebView* view = nullptr;
};

// ---- the node process --------------------------------------------------------------

class BridgeProcess {
public:
    using EventHandler = std::function<void(const json&)>;

    BridgeProcess() = default;
    ~BridgeProcess() { Close(); }

    // Spawns node with the bridge script, width and height as arguments, and one end of a Unix
    // socket pair as its stdin and stdout, keeping the other end for sends and a reader thread.
    // Returns false if the pair or the spawn fails.
    bool Start(const BrowserOptions& options, EventHandler handler)
    {
        onEvent = std::move(handler);
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return false;
        // Empty options fall back to the build-time TAVREL_NODE_PATH and TAVREL_WEBVIEW2_BRIDGE.
        const std::string node = options.node.empty() ? TAVREL_NODE_PATH : options.node;
        const std::string script = options.bridge.empty() ? TAVREL_WEBVIEW2_BRIDGE : options.bridge;
        const std::string width = std::to_string(options.width);
        const std::string height = std::to_string(options.height);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // SOCK_CLOEXEC keeps both pair ends out of the child, while the dup2 copies on 0 and 1
        // lack that flag, so only those survive exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> argv = {const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()),
                                   const_cast<char*>(width.c_str()), const_cast<char*>(height.c_str()), nullptr};
        const int spawned = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its copy of the child's end so that recv sees end-of-file once the
        // child exits.
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            // pid of -1 keeps Close from waiting on or killing anything.
            pid = -1;
            return false;
        }
        socket = fds[0];
        // The reader starts only after socket is set, since ReadLines reads from it.
        reader = std::thread([this] { ReadLines(); });
        return true;
    }

    // Thread-safe; false once the process is gone.
    bool Send(const json& message)
    {
        // The replace handler turns invalid UTF-8 into replacement characters instead of throwing;
        // the newline ends the message for the line-based peer.
        const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        // writeMutex keeps concurrent messages from interleaving on the socket and orders sends
        // against Close.
        std::lock_guard lock(writeMutex);
        if (socket < 0 || dead)
            return false;
        std::size_t sent = 0;
        while (sent < line.size()) {
            // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
            // SIGPIPE; the loop resumes after partial sends.
            const ssize_t n = ::send(socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes or an error other than EINTR means the bridge can no longer be written
            // to.
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Ids start at 1 and are shared by Request and the web view's script executions on the same
    // bridge, so their replies never collide.
    int NextId() { return nextId.fetch_add(1); }

    // Sends an operation with a fresh id and waits for its reply.
    PageResult Request(json message, std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        const int id = NextId();
        message["id"] = id;
        std::future<json> answer;
        {
            std::lock_guard lock(pendingMutex);
            // The promise is registered before sending so that a fast reply finds it.
            answer = pending[id].get_future();
        }
        PageResult result;
        if (!Send(message)) {
            // Removing the entry on failure or timeout makes a late reply fall through to the
            // event handler instead of completing a promise nobody waits for.
            Forget(id);
            result.error = "browser bridge is not running";
            return result;
        }
        if (answer.wait_for(timeout) != std::future_status::ready) {
            Forget(id);
            result.error = "no answer from the browser bridge";
            return result;
        }
        const json reply = answer.get();
        result.ok = reply.value("ok", false);
        // A reply without a value gives a null json value.
        result.value = reply.contains("value") ? reply["value"] : json();
        result.error = reply.value("error", "");
        return result;
    }

    void Close()
    {
        if (pid > 0) {
            // Asks the bridge to close, then polls up to 100 times 50 ms apart, about 5 s, for the
            // child to exit before killing it.
            Send(json{{"op", "close"}});
            // Give the browser time to shut down and remove its profile.
            for (int i = 0; i < 100; ++i) {
                int status = 0;
                const pid_t done = waitpid(pid, &status, WNOHANG);
                // A waitpid error such as ECHILD is taken as the child already being reaped.
                if (done == pid || done < 0) {
                    pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
        {
            std::lock_guard lock(writeMutex);
            // shutdown rather than close wakes the reader's blocked recv with end-of-file while
            // the descriptor stays valid until the reader is done.
            if (socket >= 0)
                shutdown(socket, SHUT_RDWR);
        }
        // Joining from the reader thread itself would throw, which is why that case is detached.
        if (reader.joinable()) {
            if (reader.get_id() == std::this_thread::get_id())
                reader.detach(); // closed from an event of its own
            else
                reader.join();
        }
        // The descriptor is closed only after the reader has stopped using it.
        std::lock_guard lock(writeMutex);
        if (socket >= 0) {
            close(socket);
            socket = -1;
        }
    }

private:
    void Forget(int id)
    {
        std::lock_guard lock(pendingMutex);
        pending.erase(id);
    }

    // Splits the stream into newline-terminated lines and handles each; an unfinished line stays
    // in buffer for the next recv, so chunks "{a}\n{b" and then "}\n" give the lines "{a}" and
    // "{b}".
    void ReadLines()
    {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const ssize_t n = recv(socket, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means end-of-file, from the child exiting or from shutdown in Close.
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
                Handle(std::string_view(buffer).substr(start, end - start));
            buffer.erase(0, start);
        }
        {
            std::lock_guard lock(writeMutex);
            // Set under writeMutex so every Send from now on fails at once.
            dead = true;
        }
        std::lock_guard lock(pendingMutex);
        // Each waiting Request gets a failing reply instead of waiting out its timeout.
        for (auto& [id, promise] : pending)
            promise.set_value(json{{"ok", false}, {"error", "browser bridge ended"}});
        pending.clear();
        // The "exited" event tells the environment that the bridge is gone.
        if (onEvent)
            onEvent(json{{"event", "exited"}});
    }

    void Handle(std::string_view line)
    {
        // Parsing without exceptions turns bad input into a discarded value, which is not an
        // object and is skipped.
        json message = json::parse(line, nullptr, false);
        if (!message.is_object())
            return;
        // A reply whose id has a waiting Request completes it; any other message, including a
        // reply to a script execution, goes to the event handler.
        if (message.contains("reply") && message["reply"].is_number_integer()) {
            const int id = message["reply"].get<int>();
            std::lock_guard lock(pendingMutex);
            if (auto it = pending.find(id); it != pending.end()) {
                it->second.set_value(std::move(message));
                pending.erase(it);
                return;
            }
        }
        if (onEvent)
            onEvent(message);
    }

    pid_t pid = -1;
    int socket = -1;
    // True once the reader has ended; read and written under writeMutex.
    bool dead = false;
    std::mutex writeMutex;
    std::thread reader;
    EventHandler onEvent;
    std::atomic<int> nextId{1};
    std::mutex pendingMutex;
    // Requests waiting for their reply, keyed by id.
    std::map<int, std::promise<json>> pending;
};

// ---- the web view ----------------------------------------------------------------

class BrowserWebView final : public EventSourceWebView {
public:
    // The settings object accepts and ignores every value set on it.
    BrowserWebView(std::shared_ptr<BridgeProcess> bridge, std::shared_ptr<UiQueue> queue)
        : bridge(std::move(bridge)),
          queue(std::move(queue)),
          settings(Make<Settings>())
    {
    }

    HRESULT get_Settings(ICoreWebView2Settings** out) override
    {
        if (!out)
            return E_POINTER;
        // The caller receives its own reference.
        settings->AddRef();
        *out = settings.Get();
        return S_OK;
    }

    HRESULT AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override
    {
        if (!javaScript)
            return E_INVALIDARG;
        // The script goes to the bridge at once; the completion, with ids "1", "2" and so on per
        // web view, is posted to the message loop and never runs inside this call.
        if (!bridge->Send(json{{"op", "addInitScript"}, {"script", ToUtf8(javaScript)}}))
            return E_FAIL;
        const std::u16string id = ToUtf16(std::to_string(++scriptCount));
        // keep holds a reference so the handler outlives this call until the posted task runs.
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep(handler);
        if (keep)
            queue->Post([keep, id] { keep->Invoke(S_OK, id.c_str()); });
        return S_OK;
    }

    HRESULT ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) override
    {
        if (!javaScript)
            return E_INVALIDARG;
        json message{{"op", "exec"}, {"script", ToUtf8(javaScript)}};
        if (handler) {
            // Answered through the message loop, like every completion.
            const int id = bridge->NextId();
            // Only with a handler is an id sent, and the reply carries it back to CompleteExecute
            // through the event handler.
            message["id"] = id;
            std::lock_guard lock(execMutex);
            // Registered before Send so that a reply arriving on the message loop finds it.
            execHandlers[id] = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>(handler);
        }
        return bridge->Send(message) ? S_OK : E_FAIL;
    }

    HRESULT NavigateToString(LPCWSTR htmlContent) override
    {
        if (!htmlContent)
            return E_INVALIDARG;
        const int nav = ++navigationCount;
        std::string html = ToUtf8(htmlContent);
        // self keeps the web view alive until the posted task runs, even if the controller has let
        // it go.
        ComPtr<BrowserWebView> self(this);
        queue->Post([self, nav, html = std::move(html)]() mutable {
            // A closed web view fires no events and sends nothing to the bridge.
            if (self->events.Closed())
                return;
            auto args = Make<NavigationStartingArgs>(u"about:blank");
            self->events.Fire<ICoreWebView2NavigationStartingEventHandler>(self.Get(), args.Get());
            // A handler that cancels gets a failed NavigationCompleted, and the page is never sent
            // to the browser.
            if (args->Cancelled()) {
                self->CompleteNavigation(false);
                return;
            }
            self->bridge->Send(json{{"op", "navigate"}, {"nav", nav}, {"html", std::move(html)}});
        });
        return S_OK;
    }

    // ---- from the bridge, on the message-loop thread --------------------------
    // (The page opens no windows and starts no downloads: the browser side
    // raises neither event, though handlers for them may be added.)
    void DeliverWebMessage(const std::string& text)
    {
        const std::u16string wide = ToUtf16(text);
        // Every message is reported as coming from the one fixed editor origin.
        auto args = Make<WebMessageArgs>(&wide, u"https://editor.tavrel.invalid/");
        events.Fire<ICoreWebView2WebMessageReceivedEventHandler>(this, args.Get());
    }
    void CompleteNavigation(bool ok)
    {
        auto args = Make<NavigationCompletedArgs>(ok);
        events.Fire<ICoreWebView2NavigationCompletedEventHandler>(this, args.Get());
    }
    void CompleteExecute(int id, const std::string& resultJson, bool ok)
    {
        // The handler is taken out under the lock and called outside it, so it may start another
        // ExecuteScript; an unknown or already answered id is ignored.
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> handler;
        {
            std::lock_guard lock(execMutex);
            auto it = execHandlers.find(id);
            if (it == execHandlers.end())
                return;
            handler = it->second;
            execHandlers.erase(it);
        }
        // A closed web view drops the result without calling the handler.
        if (!events.Closed()) {
            const std::u16string result = ToUtf16(resultJson);
            handler->Invoke(ok ? S_OK : E_FAIL, result.c_str());
        }
    }
    void MarkClosed()
    {
        // Events are closed first so nothing fires; the pending script handlers are then released
        // without being called.
        events.Close();
        std::lock_guard lock(execMutex);
        execHandlers.clear();
    }

private:
    class Settings final : public ComObject<ICoreWebView2Settings> {
    public:
        // Scripts, dialogs and messages are always on in this browser; the
        // context menu and developer tools do not exist headless.
        HRESULT put_IsScriptEnabled(BOOL) override { return S_OK; }
        HRESULT put_AreDefaultScriptDialogsEnabled(BOOL) override { return S_OK; }
        HRESULT put_IsWebMessageEnabled(BOOL) override { return S_OK; }
        HRESULT put_AreDefaultContextMenusEnabled(BOOL) override { return S_OK; }
        HRESULT put_AreDevToolsEnabled(BOOL) override { return S_OK; }
    };

    std::shared_ptr<BridgeProcess> bridge;
    std::shared_ptr<UiQueue> queue;
    ComPtr<Settings> settings;
    int scriptCount = 0;
    int navigationCount = 0;
    std::mutex execMutex;
    std::map<int, ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> execHandlers;
};

// ---- controller --------------------------------------------------------------------

BrowserController::BrowserController(std::shared_ptr<BridgeProcess> process, std::shared_ptr<UiQueue> queue,
                                     std::shared_ptr<ViewSlot> viewSlot)
    : bridge(std::move(process)),
      webView(Make<BrowserWebView>(bridge, std::move(queue))),
      slot(std::move(viewSlot))
{
    // Publishes this controller and its web view for the queued event tasks.
    std::lock_guard lock(slot->mutex);
    slot->controller = this;
    slot->view = webView.Get();
}

BrowserController::~BrowserController() { Close(); }

HRESULT BrowserController::get_CoreWebView2(ICoreWebView2** out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard lock(mutex);
    *out = nullptr;
    // Once Close has taken the web view, callers get E_FAIL and a null pointer.
    if (!webView)
        return E_FAIL;
    webView->AddRef();
    *out = webView.Get();
    return S_OK;
}

// Accepted and ignored.
HRESULT BrowserController::put_IsVisible(BOOL) { return S_OK; }

HRESULT BrowserController::put_Bounds(RECT area)
{
    {
        std::lock_guard lock(mutex);
        bounds = area;
    }
    // For example left 10 and right 810 give a width of 800; an empty or inverted rect is stored
    // but not sent.
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return S_OK; // nothing to show; the browser keeps its size
    return bridge->Send(json{{"op", "bounds"}, {"width", width}, {"height", height}}) ? S_OK : E_FAIL;
}

RECT BrowserController::Bounds() const
{
    std::lock_guard lock(mutex);
    return bounds;
}

// Clears the slot first so tasks already queued find nothing, then takes the web view under the
// lock so get_CoreWebView2 fails afterwards, marks it closed and shuts the bridge down. A second
// call finds the slot clear, no web view and no process.
HRESULT BrowserController::Close()
{
    {
        std::lock_guard lock(slot->mutex);
        slot->controller = nullptr;
        slot->view = nullptr;
    }
    ComPtr<BrowserWebView> view;
    {
        std::lock_guard lock(mutex);
        view = std::move(webView);
    }
    if (view)
        view->MarkClosed();
    if (bridge)
        bridge->Close();
    return S_OK;
}

HRESULT BrowserController::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR) { return S_OK; }

PageResult BrowserController::Click(const std::string& selector)
{
    // Each page operation blocks in Request until the bridge replies, the bridge ends, or 120 s
    // pass.
    return bridge->Request({{"op", "click"}, {"selector", selector}});
}
PageResult BrowserController::Fill(const std::string& selector, const std::string& text, bool pressEnter)
{
    return bridge->Request({{"op", "fill"}, {"selector", selector}, {"text", text}, {"enter", pressEnter}});
}
PageResult BrowserController::Select(const std::string& selector, const std::string& value)
{
    return bridge->Request({{"op", "select"}, {"selector", selector}, {"value", value}});
}
PageResult BrowserController::Press(const std::string& key) { return bridge->Request({{"op", "press"}, {"key", key}}); }
PageResult BrowserController::Drag(int fromX, int fromY, const std::vector<std::pair<int, int>>& path)
{
    json points = json::array();
    // Each point becomes a two-element array [x, y].
    for (const auto& [x, y] : path)
        points.push_back({x, y});
    return bridge->Request({{"op", "drag"}, {"from", {fromX, fromY}}, {"path", points}});
}
PageResult BrowserController::Text(const std::string& selector)
{
    return bridge->Request({{"op", "text"}, {"selector", selector}});
}
PageResult BrowserController::Eval(const std::string& script)
{
    return bridge->Request({{"op", "eval"}, {"script", script}});
}
PageResult BrowserController::WaitFor(const std::string& script, int timeoutMs)
{
    // The bridge is given timeoutMs to wait, and the local wait is 10 s longer so the bridge's own
    // answer arrives before it.
    return bridge->Request({{"op", "waitFor"}, {"script", script}, {"timeout", timeoutMs}},
                           std::chrono::milliseconds(timeoutMs + 10000));
}
PageResult BrowserController::Screenshot(const std::string& path)
{
    return bridge->Request({{"op", "screenshot"}, {"path", path}});
}

// ---- environment -------------------------------------------------------------------

BrowserEnvironment::BrowserEnvironment(BrowserOptions opts)
    : options(std::move(opts)),
      queue(std::make_shared<UiQueue>())
{
    // Copied into the queue so the reader thread's callback can reach it through the queue alone.
    queue->console = options.console;
}

BrowserEnvironment::~BrowserEnvironment()
{
    // Only the most recently created controller is closed here.
    if (lastController)
        lastController->Close();
}

HRESULT BrowserEnvironment::CreateCoreWebView2Controller(
    HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
{
    if (!handler)
        return E_POINTER;
    auto process = std::make_shared<BridgeProcess>();
    auto slot = std::make_shared<ViewSlot>();
    // The controller's constructor fills the slot before the process starts, so an early "ready"
    // event finds it.
    auto controller = Make<BrowserController>(process, queue, slot);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> completion(handler);

    // The reader thread only queues; the message loop looks the controller
    // and web view up, so nothing runs once the controller has closed.
    std::weak_ptr<UiQueue> weakQueue = queue;
    auto controllerOf = [slot]() -> ComPtr<BrowserController> {
        std::lock_guard lock(slot->mutex);
        return ComPtr<BrowserController>(slot->controller);
    };
    auto viewOf = [slot]() -> ComPtr<BrowserWebView> {
        std::lock_guard lock(slot->mutex);
        return ComPtr<BrowserWebView>(slot->view);
    };
    // Makes the completion run once: the first of ready, failed or exited decides it.
    auto started = std::make_shared<std::atomic<bool>>(false);
    // Runs on the reader thread; each branch only posts work to the queue, except that page errors
    // are recorded directly. The weak queue reference means nothing is posted once the
    // environment's queue is gone.
    const bool ok = process->Start(options, [weakQueue, controllerOf, viewOf, completion, started](const json& m) {
        auto q = weakQueue.lock();
        if (!q)
            return;
        const std::string event = m.value("event", "");
        if (event == "ready" && !started->exchange(true)) {
            q->Post([controllerOf, completion] {
                auto c = controllerOf();
                // A controller closed before the task runs completes with E_FAIL and a null
                // controller.
                completion->Invoke(c ? S_OK : E_FAIL, c.Get());
            });
        } else if ((event == "failed" || event == "exited") && !started->exchange(true)) {
            q->Post([completion] { completion->Invoke(E_FAIL, nullptr); });
        } else if (event == "webMessage") {
            const std::string text = m.value("json", "");
            q->Post([viewOf, text] {
                if (auto v = viewOf())
                    v->DeliverWebMessage(text);
            });
        } else if (event == "navigationCompleted") {
            const bool success = m.value("ok", false);
            q->Post([viewOf, success] {
                if (auto v = viewOf())
                    v->CompleteNavigation(success);
            });
        } else if (m.contains("reply")) {
            // Replies that reach here are those no Request was waiting for; a non-integer id
            // becomes -1, which matches no handler.
            const int id = m["reply"].is_number_integer() ? m["reply"].get<int>() : -1;
            // The result comes as JSON text in a string field, "null" when the field is missing.
            const std::string result = m.value("value", "null");
            const bool success = m.value("ok", false);
            q->Post([viewOf, id, result, success] {
                if (auto v = viewOf())
                    v->CompleteExecute(id, result, success);
            });
        } else if (event == "console" || event == "pageError" || event == "bridgeError") {
            // Console text is passed on as is; other kinds get a prefix, so a pageError "x"
            // becomes "pageError: x" and is kept for PageErrors even without a console sink.
            const std::string text = (event == "console" ? "" : event + ": ") + m.value("text", "");
            if (event != "console")
                q->AddPageError(text);
            if (q->console)
                q->Post([q, text] { q->console(text); });
        }
    });
    // On failure the handler is never invoked and the new controller is released.
    if (!ok)
        return E_FAIL;
    // Kept so the destructor can close it.
    lastController = controller;
    return S_OK;
}

std::size_t BrowserEnvironment::RunPending() { return queue->RunPending(); }

void BrowserEnvironment::RunFor(std::chrono::milliseconds duration)
{
    // Runs tasks as they arrive and returns only after the deadline, even when nothing was queued.
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        queue->WaitFor(until);
        queue->RunPending();
    }
}

bool BrowserEnvironment::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // Checks done after each batch of tasks and waits at most 20 ms between checks, so a change
    // made by another thread is seen within that time; returns false once the timeout passes, and
    // a zero timeout still runs the pending tasks and checks once.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        queue->RunPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        queue->WaitFor(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    }
}

// Returns a copy taken under the queue's lock, so it may be read while the reader thread adds
// more.
std::vector<std::string> BrowserEnvironment::PageErrors() const { return queue->PageErrors(); }

} // namespace tavrel::webview2
