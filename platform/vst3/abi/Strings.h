/*
 * Provides string conversion for fixed-size ABI records: a bounded UTF-16 length, truncating
 * copies into char8 and char16 buffers, and UTF-8/UTF-16 conversion both ways. CopyUtf8ToString16
 * chains the decoder into CopyString16. Utf16ToUtf8 measures with String16Length first, so it
 * stops at maxUnits even without a terminator.
 */
#pragma once

// Fixed-size string helpers. Every copy truncates to the buffer and
// terminates it; a UTF-16 copy never leaves half a surrogate pair behind.

#include "platform/vst3/abi/Base.h"

#include <string>
#include <string_view>

namespace tavrel::vst3 {

inline std::size_t String16Length(const char16* s, std::size_t maxUnits)
{
    if (s == nullptr)
        return 0;
    std::size_t n = 0;
    while (n < maxUnits && s[n] != 0)
        ++n;
    return n;
}

inline void CopyString8(char8* dst, std::size_t capacity, std::string_view src)
{
    if (dst == nullptr || capacity == 0)
        return;
    // Keeps one byte for the terminator: capacity 4 with source "hello" copies 3 bytes, and the
    // memset then zeroes the rest of the buffer.
    std::size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
    std::memcpy(dst, src.data(), n);
    std::memset(dst + n, 0, capacity - n);
}

inline void CopyString16(char16* dst, std::size_t capacity, std::u16string_view src)
{
    if (dst == nullptr || capacity == 0)
        return;
    const bool truncated = src.size() > capacity - 1;
    std::size_t n = truncated ? capacity - 1 : src.size();
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i];
    // If the last kept unit is a high surrogate whose low half was cut off, drop it too: capacity
    // 4 with a pair at units 2 and 3 keeps only 2 units.
    if (truncated && n > 0 && dst[n - 1] >= 0xD800 && dst[n - 1] <= 0xDBFF)
        --n; // do not cut a pair in half
    for (std::size_t i = n; i < capacity; ++i)
        dst[i] = 0;
}

// Decodes UTF-8; malformed sequences become U+FFFD.
inline std::u16string Utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else {
            // Lead-byte class: 110xxxxx gives one continuation byte, 1110xxxx two, 11110xxx three;
            // anything else, including a stray continuation byte, stays 0 and becomes one U+FFFD.
            const int extra = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : 0;
            // All continuation bytes must lie inside the input; a sequence cut off at the end
            // yields U+FFFD and advances one byte, so each following byte is decoded anew.
            if (extra > 0 && i + static_cast<std::size_t>(extra) < s.size()) {
                char32_t v = b0 & (0x3F >> extra);
                bool ok = true;
                for (int k = 1; ok && k <= extra; ++k) {
                    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
                    ok = (b & 0xC0) == 0x80;
                    v = (v << 6) | (b & 0x3F);
                }
                static constexpr char32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
                // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF
                // and encoded surrogates; on rejection len stays 1, so decoding resumes at the
                // next byte.
                if (ok && v >= minimum[extra] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                    cp = v;
                    len = static_cast<std::size_t>(extra) + 1;
                }
            }
        }
        // Splits into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D =
        // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16>(cp));
        }
        i += len;
    }
    return out;
}

// Encodes up to maxUnits units (or to the terminator) as UTF-8; unpaired
// surrogates become U+FFFD.
inline std::string Utf16ToUtf8(const char16* s, std::size_t maxUnits = 128)
{
    std::string out;
    const std::size_t n = String16Length(s, maxUnits);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        // A high surrogate pairs only with a low one inside the measured length; a lone half of
        // either kind falls to the next branch.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

inline void CopyUtf8ToString16(char16* dst, std::size_t capacity, std::string_view utf8)
{
    CopyString16(dst, capacity, Utf8ToUtf16(utf8));
}

} // namespace tavrel::vst3
