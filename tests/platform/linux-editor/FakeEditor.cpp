// A stand-in for the editor process that speaks the framed protocol on
// descriptor 3, behaving as TAVREL_FAKE_EDITOR says:
//   echo (default)  ready; loaded after the page; each call text sent back as
//                   a page message, and each size as "resize WxH"
//   hang            as echo, but ignores close and the end of the stream
//   oversized, unknown  sends a frame the plug-in must refuse, then waits
//   deaf            ready, then never reads again (nor leaves on close)
//   stop            ready, then stops itself (SIGSTOP), as a stopped editor
//   flood-ready     TAVREL_FAKE_EDITOR_COUNT ready frames, then never reads
//   flood-edits     ready, then TAVREL_FAKE_EDITOR_COUNT page edits of
//                   parameter 0 (values 1/N ... N/N), then as echo
//   die             ready, then exits
//   answer          as echo, but answers each call with a page edit of
//                   parameter 0 to 0.25
//   resize          as echo, and asks for a 700x525 window once loaded

#include "platform/linux-editor/EditorFrames.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace tavrel::linuxeditor;

namespace {

void Put(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(3, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            std::exit(0); // the plug-in is gone
        sent += static_cast<std::size_t>(n);
    }
}

std::string Edit(double value)
{
    return EncodeFrame(FrameType::PageMessage,
                       "{\"msg\":\"SPVFUI\",\"paramIdx\":0,\"value\":" + std::to_string(value) + "}");
}

[[noreturn]] void WaitForever()
{
    for (;;)
        ::pause();
}

} // namespace

int main()
{
    const char* mode = std::getenv("TAVREL_FAKE_EDITOR");
    const std::string behaviour = mode ? mode : "echo";
    const char* countText = std::getenv("TAVREL_FAKE_EDITOR_COUNT");
    const int count = countText ? std::atoi(countText) : 100;
    if (behaviour == "oversized") {
        std::string header = EncodeFrame(FrameType::PageMessage);
        header[7] = 0x7f; // claims almost 2 GiB
        Put(header);
    } else if (behaviour == "unknown") {
        Put(EncodeFrame(static_cast<FrameType>(99), "x"));
    } else if (behaviour == "flood-ready") {
        std::string frames;
        for (int i = 0; i < count; ++i)
            frames += EncodeFrame(FrameType::Ready);
        Put(frames);
        WaitForever();
    } else {
        Put(EncodeFrame(FrameType::Ready));
    }
    if (behaviour == "deaf")
        WaitForever();
    if (behaviour == "stop")
        ::raise(SIGSTOP);
    if (behaviour == "die")
        return 0;
    if (behaviour == "flood-edits")
        for (int i = 1; i <= count; ++i)
            Put(Edit(static_cast<double>(i) / count));

    FrameDecoder decoder(Direction::ToEditor);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(3, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (behaviour == "hang")
                WaitForever();
            return 0;
        }
        std::vector<Frame> frames;
        if (!decoder.Feed(chunk, static_cast<std::size_t>(n), frames))
            return 2;
        for (const Frame& frame : frames) {
            if (frame.type == FrameType::Close && behaviour != "hang")
                return 0;
            if (frame.type == FrameType::LoadHtml) {
                Put(EncodeFrame(FrameType::Loaded));
                if (behaviour == "resize") // {"x":700,"y":525} in base64
                    Put(EncodeFrame(FrameType::PageMessage, "{\"msg\":\"SAMFUI\",\"msgTag\":-99,\"ctrlTag\":0,"
                                                            "\"data\":\"eyJ4Ijo3MDAsInkiOjUyNX0=\"}"));
            }
            if (frame.type == FrameType::Evaluate)
                Put(behaviour == "answer" ? Edit(0.25) : EncodeFrame(FrameType::PageMessage, frame.payload));
            if (frame.type == FrameType::Resize)
                if (const auto size = DecodeResize(frame.payload))
                    Put(EncodeFrame(FrameType::PageMessage,
                                    "resize " + std::to_string(size->first) + "x" + std::to_string(size->second)));
        }
    }
}
