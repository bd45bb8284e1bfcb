#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::framework {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).

// 4 x ceil(n / 3) characters.
std::string Base64Encode(const void* data, std::size_t size);

// Decodes into out, stopping at the first character outside the alphabet
// ("=", blanks, line breaks and NUL included) or when out is full; the bits of
// an incomplete last group are dropped. Returns the number of bytes written.
std::size_t Base64DecodeInto(const char* text, std::size_t length, std::uint8_t* out, std::size_t outSize);

// The same into a vector of exactly the bytes decoded.
std::vector<std::uint8_t> Base64Decode(const char* text, std::size_t length);

} // namespace tavrel::framework
