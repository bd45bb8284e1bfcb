#pragma once

// An input that can be read only once (a pipe, a FIFO, a device), held in
// memory so that it reads as the same file on disk would: by offset, as often
// as the reader asks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::host {

// The most a piped input may hold: 1 GiB, about 46 minutes of 48 kHz stereo
// in 32-bit float. An endless stream stops here, not at the machine's memory.
inline constexpr std::uint64_t kMaxPipedInputBytes = std::uint64_t{1} << 30;

class PipedInput {
public:
    // Reads `fd` to its end. Throws HostError naming `path` at once when the
    // first bytes are no header of an audio format the host reads this way,
    // and as soon as the input passes kMaxPipedInputBytes.
    PipedInput(int fd, const std::string& path);

    std::uint64_t Size() const { return size; }
    // Copies up to `count` bytes at `offset` into `dest`; returns how many
    // (fewer past the end).
    std::size_t ReadAt(std::uint64_t offset, unsigned char* dest, std::size_t count) const;

private:
    // Reads at most `most` bytes onto the end, within the last piece; returns
    // how many (0 at the input's end).
    std::size_t Append(int fd, const std::string& path, std::size_t most);

    // Fixed pieces, so that growing copies nothing and holds no spare half.
    static constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<std::unique_ptr<unsigned char[]>> pieces;
    std::uint64_t size = 0;
};

} // namespace tavrel::host
