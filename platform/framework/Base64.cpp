/*
 * Base64Encode turns each three bytes into four alphabet characters and pads the last one or two
 * leftover bytes with "=". Decoding runs each character through a reverse table into a bit
 * accumulator, emitting a byte whenever eight bits are ready. Base64Decode sizes a vector from the
 * text length and then trims it to the count that Base64DecodeInto returns.
 */
#include "platform/framework/Base64.h"

#include <array>

namespace tavrel::framework {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each alphabet character maps to its index and every other byte value maps to 255, which is the
// marker that ends decoding.
constexpr std::array<std::uint8_t, 256> MakeReverseTable()
{
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = 255;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr auto kReverse = MakeReverseTable();

} // namespace

std::string Base64Encode(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    // Three bytes make a 24-bit value, and each of its four 6-bit fields picks one character.
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte yields two characters plus "==", and two leftover bytes yield three plus
    // "=". For example, 4 input bytes make one full group plus one leftover byte, giving 8
    // characters.
    if (const std::size_t rest = size - i; rest > 0) {
        std::uint32_t v = p[i] << 16;
        if (rest == 2)
            v |= p[i + 1] << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::size_t Base64DecodeInto(const char* text, std::size_t length, std::uint8_t* out, std::size_t outSize)
{
    if (text == nullptr || out == nullptr)
        return 0;
    std::uint32_t accumulator = 0; // only its low 14 bits matter
    // bits counts how far the accumulator is past a full byte. Characters take it to -2, 4 (emit,
    // -4), 2 (emit, -6) and 0 (emit, -8), so four characters give three bytes.
    int bits = -8;
    std::size_t written = 0;
    for (std::size_t i = 0; i < length && written < outSize; ++i) {
        const std::uint8_t entry = kReverse[static_cast<unsigned char>(text[i])];
        if (entry == 255)
            break;
        accumulator = (accumulator << 6) + entry;
        bits += 6;
        if (bits >= 0) {
            out[written++] = static_cast<std::uint8_t>((accumulator >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return written;
}

std::vector<std::uint8_t> Base64Decode(const char* text, std::size_t length)
{
    // Six bits a character: at most three quarters of the length in bytes.
    std::vector<std::uint8_t> out(length * 3 / 4);
    out.resize(Base64DecodeInto(text, length, out.data(), out.size()));
    return out;
}

} // namespace tavrel::framework
