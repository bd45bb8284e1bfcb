#pragma once

// What a WAV file's header says, read independently of libsndfile, which
// quietly shortens the length of a file cut off in the middle of its data and
// takes a block alignment that contradicts the format. Both of the host's
// readers (libsndfile's and the Windows build's own) judge a header by it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tavrel::host {

// Format tags of a WAV's format chunk (an extensible one names its sub-format).
inline constexpr std::uint16_t kWavPcm = 1;
inline constexpr std::uint16_t kWavFloat = 3;
inline constexpr std::uint16_t kWavALaw = 6;
inline constexpr std::uint16_t kWavMuLaw = 7;
inline constexpr std::uint16_t kWavExtensible = 0xFFFE;

// RIFF's little-endian fields.
inline std::uint16_t ReadLe16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t ReadLe32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads up to `count` bytes at `offset` of the input into `dest`; returns how
// many it read (fewer past the end).
using ReadAt = std::function<std::size_t(std::uint64_t offset, unsigned char* dest, std::size_t count)>;

struct WavHeader {
    enum class Status {
        NotWav,  // no RIFF/WAVE at the start
        Damaged, // the chunks cannot be followed to a data chunk; `damage` says why
        Found,
    };
    Status status = Status::NotWav;
    std::string damage;
    // The format chunk's fields; the format of an extensible one is its sub-format's.
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    // Where the data chunk's bytes start, and the size it announces (a cut
    // file holds fewer).
    std::uint64_t dataOffset = 0;
    std::uint32_t dataSize = 0;
};

// Walks the chunks of an input of `fileSize` bytes up to its data chunk. Every
// chunk takes at least 8 bytes, so the walk ends within fileSize / 8 steps
// however many chunks the header has; a size field is held to the bytes the
// file has, so no chunk's claim is read or allocated beyond them.
WavHeader ReadWavHeader(const ReadAt& readAt, std::uint64_t fileSize);

// The frames a data chunk of `dataSize` bytes announces, at `blockAlign`
// bytes a frame; 0 where it announces none (a streamed file's size left
// unwritten, an unknown frame size).
std::int64_t FramesAnnouncedByDataChunk(std::uint32_t dataSize, std::uint32_t blockAlign);

// Throws HostError naming `path` when a found header's block alignment
// contradicts its format, for the formats whose frame is its channels'
// samples side by side (PCM, float, A-law, mu-law). libsndfile takes such a
// header and reads frames of the format's size; the data length counted in
// the header's own frames would then misreport the file as cut.
void CheckBlockAlign(const WavHeader& header, const std::string& path);

} // namespace tavrel::host
