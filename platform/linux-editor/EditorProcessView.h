#pragma once

// The plug-in's side of the Linux editor: the framework's web view, served by
// an editor process of ours that shows the page in a window embedded into the
// host's X11 window. GTK and WebKit live in that process only, never in the
// host's (hosts such as Ardour link GTK 2).
//
// Threads. Start and Stop run on the host's UI thread. Calls to the page
// (EvaluateJavaScript, LoadHTML, SetWebViewBounds) may come from any thread:
// they queue frames that a writer thread of ours sends, so a stalled editor
// never blocks the caller. Incoming frames are read by ReadAvailable, which
// the host's run loop calls on its UI thread when the socket is readable;
// without a run loop a reader thread of ours calls it. The events run on the
// thread that called ReadAvailable.
//
// A misbehaving editor costs the host little: Stop never waits on the editor
// for more than a moment (one that stopped reading, or stopped altogether, is
// killed); one call of ReadAvailable handles a bounded number of frames, the
// rest waiting for the next; the page is queued once however often the editor
// asks for it; and an editor that goes away is reaped at once.

#include "platform/framework/WebView.h"
#include "platform/linux-editor/EditorFrames.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavrel::linuxeditor {

// What the editor process reports.
class EditorEvents {
public:
    virtual ~EditorEvents() = default;
    virtual void OnEditorReady() = 0;
    virtual void OnEditorLoaded() = 0;
    virtual void OnEditorMessage(const std::string& jsonText) = 0;
    // The process ended, closed its window, or sent a frame that was refused.
    virtual void OnEditorGone() = 0;
};

struct EditorLaunch {
    std::string executable;
    unsigned long parentWindow = 0; // X11 window id
    int width = 0;
    int height = 0;
    // True: a reader thread of ours calls ReadAvailable; false: the caller's
    // run loop does, when Fd() is readable.
    bool ownReaderThread = true;
};

class EditorProcessView final : public framework::IWebView {
public:
    explicit EditorProcessView(EditorEvents& events);
    ~EditorProcessView() override;
    EditorProcessView(const EditorProcessView&) = delete;
    EditorProcessView& operator=(const EditorProcessView&) = delete;

    // Starts the process with one end of a socket pair as its descriptor 3.
    // False (and nothing left running) when it cannot be started.
    bool Start(const EditorLaunch& launch);
    // Asks the process to close, waits a moment, kills it if it is still
    // there, and reaps it; every descriptor and thread of ours is released.
    // Returns within about kCloseGrace whatever the process does.
    void Stop();
    bool Running() const { return running.load(); }
    pid_t Pid() const { return pid; }
    int Fd() const { return fd; }
    // Reads what the socket holds without blocking and reports its frames, at
    // most kMaxFramesPerRead of them; frames beyond wait for the next call.
    // True when frames are left waiting, so the caller comes back soon even
    // if the socket has nothing new.
    bool ReadAvailable();

    // framework::IWebView
    void LoadHTML(const char* html) override;
    void EvaluateJavaScript(const char* script) override;
    void SetWebViewBounds(float x, float y, float width, float height, float scale) override;

    // Bytes queued and not yet sent; calls to the page beyond this are dropped.
    static constexpr std::size_t kMaxQueuedBytes = std::size_t{96} << 20;
    // Frames reported by one ReadAvailable call, and bytes read by one.
    static constexpr std::size_t kMaxFramesPerRead = 64;
    static constexpr std::size_t kMaxBytesPerRead = std::size_t{2} << 20;
    // How long Stop lets the process leave on its own before killing it.
    static constexpr std::chrono::milliseconds kCloseGrace{500};

private:
    struct Outgoing {
        FrameType type;
        std::string bytes;
    };
    void Send(FrameType type, std::string frame, bool droppable);
    void WriterLoop();
    // Sends all of `bytes` unless Stop asks the writer to leave; false then,
    // or when the socket fails. `sent` says how far it got.
    bool WriteFrame(const std::string& bytes, std::size_t& sent);
    void ReaderLoop();
    void Gone();
    // Kills the process if it is still there after `grace`, and reaps it.
    void EndChild(std::chrono::milliseconds grace);

    EditorEvents& events;
    pid_t pid = -1;
    int fd = -1;
    int wakeFd = -1; // an eventfd that wakes the writer out of its wait for room
    std::atomic<bool> running{false};
    std::atomic<bool> goneReported{false};

    std::mutex childMutex; // the process is reaped once, by Stop or by Gone
    bool childReaped = true;

    std::mutex readMutex; // one reader at a time (run loop and timer)
    std::unique_ptr<FrameDecoder> decoder;
    std::deque<Frame> received; // decoded, not yet reported
    bool streamEnded = false;   // end of stream, a socket error or a refused frame

    std::mutex queueMutex;
    std::condition_variable queueReady;
    std::deque<Outgoing> queue;
    std::size_t queuedBytes = 0;
    // The page is queued or being sent: an editor asking again gets that one.
    bool pageInFlight = false;
    std::atomic<bool> stopping{false};
    // The writer left in the middle of a frame: a Close after it would be read
    // as part of that frame, so only the end of the stream can follow.
    bool writerCutShort = false;
    std::thread writer;
    std::thread reader;
};

// The editor executable that belongs to the module holding this code: the
// file `name` beside the shared object (found through its own address, never
// the working directory). Empty when it is not there or not executable.
std::string EditorExecutableBesideModule(const std::string& name);
// The editor of the module holding this code: "<module name>-editor" beside
// it (TavrelBorvikRv3.so -> TavrelBorvikRv3-editor); empty when not there.
std::string EditorExecutableOfModule();

} // namespace tavrel::linuxeditor
