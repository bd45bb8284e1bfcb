#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// A private settings folder for the duration of a test, so that tests never
// read or write the user's real preferences.
class ScopedConfigHome {
public:
    ScopedConfigHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-test-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            previous = old, hadPrevious = true;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~ScopedConfigHome()
    {
        if (hadPrevious)
            setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    const std::string& Path() const { return dir; }
    std::string PluginFolder() const { return dir + "/TavrelBorvikRv3"; }
    std::string PreferencesPath() const { return PluginFolder() + "/preferences.json"; }

private:
    std::string dir;
    std::string previous;
    bool hadPrevious = false;
};
