#include "editor/EditorPage.h"

#include "platform/framework/Base64.h"

#include <cstdint>
#include <cstring>

std::vector<char> DecodeEditorPage(const char* base64Text)
{
    const std::size_t length = base64Text != nullptr ? std::strlen(base64Text) : 0;
    // A padded text of whole groups decodes to fewer bytes than three quarters
    // of its length, which leaves the terminating zero; any other text could
    // fill the buffer, so it gets one byte more.
    const bool padded = length > 0 && length % 4 == 0 && base64Text[length - 1] == '=';
    std::vector<char> page(length * 3 / 4 + (padded ? 0 : 1), '\0');
    tavrel::framework::Base64DecodeInto(base64Text, length, reinterpret_cast<std::uint8_t*>(page.data()), page.size());
    return page;
}
