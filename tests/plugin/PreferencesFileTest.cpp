#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

TEST(PreferencesFile, FirstUseCreatesTheFolderAndReadsAuto)
{
    ScopedConfigHome home;
    EXPECT_FALSE(std::filesystem::exists(home.PluginFolder()));
    EXPECT_EQ(TavrelBorvikRv3::LoadPreferences(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(home.PluginFolder()));
    EXPECT_FALSE(std::filesystem::exists(home.PreferencesPath()));
}

TEST(PreferencesFile, SavingDarkWritesTenBytesThatTheNextInstanceReads)
{
    ScopedConfigHome home;
    TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
    WriteFile(home.PreferencesPath(), "{\"dark\":1, \"padding\": \"a much longer previous content\"}");
    plugin.SavePreferences(2);
    EXPECT_EQ(ReadFile(home.PreferencesPath()), "{\"dark\":2}");
    TavrelBorvikRv3 next{tavrel::framework::InstanceInfo{}};
    EXPECT_EQ(next.GetDarkMode(), 2);
}

TEST(PreferencesFile, ContentsAndTheModeTheyGive)
{
    ScopedConfigHome home;
    TavrelBorvikRv3::LoadPreferences(); // creates the folder
    const std::pair<std::string, int> rows[] = {
        {"{\"dark\":1}", 1},   {"{\"dark\":2.9}", 2}, {"{\"dark\":true}", 1}, {"{\"dark\":7}", 7},
        {"{\"dark\":\"2\"}", 0}, {"{}", 0},           {"[]", 0},              {"", 0},
        {"null", 0},           {"{\"dark\":2} x", 0}, {"\xEF\xBB\xBF{\"dark\":2}", 2},
        {"{\"dark\":2 /*c*/}", 0},
        // Numbers no int can hold read as an unreadable file.
        {"{\"dark\":1e10}", 0}, {"{\"dark\":-1e10}", 0}, {"{\"dark\":1e308}", 0},
        {"{\"dark\":10000000000}", 0}, {"{\"dark\":18446744073709551615}", 0},
        {"{\"dark\":2147483647}", 2147483647}, {"{\"dark\":-2147483648.9}", std::numeric_limits<int>::min()}, {"{\"dark\":-2.9}", -2},
    };
    for (const auto& [text, mode] : rows) {
        WriteFile(home.PreferencesPath(), text);
        EXPECT_EQ(TavrelBorvikRv3::LoadPreferences(), mode) << text;
    }
}

TEST(PreferencesFile, DeletedFolderWritesNothingAndIsCreatedAgain)
{
    ScopedConfigHome home;
    TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
    std::filesystem::remove_all(home.PluginFolder());
    plugin.SavePreferences(1);
    EXPECT_FALSE(std::filesystem::exists(home.PreferencesPath()));
    TavrelBorvikRv3 next{tavrel::framework::InstanceInfo{}};
    EXPECT_EQ(next.GetDarkMode(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(home.PluginFolder()));
}

} // namespace
