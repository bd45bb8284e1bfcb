#pragma once

// What a WAV file's header announces, read independently of libsndfile, which
// quietly shortens the length of a file cut off in the middle of its data.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace tavrel::host {

// The frames a data chunk of `dataSize` bytes announces, at `blockAlign`
// bytes a frame; nullopt where it announces none (a streamed file's size left
// unwritten, an unknown frame size).
std::optional<std::int64_t> FramesAnnouncedByDataChunk(std::uint32_t dataSize, std::uint32_t blockAlign);

// Reads up to `count` bytes at `offset` of the input into `dest`; returns how
// many it read (fewer past the end).
using ReadAt = std::function<std::size_t(std::uint64_t offset, unsigned char* dest, std::size_t count)>;

// The frame count that the data chunk's size announces, for a RIFF/WAVE input
// with a format chunk before its data chunk; nullopt for anything else.
std::optional<std::int64_t> WavAnnouncedFrames(const ReadAt& readAt);

} // namespace tavrel::host
