#include "tools/host/WavHeader.h"

#include <cstring>

namespace tavrel::host {

namespace {

std::uint32_t LittleEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

std::optional<std::int64_t> FramesAnnouncedByDataChunk(std::uint32_t dataSize, std::uint32_t blockAlign)
{
    // Writers that stream without seeking back leave the size at 0xFFFFFFFF
    // (or 0): no announcement to hold the file to.
    if (blockAlign == 0 || dataSize == 0xFFFFFFFFu || dataSize == 0)
        return std::nullopt;
    return static_cast<std::int64_t>(dataSize / blockAlign);
}

std::optional<std::int64_t> WavAnnouncedFrames(const ReadAt& readAt)
{
    unsigned char riff[12];
    if (readAt(0, riff, sizeof riff) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::uint64_t offset = sizeof riff;
    std::uint32_t blockAlign = 0;
    // Chunks are walked by their sizes; a header too damaged to reach the
    // data chunk leaves the judgement to libsndfile.
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char head[8];
        if (readAt(offset, head, sizeof head) != sizeof head)
            return std::nullopt;
        offset += sizeof head;
        const std::uint32_t size = LittleEndian32(head + 4);
        if (std::memcmp(head, "data", 4) == 0)
            return FramesAnnouncedByDataChunk(size, blockAlign);
        if (std::memcmp(head, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (readAt(offset, fmt, sizeof fmt) != sizeof fmt)
                return std::nullopt;
            blockAlign = static_cast<std::uint32_t>(fmt[12]) | static_cast<std::uint32_t>(fmt[13]) << 8;
        }
        // Chunks are padded to an even length.
        offset += std::uint64_t{size} + (size & 1);
    }
    return std::nullopt;
}

} // namespace tavrel::host
