#pragma once

// Two helpers for files in the plug-in's per-user folder (the folder of
// preferences.json): write a text into a named file, and read every settings
// file there as JSON. Nothing in the plug-in calls them.

#include <string>
#include <vector>

namespace tavrel::macos {

// Writes the bytes of `text` to <folder>/<name>.<extension>, creating the
// file or replacing it in one step (a reader never sees it empty or partly
// written); the folder itself is not created. The joined file name is
// refused when it is "." or "..", or holds a path separator ('/', and '\\' on
// Windows) or a NUL byte, and on Windows when it ends in a dot or a space
// (which the system drops, naming another file); so is an unknown folder:
// nothing is ever written outside the plug-in's folder or to a file of
// another name, and every other name is written as it stands (a name ".."
// gives "...settings"). True when the file was written.
bool WriteUserFile(const std::string& text, const std::string& name, const std::string& extension);

// What a scan of the settings files found: the names that parsed as JSON and
// those that did not (skipped), in the order the folder listed them.
struct SettingsScan {
    std::vector<std::string> parsed;
    std::vector<std::string> skipped;
};

// Makes sure the folder exists (created owner-only, 0700, with any missing
// folders above it), then parses every entry whose name contains ".settings"
// and discards the result. An entry that is no regular file (a folder, a
// FIFO), cannot be read, or is empty or not valid JSON is skipped and the scan
// goes on: no error leaves this function, which the host would not survive,
// and nothing waits.
SettingsScan ReadSettingsFiles();

} // namespace tavrel::macos
