// The page loader: any stored text decodes into a buffer that ends in a zero
// byte and holds what base64 decoding gives up to the first foreign character.

#include "editor/EditorPage.h"
#include "platform/framework/Base64.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstring>
#include <string>

using tavrel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The stored constant is NUL-terminated; the text ends at the first NUL.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<char> page = DecodeEditorPage(text.c_str());
    Check(!page.empty() && page.back() == '\0', "the page text ends in a zero byte");
    const std::size_t length = std::strlen(text.c_str());
    Check(page.size() >= length * 3 / 4, "the buffer holds three quarters of the text");
    const auto expected = tavrel::framework::Base64Decode(text.c_str(), length);
    Check(expected.size() < page.size() &&
              (expected.empty() || std::memcmp(page.data(), expected.data(), expected.size()) == 0),
          "the page holds the decoded bytes");
    for (std::size_t i = expected.size(); i < page.size(); ++i)
        Check(page[i] == '\0', "the rest of the buffer is zero");
    return 0;
}
