/*
 * Builds the plug-in's settings path from the platform's per-user base folder and returns an empty
 * string when no base is found. On Windows the base is the local application-data folder,
 * converted to UTF-8. Elsewhere it is XDG_CONFIG_HOME if absolute, otherwise the home directory
 * plus ".config".
 */
#include "platform/framework/PerUserFolder.h"

#if defined(_WIN32)
#include "platform/framework/UserFiles.h"

#include <windows.h>
#include <shlobj.h>
#else
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#endif

namespace tavrel::framework {

#if defined(_WIN32)

std::string PerUserFolder(const std::string& pluginName)
{
    wchar_t base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) || base[0] == L'\0')
        return {};
    const std::string folder = Utf8FromWide(base);
    return folder.empty() ? std::string() : folder + "\\" + pluginName;
}

#else

std::string PerUserFolder(const std::string& pluginName)
{
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // A HOME that is unset or relative falls back to the home directory in the user's
        // password-database entry.
        if (!home || home[0] != '/') {
            if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
                home = pw->pw_dir;
        }
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.config";
    }
    return base + "/" + pluginName;
}

#endif

} // namespace tavrel::framework
