/*
 * Reads a one-shot descriptor to its end into fixed 1 MiB pieces, then serves reads at any offset
 * from memory. The constructor calls Append in two phases: first just the 12 header bytes, which
 * StartsLikeAudio must accept, then whole pieces until end of input, the size limit, or a failed
 * allocation. ReadAt maps an offset to a piece index and a position within that piece.
 */
#include "tools/host/PipedInput.h"

#include "tools/host/HostError.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace tavrel::host {

namespace {

// The first bytes of the containers libsndfile reads from its own header:
// anything else (a device of zeros, a stream of text) is refused before more
// of it is read.
bool StartsLikeAudio(const unsigned char* p, std::size_t n)
{
    // A tag counts only when at least at+4 bytes arrived, so a 6-byte input fails every test
    // instead of being compared past n.
    const auto is = [&](std::size_t at, const char* tag) { return n >= at + 4 && std::memcmp(p + at, tag, 4) == 0; };
    const bool riff = is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64");
    return (riff && is(8, "WAVE")) || is(0, "riff") /* Wave64 */ ||
           (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) || is(0, "fLaC") || is(0, "OggS") ||
           is(0, "caff") || is(0, ".snd");
}

// Enough for the tag at 0 and the form type at 8, such as "RIFF" and "WAVE".
constexpr std::size_t kHeaderBytes = 12;

} // namespace

PipedInput::PipedInput(int fd, const std::string& path)
{
    try {
        // The header on its own first: nothing more is read from an input
        // that is not audio.
        while (size < kHeaderBytes && Append(fd, path, kHeaderBytes - static_cast<std::size_t>(size)) > 0) {
        }
        // The first Append call always allocates piece 0, even at once-empty input, so front()
        // exists; with 0 bytes every tag test fails.
        if (!StartsLikeAudio(pieces.front().get(), static_cast<std::size_t>(size)))
            throw HostError("cannot open " + path +
                            ": its first bytes are no header of an audio format the host reads from a pipe or a "
                            "device (WAV, RF64, Wave64, AIFF, FLAC, Ogg, CAF, AU)");
        // The limit is checked after each read, so the held size can pass it by at most one read
        // before the error.
        while (Append(fd, path, kPiece) > 0)
            if (size > kMaxPipedInputBytes)
                throw HostError("cannot read " + path + ": a piped input may hold at most 1 GiB (render from a file)");
    } catch (const std::bad_alloc&) {
        // Allocation can fail in new[] or in growing the vector of pieces; either is reported with
        // the byte count held so far.
        throw HostError("cannot read " + path + ": out of memory after " + std::to_string(size) +
                        " bytes (a pipe is held in memory; render from a file)");
    }
}

std::size_t PipedInput::Append(int fd, const std::string& path, std::size_t most)
{
    // Allocates only when size sits on a piece boundary and every existing piece is full: at size
    // 2 MiB with 2 pieces a third is made, but after a zero read at 1 MiB with 2 pieces nothing is
    // added.
    if (size % kPiece == 0 && size / kPiece == pieces.size())
        pieces.emplace_back(new unsigned char[kPiece]);
    for (;;) {
        // The request is cut to the space left in the last piece, so a single read never spans two
        // pieces.
        const ssize_t n =
            ::read(fd, pieces.back().get() + size % kPiece, std::min(most, kPiece - static_cast<std::size_t>(size % kPiece)));
        if (n >= 0) {
            size += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
        // A read interrupted by a signal is retried; any other error ends the constructor with the
        // system's message.
        if (errno != EINTR)
            throw HostError("cannot read " + path + ": " + std::strerror(errno));
    }
}

std::size_t PipedInput::ReadAt(std::uint64_t offset, unsigned char* dest, std::size_t count) const
{
    std::size_t done = 0;
    while (done < count && offset < size) {
        const std::size_t within = static_cast<std::size_t>(offset % kPiece);
        // Each copy stops at the piece end: from offset kPiece-10 with count 100, 10 bytes come
        // from piece 0, then 90 from piece 1.
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({count - done, kPiece - within, size - offset}));
        std::memcpy(dest + done, pieces[static_cast<std::size_t>(offset / kPiece)].get() + within, n);
        done += n;
        offset += n;
    }
    return done;
}

} // namespace tavrel::host
