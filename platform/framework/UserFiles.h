#pragma once

// File calls for the plug-in's per-user files (preferences, settings). Paths
// are UTF-8 text, as the per-user folder gives them; on Windows they reach the
// system through its wide-character calls, so a user name with accents works.

#include <fstream>
#include <string>
#include <vector>

namespace tavrel::framework {

// Whether a status query on the path succeeds (it exists, of any kind).
bool PathExists(const std::string& path);

// Creates one folder; true on success. Linux and macOS give it `permissions`
// (before the process's file-creation mask); Windows gives the system's
// default permissions.
bool CreateFolder(const std::string& path, unsigned permissions);

// Opens a file for reading, bytes as they are. A file that cannot be opened
// gives a stream that yields no characters.
std::ifstream OpenForReading(const std::string& path);

// How a file is written: bytes as they are, or the platform's text mode, in
// which Windows writes each line feed as carriage return and line feed.
enum class WriteMode { Bytes, Text };

// Opens a file for writing, creating it or truncating it to empty. Check the
// stream for failure.
std::ofstream OpenForWriting(const std::string& path, WriteMode mode);

// The names in a folder (without "." and ".."), in the order the system lists
// them. False when the folder cannot be listed.
bool ListFolder(const std::string& path, std::vector<std::string>& names);

#if defined(_WIN32)
// UTF-8 and the system's UTF-16; text that is not valid converts to empty.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);
#endif

} // namespace tavrel::framework
