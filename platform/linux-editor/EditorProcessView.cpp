#include "platform/linux-editor/EditorProcessView.h"

#include "platform/linux-editor/EditorFrames.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

extern char** environ;

namespace tavrel::linuxeditor {

namespace {

// Where the child finds its end of the socket pair.
constexpr int kChildFd = 3;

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
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }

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
        ::close(wake);
        return false;
    }

    pid = child;
    fd = pair[0];
    wakeFd = wake;
    {
        std::lock_guard lock(childMutex);
        childReaped = false;
    }
    {
        std::lock_guard lock(readMutex);
        decoder = std::make_unique<FrameDecoder>(Direction::FromEditor);
        received.clear();
        streamEnded = false;
    }
    goneReported = false;
    {
        std::lock_guard lock(queueMutex);
        stopping = false;
        writerCutShort = false;
        pageInFlight = false;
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
    // The writer leaves at once, even in the middle of a frame the editor
    // is not reading: nothing here waits for the editor's room.
    {
        std::lock_guard lock(queueMutex);
        queue.clear();
        queuedBytes = 0;
        stopping = true;
    }
    queueReady.notify_all();
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }
    if (writer.joinable())
        writer.join();

    if (fd >= 0) {
        // Close, if it fits and would be read as a frame of its own; then
        // the end of the stream, which an editor that reads sees either way.
        if (!writerCutShort) {
            const std::string close = EncodeFrame(FrameType::Close);
            (void)::send(fd, close.data(), close.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        ::shutdown(fd, SHUT_WR);
    }
    EndChild(kCloseGrace);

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
        received.clear();
    }
    if (wakeFd >= 0)
        ::close(wakeFd);
    wakeFd = -1;
    pid = -1;
}

void EditorProcessView::EndChild(std::chrono::milliseconds grace)
{
    std::lock_guard lock(childMutex);
    if (childReaped || pid <= 0)
        return;
    const auto end = std::chrono::steady_clock::now() + grace;
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (reaped == 0) {
        // SIGKILL ends a stopped process too.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    childReaped = true;
}

void EditorProcessView::Send(FrameType type, std::string frame, bool droppable)
{
    {
        std::lock_guard lock(queueMutex);
        if (stopping || !running)
            return;
        if (type == FrameType::LoadHtml || type == FrameType::Resize) {
            // Only the latest page and size matter: one queued replaces
            // the one before instead of waiting behind it.
            for (Outgoing& queued : queue) {
                if (queued.type == type) {
                    queuedBytes = queuedBytes - queued.bytes.size() + frame.size();
                    queued.bytes = std::move(frame);
                    return;
                }
            }
        }
        if (droppable && queuedBytes + frame.size() > kMaxQueuedBytes)
            return; // the editor is not keeping up: this call is lost, as while loading
        if (type == FrameType::LoadHtml)
            pageInFlight = true;
        queuedBytes += frame.size();
        queue.push_back(Outgoing{type, std::move(frame)});
    }
    queueReady.notify_one();
}

bool EditorProcessView::WriteFrame(const std::string& bytes, std::size_t& sent)
{
    while (sent < bytes.size()) {
        if (stopping)
            return false;
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // No room: wait for some, or for Stop.
        pollfd waits[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

void EditorProcessView::WriterLoop()
{
    for (;;) {
        Outgoing frame;
        {
            std::unique_lock lock(queueMutex);
            queueReady.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            frame = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= frame.bytes.size();
        }
        std::size_t sent = 0;
        const bool whole = WriteFrame(frame.bytes, sent);
        std::lock_guard lock(queueMutex);
        if (frame.type == FrameType::LoadHtml &&
            std::none_of(queue.begin(), queue.end(), [](const Outgoing& o) { return o.type == FrameType::LoadHtml; }))
            pageInFlight = false;
        if (!whole) {
            writerCutShort = sent > 0 && sent < frame.bytes.size();
            queue.clear();
            queuedBytes = 0;
            stopping = true; // Stop asked, or the process is gone; the reader reports that
            return;
        }
    }
}

void EditorProcessView::ReaderLoop()
{
    bool more = false;
    while (running) {
        pollfd p{fd, POLLIN, 0};
        // Frames left over from the last read are reported without waiting.
        const int ready = ::poll(&p, 1, more ? 0 : 200);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 || more)
            more = ReadAvailable();
        if (goneReported)
            break;
    }
}

bool EditorProcessView::ReadAvailable()
{
    std::vector<Frame> frames;
    bool ended = false;
    bool more = false;
    {
        std::lock_guard lock(readMutex);
        if (fd < 0 || !decoder || goneReported)
            return false;
        // Read only what this call can report, within a byte budget: an editor
        // that floods the socket waits for the host's next call.
        std::vector<Frame> decoded;
        std::size_t bytes = 0;
        char chunk[65536];
        while (!streamEnded && received.size() < kMaxFramesPerRead && bytes < kMaxBytesPerRead) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                bytes += static_cast<std::size_t>(n);
                decoded.clear();
                const bool accepted = decoder->Feed(chunk, static_cast<std::size_t>(n), decoded);
                for (Frame& frame : decoded)
                    received.push_back(std::move(frame));
                if (!accepted)
                    streamEnded = true; // refused: nothing after it is read
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                streamEnded = true;
            break;
        }
        while (!received.empty() && frames.size() < kMaxFramesPerRead) {
            frames.push_back(std::move(received.front()));
            received.pop_front();
        }
        more = !received.empty();
        ended = streamEnded && received.empty();
    }
    for (const Frame& frame : frames) {
        if (goneReported)
            return false;
        switch (frame.type) {
        case FrameType::Ready: {
            // The page on its way answers any number of requests for it.
            bool pageOnItsWay = false;
            {
                std::lock_guard lock(queueMutex);
                pageOnItsWay = pageInFlight;
            }
            if (!pageOnItsWay)
                events.OnEditorReady();
            break;
        }
        case FrameType::Loaded: events.OnEditorLoaded(); break;
        case FrameType::PageMessage: events.OnEditorMessage(frame.payload); break;
        case FrameType::Closed: ended = true; break;
        default: break;
        }
        if (ended)
            break;
    }
    if (ended) {
        Gone();
        return false;
    }
    return more;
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
    // The process closed its end or sent a frame that was refused: it is
    // not trusted to carry on, and it is reaped now rather than left a zombie
    // until the window closes.
    EndChild(std::chrono::milliseconds(0));
    events.OnEditorGone();
}

void EditorProcessView::LoadHTML(const char* html)
{
    if (html)
        Send(FrameType::LoadHtml, EncodeFrame(FrameType::LoadHtml, html), false);
}

void EditorProcessView::EvaluateJavaScript(const char* script)
{
    if (script)
        Send(FrameType::Evaluate, EncodeFrame(FrameType::Evaluate, script), true);
}

void EditorProcessView::SetWebViewBounds(float x, float y, float width, float height, float scale)
{
    const float s = framework::UsableDrawScale(scale);
    const int w = ToPixels(width * s);
    const int h = ToPixels(height * s);
    if (w > 0 && h > 0)
        Send(FrameType::Resize, EncodeResize(w, h), false);
}

namespace {

// The file this code was loaded from, as an absolute path; empty if unknown.
std::string ModulePath()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || !info.dli_fname || info.dli_fname[0] != '/')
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
