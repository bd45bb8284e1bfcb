// The settings-file helpers over a private per-user folder.

#include "macos/SettingsFiles.h"

#include "support/ScopedConfigHome.h"
#include "support/UnreadableEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using tavrel::macos::ReadSettingsFiles;
using tavrel::macos::WriteUserFile;

// Reads the whole file in binary mode so the comparison sees the exact bytes; a file that cannot
// be opened gives an empty string rather than an error.
std::string Read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream opens in truncating mode, so any earlier content is gone before the text is written.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Takes the vector by value and returns it sorted, so scan results compare whatever order the
// directory listing gave.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SettingsFiles, WriteUserFileLeavesExactlyTheTextReplacingEarlierContent)
{
    ScopedConfigHome home;
    fs::create_directories(home.PluginFolder());
    const fs::path path = home.PluginFolder() + "/user.settings";
    // The earlier content is longer than the new text, so a write that overwrote in place without
    // truncating would leave its tail; the size of 3 checked at the end rules that out.
    Write(path, "a much longer earlier content\n");
    EXPECT_TRUE(WriteUserFile("abc", "user", "settings"));
    EXPECT_EQ(Read(path), "abc");
    EXPECT_EQ(fs::file_size(path), 3u);
}

TEST(SettingsFiles, WriteUserFileRefusesOnlyNamesThatLeaveThePluginsFolder)
{
    ScopedConfigHome home;
    fs::create_directories(home.PluginFolder() + "/sub");
#ifdef _WIN32
    constexpr bool kBackslashIsPlain = false;
#else
    constexpr bool kBackslashIsPlain = true; // an ordinary character of a file name
#endif
    // Each row gives the name and extension as passed and whether the call must succeed; the file
    // name is name, a dot, then extension. A separator, an embedded NUL, or a join that comes out
    // as "." or ".." is refused, even "sub/inner" whose folder exists; dots anywhere else are
    // plain characters.
    const struct {
        std::string name;
        std::string extension;
        bool written;
    } rows[] = {
        {"../escaped", "settings", false},
        {"sub/inner", "settings", false},
        {"user", "settings/../../x", false},
        {"..", "settings", true}, // "...settings", inside the folder
        {".", "settings", true},  // "..settings"
        {"", ".", false},         // joined: ".."
        {"", "", false},          // joined: "." (the folder itself)
        {std::string("user\0x", 6), "settings", false},
        {"user", std::string("set\0", 4), false},
        {"a\\b", "settings", kBackslashIsPlain},
        {"a..b", "settings", true},
        {"..a", "settings", true},
        {"b..", "..", true},
        {".hidden", "settings", true},
    };
    for (const auto& row : rows) {
        const std::string fileName = row.name + "." + row.extension;
        EXPECT_EQ(WriteUserFile("abc", row.name, row.extension), row.written) << fileName;
        if (row.written) {
            EXPECT_EQ(Read(home.PluginFolder() + "/" + fileName), "abc") << fileName;
        }
    }
    // Where the "../escaped" row would have landed, and the subfolder "sub/inner" would have
    // written into; both must stay untouched.
    EXPECT_FALSE(fs::exists(home.Path() + "/escaped.settings"));
    EXPECT_TRUE(fs::is_empty(home.PluginFolder() + "/sub"));

    // A missing folder is not created here.
    fs::remove_all(home.PluginFolder());
    // Writing needs the folder to exist already, unlike the scan below, which creates it.
    EXPECT_FALSE(WriteUserFile("abc", "user", "settings"));
    EXPECT_FALSE(fs::exists(home.PluginFolder()));
}

TEST(SettingsFiles, ReadSettingsFilesCreatesAMissingFolderOwnerOnly)
{
    ScopedConfigHome home;
    // With the umask cleared, the new folder's mode is exactly what the scan asked for, so 0700
    // shows an owner-only request rather than masking by the process umask; the old mask is put
    // back right after.
    const mode_t previous = umask(0);
    const auto scan = ReadSettingsFiles();
    umask(previous);
    struct stat info {};
    ASSERT_EQ(stat(home.PluginFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A freshly created folder holds nothing, so both lists are empty.
    EXPECT_TRUE(scan.parsed.empty() && scan.skipped.empty());
}

TEST(SettingsFiles, ReadSettingsFilesParsesNamesHoldingDotSettingsAndSkipsWhatDoesNotParse)
{
    ScopedConfigHome home;
    const std::string folder = home.PluginFolder();
    fs::create_directories(folder);
    // A name counts as a settings file when it contains ".settings" anywhere, so "a.settings.bak"
    // is read and its array content parses; "settings" and "a.setting" appear in neither list
    // despite content that would not parse.
    Write(folder + "/a.settings", "{}");
    Write(folder + "/a.settings.bak", "[1, 2]");
    Write(folder + "/settings", "{");
    Write(folder + "/a.setting", "{");
    Write(folder + "/broken.settings", "{");
    // An empty file does not parse and is skipped, and a failure does not stop the scan:
    // "z.settings", after the broken ones, is still parsed.
    Write(folder + "/empty.settings", "");
    Write(folder + "/z.settings", R"({"after": "the broken ones"})");

    const auto scan = ReadSettingsFiles();
    EXPECT_EQ(Sorted(scan.parsed), (std::vector<std::string>{"a.settings", "a.settings.bak", "z.settings"}));
    EXPECT_EQ(Sorted(scan.skipped), (std::vector<std::string>{"broken.settings", "empty.settings"}));
}

// A settings name that is no readable file is skipped: the scan neither
// throws, nor waits on a FIFO, and reads the other files.
TEST(SettingsFiles, ReadSettingsFilesSkipsAnEntryThatCannotBeRead)
{
    for (Unreadable kind : {Unreadable::Folder, Unreadable::Fifo, Unreadable::ReadError}) {
        SCOPED_TRACE(NameOf(kind));
        // A fresh home for each kind, so one pass's unreadable entry is not seen by the next.
        ScopedConfigHome home;
        const std::string folder = home.PluginFolder();
        fs::create_directories(folder);
        Write(folder + "/a.settings", "{}");
        MakeUnreadable(folder + "/x.settings", kind);
        // Set up before the scan so it is in place if the scan blocks on the FIFO; its Dismiss
        // result below reports whether that happened.
        FifoRescue rescue(folder + "/x.settings");
        // Declared outside EXPECT_NO_THROW, whose statement runs in its own scope, so the result
        // stays visible to the checks after it.
        tavrel::macos::SettingsScan scan;
        EXPECT_NO_THROW(scan = ReadSettingsFiles());
        EXPECT_FALSE(rescue.Dismiss()) << "the scan waited on the FIFO";
        EXPECT_EQ(scan.parsed, std::vector<std::string>{"a.settings"});
        EXPECT_EQ(scan.skipped, std::vector<std::string>{"x.settings"});
    }
}

TEST(SettingsFiles, ReadSettingsFilesCreatesMissingFoldersAboveThePluginsFolder)
{
    ScopedConfigHome home;
    // Points the config home two levels into a path that does not exist yet; the scan must create
    // every folder down to the plugin folder.
    setenv("XDG_CONFIG_HOME", (home.Path() + "/missing/config").c_str(), 1);
    ReadSettingsFiles();
    EXPECT_TRUE(fs::is_directory(home.Path() + "/missing/config/TavrelBorvikRv3"));
}

} // namespace
