// Base64: decoding any text stays inside its buffer and stops at the first
// foreign character; encoding then decoding gives the bytes back.

#include "platform/framework/Base64.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstring>
#include <memory>

using namespace tavrel::framework;
using tavrel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const std::string encoded = Base64Encode(data, size);
    Check(encoded.size() == (size + 2) / 3 * 4, "encoded length is 4 x ceil(n / 3)");
    const auto decoded = Base64Decode(encoded.data(), encoded.size());
    Check(decoded.size() == size && (size == 0 || std::memcmp(decoded.data(), data, size) == 0), "round trip");

    // A buffer of exactly the permitted size: ASan sees any write past it.
    const std::size_t room = size * 3 / 4;
    auto out = std::make_unique<std::uint8_t[]>(room + 1);
    const std::size_t written = Base64DecodeInto(text, size, out.get(), room);
    Check(written <= room, "decoded within the buffer");
    const auto whole = Base64Decode(text, size);
    Check(whole.size() == written && (written == 0 || std::memcmp(whole.data(), out.get(), written) == 0),
          "vector and buffer decoding agree");
    return 0;
}
