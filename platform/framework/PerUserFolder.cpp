#include "platform/framework/PerUserFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tavrel::framework {

std::string PerUserFolder(const std::string& pluginName)
{
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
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

} // namespace tavrel::framework
