#include "editor/EditorPage.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint8_t kNotInAlphabet = 255;

constexpr std::array<std::uint8_t, 256> MakeReverseTable()
{
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = kNotInAlphabet;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr std::array<std::uint8_t, 256> kReverseTable = MakeReverseTable();

} // namespace

std::vector<char> DecodeEditorPage(const char* base64Text)
{
    const std::size_t length = base64Text != nullptr ? std::strlen(base64Text) : 0;
    // A padded text of whole groups decodes to fewer bytes than three quarters
    // of its length, which leaves the terminating zero; any other text could
    // fill the buffer, so it gets one byte more.
    const bool padded = length > 0 && length % 4 == 0 && base64Text[length - 1] == '=';
    std::vector<char> page(length * 3 / 4 + (padded ? 0 : 1), '\0');

    std::uint32_t accumulator = 0; // only its low 14 bits matter
    int bitCount = -8;
    std::size_t written = 0;
    for (std::size_t i = 0; i < length && written < page.size(); ++i) {
        const std::uint8_t entry = kReverseTable[static_cast<unsigned char>(base64Text[i])];
        if (entry == kNotInAlphabet)
            break;
        accumulator = (accumulator << 6) + entry;
        bitCount += 6;
        if (bitCount >= 0) {
            page[written++] = static_cast<char>((accumulator >> bitCount) & 0xFFu);
            bitCount -= 8;
        }
    }
    return page;
}
