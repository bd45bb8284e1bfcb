#include "macos/SettingsFiles.h"

#include "platform/framework/PerUserFolder.h"
#include "platform/framework/UserFiles.h"

#include <nlohmann/json.hpp>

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
    // Text mode: Windows writes each line feed as carriage return and line feed.
    std::ofstream file = framework::OpenForWriting(folder + "/" + name + "." + extension, framework::WriteMode::Text);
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
    if (!framework::PathExists(folder))
        framework::CreateFolder(folder, 0700);

    std::vector<std::string> names;
    if (!framework::ListFolder(folder, names))
        return scan;
    for (const std::string& name : names) {
        if (name.find(".settings") == std::string::npos)
            continue;
        std::ifstream file = framework::OpenForReading(folder + "/" + name);
        try {
            [[maybe_unused]] const nlohmann::json document = nlohmann::json::parse(file, nullptr, true, false);
            scan.parsed.push_back(name);
        } catch (const nlohmann::json::exception&) {
            scan.skipped.push_back(name);
        }
    }
    return scan;
}

} // namespace tavrel::macos
