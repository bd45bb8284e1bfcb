#include "PluginTestSupport.h"

#include "support/ForkedChild.h"
#include "support/UnreadableEntries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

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
        {"{\"dark\":1}", 1},
        {"{\"dark\":2.9}", 2},
        {"{\"dark\":true}", 1},
        {"{\"dark\":7}", 7},
        {"{\"dark\":\"2\"}", 0},
        {"{}", 0},
        {"[]", 0},
        {"", 0},
        {"null", 0},
        {"{\"dark\":2} x", 0},
        {"\xEF\xBB\xBF{\"dark\":2}", 2},
        {"{\"dark\":2 /*c*/}", 0},
        // Numbers no int can hold read as an unreadable file.
        {"{\"dark\":1e10}", 0},
        {"{\"dark\":-1e10}", 0},
        {"{\"dark\":1e308}", 0},
        {"{\"dark\":10000000000}", 0},
        {"{\"dark\":18446744073709551615}", 0},
        {"{\"dark\":2147483647}", 2147483647},
        {"{\"dark\":-2147483648.9}", std::numeric_limits<int>::min()},
        {"{\"dark\":-2.9}", -2},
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

// A preferences.json that opens but cannot be read reads as Auto: creating
// an instance neither throws nor waits.
TEST(PreferencesFile, AnEntryThatCannotBeReadGivesAuto)
{
    for (Unreadable kind : {Unreadable::Folder, Unreadable::Fifo, Unreadable::ReadError}) {
        SCOPED_TRACE(NameOf(kind));
        ScopedConfigHome home;
        std::filesystem::create_directories(home.PluginFolder());
        MakeUnreadable(home.PreferencesPath(), kind);
        FifoRescue rescue(home.PreferencesPath());
        std::unique_ptr<TavrelBorvikRv3> plugin;
        EXPECT_NO_THROW(plugin = std::make_unique<TavrelBorvikRv3>(tavrel::framework::InstanceInfo{}));
        EXPECT_FALSE(rescue.Dismiss()) << "creation waited on the FIFO";
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->GetDarkMode(), 0);
    }
}

// Two instances save over and over while the file is read beside them: every
// read finds one whole mode, never an empty or partial file; the last save
// wins and no temporary file is left behind.
TEST(PreferencesFile, SavesFromTwoInstancesNeverShowAReaderAnEmptyFile)
{
    ScopedConfigHome home;
    TavrelBorvikRv3 first{tavrel::framework::InstanceInfo{}};
    TavrelBorvikRv3 second{tavrel::framework::InstanceInfo{}};
    first.SavePreferences(1);
    std::atomic<bool> saving{true};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (saving.load()) {
            const std::string text = ReadFile(home.PreferencesPath());
            if (text != "{\"dark\":1}" && text != "{\"dark\":2}")
                torn.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    auto save = [](TavrelBorvikRv3& plugin, int mode) {
        for (int i = 0; i < 300; ++i)
            plugin.SavePreferences(mode);
    };
    std::thread one(save, std::ref(first), 1);
    std::thread two(save, std::ref(second), 2);
    one.join();
    two.join();
    second.SavePreferences(2);
    saving.store(false);
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(TavrelBorvikRv3::LoadPreferences(), 2);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.PluginFolder()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"preferences.json"});
}

// A save keeps the permissions of a preferences.json only when it is a regular
// file of the user's; in place of a link (to a device or to another file,
// neither of which is written) or of another user's file it leaves an
// owner-only regular file.
TEST(PreferencesFile, SavingKeepsThePermissionsOnlyOfTheUsersOwnRegularFile)
{
    namespace fs = std::filesystem;
    enum class Entry { OwnFile, LinkToDevice, LinkToOwnFile, OthersFile };
    const struct {
        Entry entry;
        const char* name;
        mode_t expected;
    } rows[] = {
        {Entry::OwnFile, "own regular file 0640", 0640},
        {Entry::LinkToDevice, "link to /dev/zero", 0600},
        {Entry::LinkToOwnFile, "link to a regular file 0644", 0600},
        {Entry::OthersFile, "another user's file 0666", 0600},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedConfigHome home;
        TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
        const std::string path = home.PreferencesPath();
        const std::string target = home.Path() + "/elsewhere.json";
        switch (row.entry) {
        case Entry::OwnFile:
            WriteFile(path, "{\"dark\":1}");
            ASSERT_EQ(chmod(path.c_str(), 0640), 0);
            break;
        case Entry::LinkToDevice:
            fs::create_symlink("/dev/zero", path);
            break;
        case Entry::LinkToOwnFile:
            WriteFile(target, "{\"dark\":1}");
            ASSERT_EQ(chmod(target.c_str(), 0644), 0);
            fs::create_symlink(target, path);
            break;
        case Entry::OthersFile:
            if (geteuid() != 0)
                continue; // only the superuser can give a file away
            WriteFile(path, "{\"dark\":1}");
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            break;
        }
        plugin.SavePreferences(2);
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, row.expected);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(ReadFile(path), "{\"dark\":2}");
        if (row.entry == Entry::LinkToOwnFile) {
            EXPECT_EQ(ReadFile(target), "{\"dark\":1}");
            ASSERT_EQ(stat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0644u);
        }
    }
}

// A save as an ordinary user in a folder of theirs (nobody's, when the tests
// run as root): a preferences.json they may not write is left as it was, byte
// for byte and with its mode, although the folder would let a rename replace
// it; one they may write is replaced and keeps its mode. Nothing is left
// beside it either way.
TEST(PreferencesFile, AFileTheUserMayNotWriteIsLeftAsItWas)
{
    using namespace tavrel::test;
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        mode_t mode;
        bool othersFile;
        bool replaced;
    } rows[] = {
        {"own file 0444", 0444, false, false},
        {"own file 0400", 0400, false, false},
        {"own file 0644", 0644, false, true},
        {"another user's file 0644", 0644, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.othersFile && !root)
            continue; // only the superuser can give a file away
        ScopedConfigHome home;
        TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
        const std::string path = home.PreferencesPath();
        WriteFile(path, "{\"dark\":2}");
        ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
        if (root) {
            ASSERT_EQ(chmod(home.Path().c_str(), 0755), 0);
            ASSERT_EQ(chown(home.PluginFolder().c_str(), kOrdinaryUid, kOrdinaryGid), 0);
            if (!row.othersFile) {
                ASSERT_EQ(chown(path.c_str(), kOrdinaryUid, kOrdinaryGid), 0);
            }
        }
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);

        const ChildOutcome outcome = RunAsOrdinaryUser(
            [&] {
                plugin.SavePreferences(1);
                return 0;
            },
            std::chrono::seconds(10));
        if (outcome.ExitedWith(kStillPrivileged))
            GTEST_SKIP() << "this root cannot become an ordinary user";
        ASSERT_TRUE(outcome.ExitedWith(0)) << outcome;

        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(ReadFile(path), row.replaced ? "{\"dark\":1}" : "{\"dark\":2}");
        EXPECT_EQ(after.st_mode & 07777, row.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_ino == before.st_ino, !row.replaced);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home.PluginFolder()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"preferences.json"});
    }
}

// A settings area whose own folder is missing ($XDG_CONFIG_HOME, or ~/.config
// under a home that has none) is made with the plug-in's folder, so the mode
// is saved and the next instance starts with it.
TEST(PreferencesFile, MissingFoldersAboveThePluginsFolderAreCreatedAndTheModeSaved)
{
    ScopedConfigHome home;
    const char* previousHome = std::getenv("HOME");
    const std::string savedHome = previousHome ? previousHome : "";
    for (bool viaHome : {false, true}) {
        SCOPED_TRACE(viaHome ? "~/.config" : "$XDG_CONFIG_HOME");
        std::string folder;
        if (viaHome) {
            unsetenv("XDG_CONFIG_HOME");
            setenv("HOME", (home.Path() + "/user").c_str(), 1);
            folder = home.Path() + "/user/.config/TavrelBorvikRv3";
        } else {
            setenv("XDG_CONFIG_HOME", (home.Path() + "/missing/config").c_str(), 1);
            folder = home.Path() + "/missing/config/TavrelBorvikRv3";
        }
        TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        plugin.SavePreferences(2);
        EXPECT_EQ(ReadFile(folder + "/preferences.json"), "{\"dark\":2}");
        TavrelBorvikRv3 next{tavrel::framework::InstanceInfo{}};
        EXPECT_EQ(next.GetDarkMode(), 2);
    }
    if (previousHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

} // namespace
