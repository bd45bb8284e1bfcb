#pragma once

// The plug-in's diagnostic lines. A plug-in lives in the host's process and
// writes nothing to the host's standard output: lines go to a small ring in
// memory that tests and tools read back, and to standard error in debug builds.

#include <string>
#include <string_view>
#include <vector>

namespace tavrel::framework {

// Keeps the last kDiagnosticLines lines, each cut to kDiagnosticLineBytes, so
// a page that logs without end costs a bounded amount of memory. Any thread
// but the audio thread (it takes a lock and may allocate).
inline constexpr std::size_t kDiagnosticLines = 64;
inline constexpr std::size_t kDiagnosticLineBytes = 4096;
void LogDiagnostic(std::string_view line);

// The kept lines, oldest first.
std::vector<std::string> RecentDiagnostics();

} // namespace tavrel::framework
