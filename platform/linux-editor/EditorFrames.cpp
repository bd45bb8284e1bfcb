/*
 * Builds and parses the frames that pass between the plug-in and its editor process. Each frame is
 * a type word and a length word, both 32-bit little-endian, followed by the payload. FrameDecoder
 * gathers stream bytes in a buffer and checks each header against its direction's types and length
 * rules before it waits for the payload. It hands out complete frames and keeps any unfinished
 * tail for the next Feed. After one refusal, Fail drops the buffer and every later Feed returns
 * false.
 */
#include "platform/linux-editor/EditorFrames.h"

#include <cstring>

namespace tavrel::linuxeditor {

namespace {

// Writes the lowest byte first, so 0x12345678 is appended as the bytes 78 56 34 12.
void PutU32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

std::uint32_t GetU32(const char* p)
{
    std::uint32_t value = 0;
    // The cast to unsigned char keeps a byte above 0x7F from sign-extending into the higher bits;
    // p must point at four readable bytes.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return value;
}

// The payload length a type allows: exact for fixed ones, else up to limit.
bool PayloadFits(FrameType type, std::size_t length, std::size_t limit)
{
    switch (type) {
    case FrameType::Ready:
    case FrameType::Loaded:
    case FrameType::Closed:
    case FrameType::Close: return length == 0;
    case FrameType::Resize: return length == 8;
    case FrameType::PageMessage:
    case FrameType::LoadHtml:
    case FrameType::Evaluate: return length <= limit;
    }
    return false;
}

bool KnownFrom(Direction direction, std::uint32_t type)
{
    // The editor sends types 1 to 4 and the plug-in sends 16 to 19, so each direction accepts only
    // its peer's types.
    if (direction == Direction::FromEditor)
        return type >= 1 && type <= 4;
    return type >= 16 && type <= 19;
}

} // namespace

std::string EncodeFrame(FrameType type, std::string_view payload)
{
    std::string out;
    out.reserve(kHeaderSize + payload.size());
    PutU32(out, static_cast<std::uint32_t>(type));
    PutU32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::string EncodeResize(int width, int height)
{
    std::string payload;
    PutU32(payload, static_cast<std::uint32_t>(width));
    PutU32(payload, static_cast<std::uint32_t>(height));
    return EncodeFrame(FrameType::Resize, payload);
}

std::optional<std::pair<int, int>> DecodeResize(const std::string& payload)
{
    if (payload.size() != 8)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(GetU32(payload.data()));
    const auto height = static_cast<std::int32_t>(GetU32(payload.data() + 4));
    // A negative size that EncodeResize stored as its two's-complement bits comes back negative
    // here and is refused: -1 is stored as 0xFFFFFFFF, read back as -1, and gives no size.
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return std::pair<int, int>{width, height};
}

FrameDecoder::FrameDecoder(Direction direction)
    : direction(direction),
      limit(direction == Direction::FromEditor ? kMaxFromEditor : kMaxToEditor)
{
}

bool FrameDecoder::Fail(std::string why)
{
    failed = true;
    error = std::move(why);
    buffer.clear();
    // Releases the buffer's capacity as well as its content.
    buffer.shrink_to_fit();
    return false;
}

bool FrameDecoder::Feed(const char* data, std::size_t size, std::vector<Frame>& out)
{
    if (failed)
        return false;
    buffer.append(data, size);
    std::size_t pos = 0;
    while (buffer.size() - pos >= kHeaderSize) {
        const std::uint32_t type = GetU32(buffer.data() + pos);
        const std::uint32_t length = GetU32(buffer.data() + pos + 4);
        // Both checks read only the 8 header bytes. A claimed length that is too large is
        // therefore refused as soon as the header arrives, and its payload is never waited for.
        if (!KnownFrom(direction, type))
            return Fail("unknown frame type " + std::to_string(type));
        if (!PayloadFits(static_cast<FrameType>(type), length, limit))
            return Fail("frame of type " + std::to_string(type) + " with " + std::to_string(length) + " bytes");
        // An incomplete payload ends the loop; its header is read again on the next Feed.
        if (buffer.size() - pos - kHeaderSize < length)
            break;
        out.push_back(Frame{static_cast<FrameType>(type), buffer.substr(pos + kHeaderSize, length)});
        pos += kHeaderSize + length;
    }
    // Removes all consumed frames in one erase after the loop, keeping only the incomplete tail.
    buffer.erase(0, pos);
    return true;
}

} // namespace tavrel::linuxeditor
