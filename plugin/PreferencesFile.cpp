#include "plugin/TavrelBorvikRv3.h"

#include "platform/framework/PerUserFolder.h"
#include "platform/framework/UserFiles.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

// The user-interface mode lives in preferences.json in the plug-in's per-user
// folder, as {"dark":<mode>}. A file that cannot be read gives mode 0.

namespace {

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
        return v > static_cast<double>(kLowest) - 1.0 && v < static_cast<double>(kHighest) + 1.0 ? static_cast<int>(v) : 0;
    }
    if (dark.is_number_unsigned())
        return dark.get<std::uint64_t>() <= static_cast<std::uint64_t>(kHighest) ? static_cast<int>(dark.get<std::uint64_t>()) : 0;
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
        tavrel::framework::CreateFolder(folder, 0777);

    std::ifstream file = tavrel::framework::OpenForReading(folder + "/preferences.json");
    int mode = 0;
    try {
        nlohmann::json root = nlohmann::json::parse(file, nullptr, true, false);
        mode = ModeFromJson(root["dark"]);
    } catch (const nlohmann::json::exception&) {
        mode = 0;
    }
    return mode;
}

void TavrelBorvikRv3::SavePreferences(int mode)
{
    std::lock_guard lock(mutex);
    nlohmann::json root;
    root["dark"] = mode;
    const std::string folder = tavrel::framework::PerUserFolder(kPluginName);
    if (folder.empty())
        return;
    std::ofstream file = tavrel::framework::OpenForWriting(folder + "/preferences.json", tavrel::framework::WriteMode::Bytes);
    if (file)
        file << root.dump();
}
