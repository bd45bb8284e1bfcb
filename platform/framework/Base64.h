#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::framework {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).

// 4 x ceil(n / 3) characters.
std::string Base64Encode(const void* data, std::size_t size);

// Decodes up to the first character outside the alphabet ("=" included) and
// drops the bits of an incomplete last group.
std::vector<std::uint8_t> Base64Decode(const char* text, std::size_t length);

} // namespace tavrel::framework
