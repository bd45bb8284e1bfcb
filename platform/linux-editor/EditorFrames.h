#pragma once

// The framed protocol between the plug-in and its editor process, over one
// end each of a socket pair. A frame is an 8-byte header, the type and the
// payload length as 32-bit little-endian numbers, then the payload.
//
// Editor to plug-in: ready (the web view exists; load the page), loaded (a
// navigation finished), a page message (UTF-8 JSON text) and closed (the
// editor window went away). Plug-in to editor: the page's HTML, a call text to
// evaluate, a new size, and close.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::linuxeditor {

enum class FrameType : std::uint32_t {
    // editor -> plug-in
    Ready = 1,
    Loaded = 2,
    PageMessage = 3,
    Closed = 4,
    // plug-in -> editor
    LoadHtml = 16,
    Evaluate = 17,
    Resize = 18,
    Close = 19,
};

struct Frame {
    FrameType type;
    std::string payload;
};

inline constexpr std::size_t kHeaderSize = 8;
// What each side accepts: page messages are small; the page itself is large.
inline constexpr std::size_t kMaxFromEditor = std::size_t{1} << 20;
inline constexpr std::size_t kMaxToEditor = std::size_t{64} << 20;

std::string EncodeFrame(FrameType type, std::string_view payload = {});
std::string EncodeResize(int width, int height);
// The size a resize frame carries; none when the payload is not one.
std::optional<std::pair<int, int>> DecodeResize(const std::string& payload);

// Which frames a side accepts: its peer's types only.
enum class Direction { FromEditor, ToEditor };

// Cuts a byte stream into frames. A frame of a type the peer does not send,
// longer than the side's limit, or with a payload its type cannot have, is
// refused: the decoder fails for good (the stream cannot be trusted after it)
// and never allocates what a bad header claims.
class FrameDecoder {
public:
    explicit FrameDecoder(Direction direction);
    // Appends bytes and moves every complete frame to `out`; false once failed.
    bool Feed(const char* data, std::size_t size, std::vector<Frame>& out);
    bool Failed() const { return failed; }
    const std::string& Error() const { return error; }

private:
    bool Fail(std::string why);

    Direction direction;
    std::size_t limit;
    std::string buffer;
    bool failed = false;
    std::string error;
};

} // namespace tavrel::linuxeditor
