#pragma once

#include <string>

namespace tavrel::framework {

// The plug-in's own folder in the user's settings area, as UTF-8 text.
// Linux: $XDG_CONFIG_HOME/<name>, or ~/.config/<name> when XDG_CONFIG_HOME is
// unset or not absolute. Windows: the local application-data folder
// (CSIDL_LOCAL_APPDATA), a backslash, then <name>. Empty when the system
// names no such folder. Nothing is created.
std::string PerUserFolder(const std::string& pluginName);

} // namespace tavrel::framework
