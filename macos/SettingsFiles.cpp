#include "macos/SettingsFiles.h"

#include "platform/framework/PerUserFolder.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace tavrel::macos {

namespace {

constexpr const char* kPluginName = "TavrelBorvikRv3";

// A file-name part that stays inside the folder it is joined to.
bool IsPlainNamePart(const std::string& part)
{
    return part.find('/') == std::string::npos && part.find('\\') == std::string::npos &&
           part.find('\0') == std::string::npos && part.find("..") == std::string::npos;
}

} // namespace

bool WriteUserFile(const std::string& text, const std::string& name, const std::string& extension)
{
    const std::string folder = framework::PerUserFolder(kPluginName);
    if (folder.empty() || !IsPlainNamePart(name) || !IsPlainNamePart(extension))
        return false;
    std::ofstream file(folder + "/" + name + "." + extension, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file)
        return false;
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    return !file.fail();
}

SettingsScan ReadSettingsFiles()
{
    SettingsScan scan;
    const std::string folder = framework::PerUserFolder(kPluginName);
    if (folder.empty())
        return scan;
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        mkdir(folder.c_str(), 0700);

    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return scan;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.find(".settings") == std::string::npos)
            continue;
        std::ifstream file(folder + "/" + name);
        try {
            [[maybe_unused]] const nlohmann::json document = nlohmann::json::parse(file, nullptr, true, false);
            scan.parsed.push_back(name);
        } catch (const nlohmann::json::exception&) {
            scan.skipped.push_back(name);
        }
    }
    closedir(listing);
    return scan;
}

} // namespace tavrel::macos
