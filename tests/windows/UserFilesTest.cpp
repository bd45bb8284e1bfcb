// The per-user folder and its files on Windows, under Wine: the local
// application-data folder from the shell, the preferences file as bytes, the
// settings files in text mode, and UTF-8 paths reaching the wide-character
// calls intact.

#include "macos/SettingsFiles.h"
#include "platform/framework/PerUserFolder.h"
#include "platform/framework/UserFiles.h"
#include "plugin/TavrelBorvikRv3.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tavrel::framework;

std::wstring LocalAppData()
{
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return path;
}

// The file's bytes as the system holds them.
std::string Bytes(const std::wstring& path)
{
    std::string bytes;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        char buffer[256];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

void RemoveFolder(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            const std::wstring path = folder + L"\\" + name;
            if (name == L"." || name == L"..")
                continue;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL); // a read-only file too
            if (!DeleteFileW(path.c_str()))
                RemoveDirectoryW(path.c_str()); // an empty folder
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// The plug-in's folder in this Wine prefix (under the build folder), emptied
// before and after each test.
class WindowsUserFiles : public ::testing::Test {
protected:
    void SetUp() override { RemoveFolder(folder); }
    void TearDown() override { RemoveFolder(folder); }
    const std::wstring folder = LocalAppData() + L"\\TavrelBorvikRv3";
};

TEST_F(WindowsUserFiles, FolderIsTheLocalApplicationDataFolderAndTheName)
{
    EXPECT_EQ(WideFromUtf8(PerUserFolder("TavrelBorvikRv3")), folder);
}

TEST_F(WindowsUserFiles, PreferencesAreCreatedWrittenAsBytesAndReadBack)
{
    EXPECT_EQ(TavrelBorvikRv3::LoadPreferences(), 0);
    EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << "folder not created";
    {
        TavrelBorvikRv3 plugin{InstanceInfo{}};
        plugin.SavePreferences(2);
    }
    EXPECT_EQ(Bytes(folder + L"\\preferences.json"), "{\"dark\":2}");
    EXPECT_EQ(TavrelBorvikRv3::LoadPreferences(), 2);
}

TEST_F(WindowsUserFiles, SettingsFileIsWrittenInTextModeAndScanned)
{
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(tavrel::macos::WriteUserFile("{\n\"gain\": 1\n}\n", "user", "settings"));
    EXPECT_EQ(Bytes(folder + L"\\user.settings"), "{\r\n\"gain\": 1\r\n}\r\n");
    // A text without line feeds arrives unchanged, replacing the longer one.
    ASSERT_TRUE(tavrel::macos::WriteUserFile("abc", "user", "settings"));
    EXPECT_EQ(Bytes(folder + L"\\user.settings"), "abc");

    ASSERT_TRUE(tavrel::macos::WriteUserFile("{\n}\n", "a", "settings"));
    // A folder of a settings name is no file to read: skipped.
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\x.settings").c_str(), nullptr));
    auto scan = tavrel::macos::ReadSettingsFiles();
    ASSERT_EQ(scan.parsed.size(), 1u);
    EXPECT_EQ(scan.parsed[0], "a.settings");
    std::sort(scan.skipped.begin(), scan.skipped.end());
    EXPECT_EQ(scan.skipped, (std::vector<std::string>{"user.settings", "x.settings"}));
}

// Win32 drops the dots and spaces that end a path, so a joined name ending in
// them names another file ("x." is x): it is refused, nothing is written and
// the file it would have replaced is left as it was.
TEST_F(WindowsUserFiles, NamesEndingInDotsOrSpacesAreRefused)
{
    ASSERT_TRUE(CreateFolderAndParents(PerUserFolder("TavrelBorvikRv3"), 0700));
    const std::string utf8Folder = PerUserFolder("TavrelBorvikRv3");
    ASSERT_TRUE(ReplaceFileContents(utf8Folder + "/x", "old x", WriteMode::Bytes));
    ASSERT_TRUE(ReplaceFileContents(utf8Folder + "/preferences.json", "{\"dark\":2}", WriteMode::Bytes));
    const std::pair<const char*, const char*> rows[] = {
        {"x", "."}, {"x.", ""}, {"x", " "}, {"x", ". ."}, {"preferences.json", ". "}, {"preferences", "json."},
    };
    for (const auto& [name, extension] : rows)
        EXPECT_FALSE(tavrel::macos::WriteUserFile("new", name, extension)) << name << "." << extension;
    EXPECT_EQ(Bytes(folder + L"\\x"), "old x");
    EXPECT_EQ(Bytes(folder + L"\\preferences.json"), "{\"dark\":2}");
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(utf8Folder, names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"preferences.json", "x"}));
    // Dots and spaces inside a name are kept.
    EXPECT_TRUE(tavrel::macos::WriteUserFile("new", "x. y", "settings"));
    EXPECT_EQ(Bytes(folder + L"\\x. y.settings"), "new");
}

// A preferences file marked read-only is left as it was by a save, although
// the folder would let it be replaced; nothing is left beside it.
TEST_F(WindowsUserFiles, AReadOnlyPreferencesFileIsLeftAsItWas)
{
    TavrelBorvikRv3 plugin{InstanceInfo{}};
    const std::wstring path = folder + L"\\preferences.json";
    const std::string utf8Path = PerUserFolder("TavrelBorvikRv3") + "/preferences.json";
    ASSERT_TRUE(ReplaceFileContents(utf8Path, "{\"dark\":2}", WriteMode::Bytes));
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    plugin.SavePreferences(1);
    EXPECT_FALSE(ReplaceFileContents(utf8Path, "{\"dark\":1}", WriteMode::Bytes));
    EXPECT_EQ(Bytes(path), "{\"dark\":2}");
    EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(PerUserFolder("TavrelBorvikRv3"), names));
    EXPECT_EQ(names, std::vector<std::string>{"preferences.json"});
}

TEST_F(WindowsUserFiles, Utf8PathsReachTheSystemAsTheirWideNames)
{
    ASSERT_TRUE(CreateFolderAndParents(PerUserFolder("TavrelBorvikRv3"), 0700));
    const std::string utf8Name = "T\xC3\xA4vrel \xE2\x9C\x93.settings"; // "Tävrel ✓.settings"
    const std::wstring wideName = L"T\u00E4vrel \u2713.settings";
    const std::string path = PerUserFolder("TavrelBorvikRv3") + "/" + utf8Name;
    ASSERT_TRUE(ReplaceFileContents(path, "{}\n", WriteMode::Bytes));
    EXPECT_EQ(Bytes(folder + L"\\" + wideName), "{}\n");
    EXPECT_TRUE(PathExists(path));
    std::string text;
    ASSERT_TRUE(ReadRegularFile(path, 1024, text));
    EXPECT_EQ(text, "{}\n");
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(PerUserFolder("TavrelBorvikRv3"), names));
    EXPECT_EQ(names, std::vector<std::string>{utf8Name});
    EXPECT_EQ(Utf8FromWide(wideName), utf8Name);
    // Text that is not UTF-8 names no file.
    EXPECT_TRUE(WideFromUtf8("\xFF").empty());
    EXPECT_FALSE(PathExists(PerUserFolder("TavrelBorvikRv3") + "/\xFF"));
}

} // namespace
