#include "tools/host/WavHeader.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace tavrel::host {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::uint32_t LittleEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

std::optional<std::int64_t> WavAnnouncedFrames(const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return std::nullopt;
    unsigned char riff[12];
    if (std::fread(riff, 1, sizeof riff, f.get()) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::uint32_t blockAlign = 0;
    // Chunks are walked by their sizes; a header too damaged to reach the
    // data chunk leaves the judgement to libsndfile.
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char head[8];
        if (std::fread(head, 1, sizeof head, f.get()) != sizeof head)
            return std::nullopt;
        const std::uint32_t size = LittleEndian32(head + 4);
        if (std::memcmp(head, "data", 4) == 0) {
            // Writers that stream without seeking back leave the size at
            // 0xFFFFFFFF (or 0): no announcement to hold the file to.
            if (blockAlign == 0 || size == 0xFFFFFFFFu || size == 0)
                return std::nullopt;
            return static_cast<std::int64_t>(size / blockAlign);
        }
        if (std::memcmp(head, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (std::fread(fmt, 1, sizeof fmt, f.get()) != sizeof fmt)
                return std::nullopt;
            blockAlign = static_cast<std::uint32_t>(fmt[12]) | static_cast<std::uint32_t>(fmt[13]) << 8;
            if (std::fseek(f.get(), static_cast<long>(size - 16 + (size & 1)), SEEK_CUR) != 0)
                return std::nullopt;
            continue;
        }
        // Chunks are padded to an even length.
        if (std::fseek(f.get(), static_cast<long>(size) + static_cast<long>(size & 1), SEEK_CUR) != 0)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tavrel::host
