#pragma once

// What a WAV file's header announces, read independently of libsndfile, which
// quietly shortens the length of a file cut off in the middle of its data.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrel::host {

// The frame count that the data chunk's size announces, for a RIFF/WAVE file
// with a format chunk before its data chunk; nullopt for anything else.
std::optional<std::int64_t> WavAnnouncedFrames(const std::string& path);

} // namespace tavrel::host
