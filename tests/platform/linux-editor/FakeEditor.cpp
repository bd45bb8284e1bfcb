// A stand-in for the editor process that speaks the framed protocol on
// descriptor 3, behaving as TAVREL_FAKE_EDITOR says: "echo" (default: ready,
// loaded after the page, each call text sent back as a page message), "hang"
// (ignores close), "oversized" or "unknown" (sends a frame the plug-in must
// refuse, then waits).

#include "platform/linux-editor/EditorFrames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace tavrel::linuxeditor;

namespace {

void Put(const std::string& bytes) { (void)::send(3, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

} // namespace

int main()
{
    const char* mode = std::getenv("TAVREL_FAKE_EDITOR");
    const std::string behaviour = mode ? mode : "echo";
    if (behaviour == "oversized") {
        std::string header = EncodeFrame(FrameType::PageMessage);
        header[7] = 0x7f; // claims almost 2 GiB
        Put(header);
    } else if (behaviour == "unknown") {
        Put(EncodeFrame(static_cast<FrameType>(99), "x"));
    } else {
        Put(EncodeFrame(FrameType::Ready));
    }
    FrameDecoder decoder(Direction::ToEditor);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(3, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (behaviour == "hang")
                for (;;)
                    ::pause();
            return 0;
        }
        std::vector<Frame> frames;
        if (!decoder.Feed(chunk, static_cast<std::size_t>(n), frames))
            return 2;
        for (const Frame& frame : frames) {
            if (frame.type == FrameType::Close && behaviour != "hang")
                return 0;
            if (frame.type == FrameType::LoadHtml)
                Put(EncodeFrame(FrameType::Loaded));
            if (frame.type == FrameType::Evaluate)
                Put(EncodeFrame(FrameType::PageMessage, frame.payload));
            if (frame.type == FrameType::Resize)
                if (const auto size = DecodeResize(frame.payload))
                    Put(EncodeFrame(FrameType::PageMessage,
                                    "resize " + std::to_string(size->first) + "x" + std::to_string(size->second)));
        }
    }
}
