#include "platform/linux-editor/EditorProcessView.h"

#include "platform/linux-editor/EditorFrames.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

extern char** environ;

namespace tavrel::linuxeditor {

namespace {

// Where the child finds its end of the socket pair.
constexpr int kChildFd = 3;

bool SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int ToPixels(float value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::lround(std::fmin(std::fmax(value, 0.0f), 16384.0f)));
}

} // namespace

EditorProcessView::EditorProcessView(EditorEvents& events) : events(events) {}

EditorProcessView::~EditorProcessView() { Stop(); }

bool EditorProcessView::Start(const EditorLaunch& launch)
{
    Stop();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 3 clears close-on-exec for the child's copy only.
    posix_spawn_file_actions_adddup2(&actions, pair[1], kChildFd);
    const std::string parent = std::to_string(launch.parentWindow);
    const std::string width = std::to_string(launch.width);
    const std::string height = std::to_string(launch.height);
    const std::string childFd = std::to_string(kChildFd);
    std::vector<char*> argv = {const_cast<char*>(launch.executable.c_str()),
                               const_cast<char*>("--fd"),
                               const_cast<char*>(childFd.c_str()),
                               const_cast<char*>("--parent"),
                               const_cast<char*>(parent.c_str()),
                               const_cast<char*>("--width"),
                               const_cast<char*>(width.c_str()),
                               const_cast<char*>("--height"),
                               const_cast<char*>(height.c_str()),
                               nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, launch.executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        return false;
    }

    pid = child;
    fd = pair[0];
    decoder = std::make_unique<FrameDecoder>(Direction::FromEditor);
    goneReported = false;
    {
        std::lock_guard lock(queueMutex);
        stopping = false;
        queue.clear();
        queuedBytes = 0;
    }
    running = true;
    writer = std::thread([this] { WriterLoop(); });
    if (launch.ownReaderThread)
        reader = std::thread([this] { ReaderLoop(); });
    return true;
}

void EditorProcessView::Stop()
{
    if (pid < 0 && fd < 0)
        return;
    // Close goes ahead of anything still queued.
    {
        std::lock_guard lock(queueMutex);
        queue.clear();
        queuedBytes = 0;
        stopping = true;
    }
    queueReady.notify_all();
    if (fd >= 0)
        SendAll(fd, EncodeFrame(FrameType::Close)); // best effort; the socket may be full or gone
    if (writer.joinable())
        writer.join();

    // Give the process a moment to leave on its own, then make sure.
    if (pid > 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (reaped == 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // Wakes our reader (it sees the end of the stream) before the descriptor goes.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    if (reader.joinable())
        reader.join();
    running = false;
    {
        std::lock_guard lock(readMutex);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        decoder.reset();
    }
    pid = -1;
}

void EditorProcessView::Send(std::string frame, bool droppable)
{
    {
        std::lock_guard lock(queueMutex);
        if (stopping || !running)
            return;
        if (droppable && queuedBytes + frame.size() > kMaxQueuedBytes)
            return; // the editor is not keeping up: this call is lost, as while loading
        queuedBytes += frame.size();
        queue.push_back(std::move(frame));
    }
    queueReady.notify_one();
}

void EditorProcessView::WriterLoop()
{
    for (;;) {
        std::string frame;
        {
            std::unique_lock lock(queueMutex);
            queueReady.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            frame = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= frame.size();
        }
        if (!SendAll(fd, frame)) {
            std::lock_guard lock(queueMutex);
            queue.clear();
            queuedBytes = 0;
            stopping = true; // the process is gone; the reader reports it
            return;
        }
    }
}

void EditorProcessView::ReaderLoop()
{
    while (running) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0)
            ReadAvailable();
        if (goneReported)
            break;
    }
}

void EditorProcessView::ReadAvailable()
{
    std::vector<Frame> frames;
    bool ended = false;
    {
        std::lock_guard lock(readMutex);
        if (fd < 0 || !decoder || goneReported)
            return;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                if (!decoder->Feed(chunk, static_cast<std::size_t>(n), frames)) {
                    ended = true; // refused: nothing after it is read
                    break;
                }
                continue;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                ended = true;
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
    }
    for (const Frame& frame : frames) {
        if (goneReported)
            return;
        switch (frame.type) {
        case FrameType::Ready: events.OnEditorReady(); break;
        case FrameType::Loaded: events.OnEditorLoaded(); break;
        case FrameType::PageMessage: events.OnEditorMessage(frame.payload); break;
        case FrameType::Closed: ended = true; break;
        default: break;
        }
    }
    if (ended)
        Gone();
}

void EditorProcessView::Gone()
{
    if (goneReported.exchange(true))
        return;
    {
        std::lock_guard lock(queueMutex);
        queue.clear();
        queuedBytes = 0;
    }
    running = false;
    // A process that sent a refused frame is not trusted to carry on.
    if (pid > 0)
        ::kill(pid, SIGKILL);
    events.OnEditorGone();
}

void EditorProcessView::LoadHTML(const char* html)
{
    if (html)
        Send(EncodeFrame(FrameType::LoadHtml, html), false);
}

void EditorProcessView::EvaluateJavaScript(const char* script)
{
    if (script)
        Send(EncodeFrame(FrameType::Evaluate, script), true);
}

void EditorProcessView::SetWebViewBounds(float x, float y, float width, float height, float scale)
{
    const float s = std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
    const int w = ToPixels(width * s);
    const int h = ToPixels(height * s);
    if (w > 0 && h > 0)
        Send(EncodeResize(w, h), false);
}

namespace {

// The file this code was loaded from, as an absolute path; empty if unknown.
std::string ModulePath()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || !info.dli_fname ||
        info.dli_fname[0] != '/')
        return {};
    return info.dli_fname;
}

std::string Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0 ? path : std::string(); }

} // namespace

std::string EditorExecutableBesideModule(const std::string& name)
{
    const std::string module = ModulePath();
    if (module.empty())
        return {};
    return Executable(module.substr(0, module.rfind('/') + 1) + name);
}

std::string EditorExecutableOfModule()
{
    std::string module = ModulePath();
    if (module.empty())
        return {};
    if (const auto dot = module.rfind('.'); dot != std::string::npos && dot > module.rfind('/'))
        module.resize(dot);
    return Executable(module + "-editor");
}

} // namespace tavrel::linuxeditor
