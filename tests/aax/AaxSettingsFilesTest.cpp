// The settings-file helpers as the AAX module carries them: they work in the
// folder of the instance's preferences, and the preferences file is not
// taken for a settings file.

#include "editor/PageProtocol.h"
#include "macos/SettingsFiles.h"
#include "tests/aax/AaxHostFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tavrel::aax::test;

namespace {

namespace fs = std::filesystem;
using AaxSettingsFiles = AaxHost;

TEST_F(AaxSettingsFiles, SettingsFilesLiveBesideTheInstancesPreferences)
{
    const fs::path folder = configHome.PluginFolder();
    fs::remove_all(folder);
    const auto none = tavrel::macos::ReadSettingsFiles();
    EXPECT_TRUE(fs::is_directory(folder)) << "the scan creates a missing folder";
    EXPECT_TRUE(none.parsed.empty() && none.skipped.empty());

    const std::string mode = R"({"dark":"1"})";
    plugin->HandlePageCommand(static_cast<int>(FromPageTag::Preferences), 0, static_cast<int>(mode.size()),
                              mode.data());
    ASSERT_TRUE(fs::exists(configHome.PreferencesPath()));
    ASSERT_TRUE(tavrel::macos::WriteUserFile(R"({"band": 3})", "user", "settings"));
    std::stringstream written;
    written << std::ifstream(folder / "user.settings").rdbuf();
    EXPECT_EQ(written.str(), R"({"band": 3})");

    const auto scan = tavrel::macos::ReadSettingsFiles();
    EXPECT_EQ(scan.parsed, std::vector<std::string>{"user.settings"});
    EXPECT_TRUE(scan.skipped.empty());
}

} // namespace
