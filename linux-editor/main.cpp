// The editor process of the Linux module: the editor page in WebKitGTK, in a
// window embedded into the host's X11 window, talking to the plug-in over the
// socket it inherits (see platform/linux-editor/EditorFrames.h). It sets the
// web view up exactly as the macOS road does (bridge script, "callback"
// handler, calls dropped while the page loads), so the page runs unchanged.
// GTK 3 and WebKit are loaded here, never in the host's process.
//
// Usage (by the plug-in): tavrel-editor --fd N --parent XID --width W --height H

#include "editor/WebViewOwner.h"
#include "macos/MacWebView.h"
#include "platform/linux-editor/EditorFrames.h"
#include "platform/webkit/GtkWebKit.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tavrel;
using linuxeditor::EncodeFrame;
using linuxeditor::FrameType;

struct Options {
    int fd = -1;
    unsigned long parent = 0;
    int width = 800;
    int height = 600;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        char* end = nullptr;
        const unsigned long number = std::strtoul(value, &end, 10);
        if (end == value || *end != '\0')
            return false;
        if (key == "--fd")
            options.fd = static_cast<int>(number);
        else if (key == "--parent")
            options.parent = number;
        else if (key == "--width")
            options.width = static_cast<int>(number);
        else if (key == "--height")
            options.height = static_cast<int>(number);
        else
            return false;
    }
    return options.fd >= 0 && options.width > 0 && options.height > 0 && options.width <= 16384 &&
           options.height <= 16384;
}

class Editor final : public editor::WebViewOwner {
public:
    Editor(int fd, webkit::GtkWebKit& engine) : fd(fd), impl(*this, editor::WebViewSettings{}, engine) {}

    void Open(int width, int height)
    {
        impl.OpenWebView(nullptr, 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 1.0f);
    }
    bool Done() const { return done; }

    // Everything the plug-in sent so far; false when the stream ended or failed.
    bool Read()
    {
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK))
            return Finish();
        if (n < 0)
            return true;
        std::vector<linuxeditor::Frame> frames;
        if (!decoder.Feed(chunk, static_cast<std::size_t>(n), frames))
            return Finish();
        for (const auto& frame : frames) {
            switch (frame.type) {
            case FrameType::LoadHtml:
                pageRequested = true;
                impl.LoadHTML(frame.payload.c_str());
                break;
            case FrameType::Evaluate:
                // Calls sent before the page was asked for would reach the
                // blank document: dropped, as calls while the page loads are.
                if (pageRequested)
                    impl.EvaluateJavaScript(frame.payload.c_str());
                break;
            case FrameType::Resize:
                if (const auto size = linuxeditor::DecodeResize(frame.payload))
                    impl.SetWebViewBounds(0, 0, static_cast<float>(size->first), static_cast<float>(size->second), 1);
                break;
            case FrameType::Close: return Finish();
            default: break;
            }
        }
        return true;
    }

    // editor::WebViewOwner
    void OnWebViewReady() override { Send(EncodeFrame(FrameType::Ready)); }
    void OnWebContentLoaded() override { Send(EncodeFrame(FrameType::Loaded)); }
    void OnMessageFromWebView(const char* jsonText) override
    {
        const std::size_t size = std::strlen(jsonText);
        if (size <= linuxeditor::kMaxFromEditor) // the plug-in would refuse a longer one
            Send(EncodeFrame(FrameType::PageMessage, std::string_view(jsonText, size)));
    }

private:
    bool Finish()
    {
        done = true;
        return false;
    }
    void Send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                done = true;
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    int fd;
    macos::IWebViewImpl impl;
    linuxeditor::FrameDecoder decoder{linuxeditor::Direction::ToEditor};
    bool done = false;
    bool pageRequested = false;
};

gboolean OnSocket(gint, GIOCondition, gpointer data)
{
    return static_cast<Editor*>(data)->Read() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s --fd N --parent XID --width W --height H\n", argv[0]);
        return 2;
    }
    // Descriptors the host left open without close-on-exec are not ours.
    ::close_range(static_cast<unsigned>(options.fd) + 1, ~0u, 0);

    webkit::GtkWebKit engine;
    if (!engine.Available())
        return 3;
    engine.SetEmbedWindow(options.parent);
    Editor editor(options.fd, engine);
    g_unix_fd_add(options.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnSocket, &editor);
    editor.Open(options.width, options.height);
    while (!editor.Done())
        g_main_context_iteration(nullptr, TRUE);
    return 0;
}
