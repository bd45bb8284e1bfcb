#pragma once

#include <string>

namespace tavrel::framework {

// The plug-in's own folder in the user's settings area: on Linux
// $XDG_CONFIG_HOME/<name>, or ~/.config/<name> when XDG_CONFIG_HOME is unset
// or not absolute. Empty when no home can be found. Nothing is created.
std::string PerUserFolder(const std::string& pluginName);

} // namespace tavrel::framework
