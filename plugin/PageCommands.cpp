#include "plugin/TavrelBorvikRv3.h"

#include "editor/JsonReads.h"
#include "editor/PageProtocol.h"
#include "platform/framework/DiagnosticLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

// Arbitrary messages from the page: loudness reset, user-interface mode,
// editor resize and a diagnostic line. The payload is read as text up to its
// first NUL or its size, never beyond.
bool TavrelBorvikRv3::HandlePageCommand(int msgTag, int ctrlTag, int dataSize, const void* data)
{
    std::string text;
    if (data != nullptr && dataSize > 0) {
        const char* bytes = static_cast<const char*>(data);
        text.assign(bytes, strnlen(bytes, static_cast<std::size_t>(dataSize)));
    }

    switch (static_cast<FromPageTag>(msgTag)) {
    case FromPageTag::ResetLoudness: ResetLoudness(); break;
    case FromPageTag::DebugJson:
        // A diagnostic from the page; the host's standard output is not ours.
        tavrel::framework::LogDiagnostic("json: " + text);
        break;
    case FromPageTag::Preferences:
        try {
            nlohmann::json root = nlohmann::json::parse(text, nullptr, true, false);
            const std::string dark = root["dark"].get<std::string>();
            // atoi's reading (blanks, sign, digits), without its overflow.
            const long parsed = std::strtol(dark.c_str(), nullptr, 10);
            const int mode = static_cast<int>(std::clamp<long>(parsed, INT_MIN, INT_MAX));
            darkMode.store(mode);
            SavePreferences(mode);
        } catch (const nlohmann::json::exception&) {
        }
        break;
    case FromPageTag::Resize:
        try {
            nlohmann::json root = nlohmann::json::parse(text, nullptr, true, false);
            const int y = JsonToInt(root["y"]);
            const int x = JsonToInt(root["x"]);
            EditorResizeFromUI(x, y);
        } catch (const nlohmann::json::exception&) {
        }
        break;
    }
    return true;
}
