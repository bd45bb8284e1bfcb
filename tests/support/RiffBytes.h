#pragma once

// The little-endian bytes of a RIFF file (a WAV), written field by field, for
// tests that need a file exactly so, damaged ones included.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tavrel::test {

struct RiffBytes {
    std::string data;
    RiffBytes& Tag(const char* four) { return data.append(four, 4), *this; }
    RiffBytes& Byte(std::uint32_t v) { return data.push_back(static_cast<char>(v & 0xFF)), *this; }
    RiffBytes& U16(std::uint32_t v) { return Byte(v).Byte(v >> 8); }
    RiffBytes& U24(std::uint32_t v) { return Byte(v).U16(v >> 8); }
    RiffBytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    RiffBytes& Zeros(std::size_t n) { return data.append(n, '\0'), *this; }
    // The 16 bytes of a format chunk's body.
    RiffBytes& Format(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits)
    {
        const std::uint32_t align = channels * bits / 8;
        return U16(tag).U16(channels).U32(rate).U32(rate * align).U16(align).U16(bits);
    }
};

// "RIFF", the size the file announces after these eight bytes, "WAVE".
inline RiffBytes RiffWave(std::uint32_t riffSize = 36)
{
    return std::move(RiffBytes().Tag("RIFF").U32(riffSize).Tag("WAVE"));
}

} // namespace tavrel::test
