#include "macos/SettingsFiles.h"

#include "platform/framework/PerUserFolder.h"
#include "platform/framework/UserFiles.h"

#include <nlohmann/json.hpp>

namespace tavrel::macos {

namespace {

constexpr const char* kPluginName = "TavrelBorvikRv3";

// A settings file larger than this is skipped unread.
constexpr std::size_t kMaxSettingsBytes = 16 << 20;

// A file name that the system takes as it stands, for an entry inside the
// folder it is joined to: not the folder itself or its parent, no separator,
// no NUL (the system would end the path there). Dots elsewhere, as in "a..b",
// are harmless.
bool StandsAsWritten(const std::string& fileName)
{
#ifdef _WIN32
    constexpr const char* kForbidden = "/\\";
    // Win32 drops the dots and spaces that end a name: "x." or "x " is x.
    if (fileName.back() == '.' || fileName.back() == ' ')
        return false;
#else
    constexpr const char* kForbidden = "/";
#endif
    return fileName != "." && fileName != ".." && fileName.find_first_of(kForbidden) == std::string::npos &&
           fileName.find('\0') == std::string::npos;
}

} // namespace

bool WriteUserFile(const std::string& text, const std::string& name, const std::string& extension)
{
    const std::string folder = framework::PerUserFolder(kPluginName);
    // Only the joined name decides: a name "." or ".." alone is the start of
    // an ordinary file name ("..settings"), while an empty name with the
    // extension "." joins to "..", the parent folder.
    const std::string fileName = name + "." + extension;
    if (folder.empty() || !StandsAsWritten(fileName))
        return false;
    // Text mode: Windows writes each line feed as carriage return and line feed.
    return framework::ReplaceFileContents(folder + "/" + fileName, text, framework::WriteMode::Text);
}

SettingsScan ReadSettingsFiles()
{
    SettingsScan scan;
    const std::string folder = framework::PerUserFolder(kPluginName);
    if (folder.empty())
        return scan;
    if (!framework::PathExists(folder))
        framework::CreateFolderAndParents(folder, 0700);

    std::vector<std::string> names;
    if (!framework::ListFolder(folder, names))
        return scan;
    for (const std::string& name : names) {
        if (name.find(".settings") == std::string::npos)
            continue;
        // A folder, a FIFO or a file that fails to read is skipped like one
        // that fails to parse; nothing waits and no error leaves the scan.
        std::string text;
        bool parsed = framework::ReadRegularFile(folder + "/" + name, kMaxSettingsBytes, text);
        try {
            if (parsed) {
                [[maybe_unused]] const nlohmann::json document = nlohmann::json::parse(text, nullptr, true, false);
            }
        } catch (const std::exception&) {
            parsed = false;
        }
        (parsed ? scan.parsed : scan.skipped).push_back(name);
    }
    return scan;
}

} // namespace tavrel::macos
