/*
 * Reads a WAV header through a caller-supplied positional reader and walks the RIFF chunks up to
 * the data chunk. On the way it records the format chunk's fields, then the data chunk's offset
 * and announced size, or else the reason the walk failed. FramesAnnouncedByDataChunk and
 * CheckBlockAlign take fields of the header it returns: the first turns the data size into a frame
 * count, and the second rejects a block alignment that is not channels times whole sample bytes.
 */
#include "tools/host/WavHeader.h"

#include "tools/host/HostError.h"

#include <algorithm>
#include <cstring>

namespace tavrel::host {

namespace {

// Only status and reason are set; every format field stays zero.
WavHeader Damaged(std::string why)
{
    WavHeader h;
    h.status = WavHeader::Status::Damaged;
    h.damage = std::move(why);
    return h;
}

} // namespace

WavHeader ReadWavHeader(const ReadAt& readAt, std::uint64_t fileSize)
{
    unsigned char riff[12];
    // A file under 12 bytes or without the RIFF and WAVE tags yields a default header, which is
    // NotWav rather than Damaged.
    if (readAt(0, riff, sizeof riff) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return {};
    WavHeader h;
    bool haveFormat = false;
    std::uint64_t position = sizeof riff;
    while (position + 8 <= fileSize) {
        unsigned char head[8];
        if (readAt(position, head, sizeof head) != sizeof head)
            break;
        position += sizeof head;
        const std::uint32_t size = ReadLe32(head + 4);
        // The loop condition guarantees position stays at most fileSize after the 8 header bytes,
        // so this cannot underflow.
        const std::uint64_t left = fileSize - position;
        // The data chunk is returned before the size check, so a size larger than the bytes left
        // is kept as announced rather than counted as damage.
        if (std::memcmp(head, "data", 4) == 0) {
            if (!haveFormat)
                return Damaged("data before format");
            h.status = WavHeader::Status::Found;
            h.dataOffset = position;
            h.dataSize = size;
            return h;
        }
        if (size > left)
            return Damaged("damaged WAV header (a chunk of " + std::to_string(size) +
                           " bytes runs past the end of the file)");
        // A format chunk under 16 bytes is skipped like any unknown chunk; a later format chunk
        // overwrites the fields of an earlier one.
        if (std::memcmp(head, "fmt ", 4) == 0 && size >= 16) {
            // The fields read here lie in its first 26 bytes.
            unsigned char fmt[26] = {};
            // For example, a 16-byte chunk reads 16 bytes and leaves bytes 16 to 25 zero, while a
            // 40-byte chunk reads only 26.
            const std::size_t want = std::min<std::size_t>(size, sizeof fmt);
            if (readAt(position, fmt, want) != want)
                return Damaged("damaged format chunk");
            h.format = ReadLe16(fmt);
            h.channels = ReadLe16(fmt + 2);
            h.sampleRate = ReadLe32(fmt + 4);
            h.blockAlign = ReadLe16(fmt + 12);
            h.bitsPerSample = ReadLe16(fmt + 14);
            // Offset 24 of an extensible format chunk holds the first two bytes of its sub-format
            // identifier, which carry the plain format tag.
            if (h.format == kWavExtensible && size >= 26)
                h.format = ReadLe16(fmt + 24);
            haveFormat = true;
        }
        // Chunks are padded to an even length.
        position += std::uint64_t{size} + (size & 1);
    }
    return Damaged("no data chunk");
}

// For example, 4000 bytes at 4 bytes a frame gives 1000 frames; the truncating division drops a
// partial trailing frame.
std::int64_t FramesAnnouncedByDataChunk(std::uint32_t dataSize, std::uint32_t blockAlign)
{
    // Writers that stream without seeking back leave the size at 0xFFFFFFFF
    // (or 0): no announcement to hold the file to.
    if (blockAlign == 0 || dataSize == 0xFFFFFFFFu || dataSize == 0)
        return 0;
    return static_cast<std::int64_t>(dataSize / blockAlign);
}

void CheckBlockAlign(const WavHeader& header, const std::string& path)
{
    const std::uint16_t f = header.format;
    // Headers that were not found, and formats outside these four, pass without a check.
    if (header.status != WavHeader::Status::Found ||
        (f != kWavPcm && f != kWavFloat && f != kWavALaw && f != kWavMuLaw))
        return;
    // Bits are rounded up to whole bytes, so 24 bits gives 3 and 12 bits gives 2; two channels of
    // 24 bits make a 6-byte frame.
    const unsigned bytes = (header.bitsPerSample + 7u) / 8u;
    const unsigned frame = header.channels * bytes;
    if (header.blockAlign != frame)
        throw HostError("cannot open " + path + ": block alignment " + std::to_string(header.blockAlign) +
                        " does not match " + std::to_string(header.channels) + " channels × " + std::to_string(bytes) +
                        " bytes per sample (" + std::to_string(frame) + ")");
}

} // namespace tavrel::host
