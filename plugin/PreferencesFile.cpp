#include "plugin/TavrelBorvikRv3.h"

#include "platform/framework/PerUserFolder.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

// The user-interface mode lives in preferences.json in the plug-in's per-user
// folder, as {"dark":<mode>}. A file that cannot be read gives mode 0.

int TavrelBorvikRv3::LoadPreferences()
{
    const std::string folder = tavrel::framework::PerUserFolder(kPluginName);
    if (folder.empty())
        return 0;
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        mkdir(folder.c_str(), 0777);

    std::ifstream file(folder + "/preferences.json");
    int mode = 0;
    try {
        nlohmann::json root = nlohmann::json::parse(file, nullptr, true, false);
        mode = root["dark"].get<int>();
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
    std::ofstream file(folder + "/preferences.json", std::ios::out | std::ios::trunc | std::ios::binary);
    if (file)
        file << root.dump();
}
