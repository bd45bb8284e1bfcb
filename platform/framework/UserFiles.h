#pragma once

// File calls for the plug-in's per-user files (preferences, settings). Paths
// are UTF-8 text, as the per-user folder gives them; on Windows they reach the
// system through its wide-character calls, so a user name with accents works.

#include <cstddef>
#include <string>
#include <vector>

namespace tavrel::framework {

// Whether a status query on the path succeeds (it exists, of any kind).
bool PathExists(const std::string& path);

// Creates one folder; true on success. Linux and macOS give it `permissions`
// (before the process's file-creation mask); Windows gives the system's
// default permissions.
bool CreateFolder(const std::string& path, unsigned permissions);

// Creates the folder and every missing folder above it (as for a settings
// folder whose $XDG_CONFIG_HOME or ~/.config does not exist yet): those above
// owner-only (0700), the folder itself with `permissions`; Windows gives the
// system's default permissions. True when the folder exists afterwards.
bool CreateFolderAndParents(const std::string& path, unsigned permissions);

// Reads a whole regular file of at most maxBytes into contents, bytes as they
// are. False, with contents empty, for anything else: no such file, a folder,
// a FIFO or device (never waited on), a larger file, a read error.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& contents);

// How a file is written: bytes as they are, or the platform's text mode, in
// which Windows writes each line feed as carriage return and line feed.
enum class WriteMode { Bytes, Text };

// Replaces the file's content in one step: the bytes are written in full to a
// temporary file beside it, then renamed over it, so a reader (another
// instance, another module) sees the old content or the new, never an empty
// or partial file. The folder is not created. A regular file that this user
// may not write (read-only, another user's) is left as it is, although the
// folder would let it be replaced. On failure the file is left as it was and
// the temporary file removed. True when the file was replaced.
bool ReplaceFileContents(const std::string& path, const std::string& bytes, WriteMode mode);

// The names in a folder (without "." and ".."), in the order the system lists
// them. False when the folder cannot be listed.
bool ListFolder(const std::string& path, std::vector<std::string>& names);

#if defined(_WIN32)
// UTF-8 and the system's UTF-16; text that is not valid converts to empty.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);
#endif

} // namespace tavrel::framework
