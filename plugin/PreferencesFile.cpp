#include "plugin/TavrelBorvikRv3.h"

#include "platform/framework/PerUserFolder.h"
#include "platform/framework/UserFiles.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

// The user-interface mode lives in preferences.json in the plug-in's per-user
// folder, as {"dark":<mode>}. A file that cannot be read gives mode 0.

namespace {

// The file holds about ten bytes; anything past this is not ours to parse.
constexpr std::size_t kMaxPreferencesBytes = 1 << 20;

// A number is truncated toward zero; one that no int can hold (1e10, a
// 20-digit integer) reads as a file that cannot be read, since converting it
// would be undefined. Booleans give 1 and 0; other types raise a type error.
int ModeFromJson(const nlohmann::json& dark)
{
    constexpr auto kLowest = std::numeric_limits<int>::min();
    constexpr auto kHighest = std::numeric_limits<int>::max();
    if (dark.is_number_float()) {
        const double v = dark.get<double>();
        // Truncation keeps every value above kLowest - 1 and below kHighest + 1.
        return v > static_cast<double>(kLowest) - 1.0 && v < static_cast<double>(kHighest) + 1.0 ? static_cast<int>(v)
                                                                                                 : 0;
    }
    if (dark.is_number_unsigned())
        return dark.get<std::uint64_t>() <= static_cast<std::uint64_t>(kHighest)
                   ? static_cast<int>(dark.get<std::uint64_t>())
                   : 0;
    if (dark.is_number_integer()) {
        const auto v = dark.get<std::int64_t>();
        return v >= kLowest && v <= kHighest ? static_cast<int>(v) : 0;
    }
    return dark.get<int>();
}

} // namespace

int TavrelBorvikRv3::LoadPreferences()
{
    const std::string folder = tavrel::framework::PerUserFolder(kPluginName);
    if (folder.empty())
        return 0;
    if (!tavrel::framework::PathExists(folder))
        tavrel::framework::CreateFolderAndParents(folder, 0777);

    // Only a regular file is read: a folder, a FIFO or a read error of that
    // name reads as a file that cannot be read, as does anything that fails
    // to parse.
    std::string text;
    if (!tavrel::framework::ReadRegularFile(folder + "/preferences.json", kMaxPreferencesBytes, text))
        return 0;
    try {
        nlohmann::json root = nlohmann::json::parse(text, nullptr, true, false);
        return ModeFromJson(root["dark"]);
    } catch (const std::exception&) {
        return 0;
    }
}

void TavrelBorvikRv3::SavePreferences(int mode)
{
    std::lock_guard lock(mutex);
    nlohmann::json root;
    root["dark"] = mode;
    const std::string folder = tavrel::framework::PerUserFolder(kPluginName);
    if (folder.empty())
        return;
    // Replaced in one step: an instance created meanwhile reads the old mode
    // or the new, never an empty file.
    tavrel::framework::ReplaceFileContents(folder + "/preferences.json", root.dump(),
                                           tavrel::framework::WriteMode::Bytes);
}
