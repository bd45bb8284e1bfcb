#pragma once

// The few Foundation services the macOS web-view bridge uses: the objects a
// script message carries, their JSON serialisation, the system log and the
// system's version.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tavrel::webkit {

// A Foundation object graph as WebKit makes it from a script value:
// dictionaries, arrays, numbers (booleans among them), strings and NSNull.
// A discarded value stands for nil (a script value with no Foundation form,
// such as undefined or a function).
using FoundationObject = nlohmann::json;

inline constexpr unsigned kNSJSONWritingPrettyPrinted = 1;

// NSJSONSerialization dataWithJSONObject:options:error: with no error object.
// Only an array or a dictionary at the top, with finite numbers throughout, is
// a valid JSON object; anything else gives no data (Foundation would raise).
// Pretty-printed output indents by two blanks, writes " : " between key and
// value and escapes "/" as Foundation does; keys come in the dictionary's own
// order, not the page's.
std::optional<std::string> DataWithJSONObject(const FoundationObject& object, unsigned options);

// NSLog: one line to the system log (standard error here). Tests may divert
// the lines; an empty sink restores standard error.
void NSLog(const std::string& line);
void SetLogSink(std::function<void(const std::string&)> sink);

struct NSOperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
};
// NSProcessInfo isOperatingSystemAtLeastVersion:. Here the system is macOS
// 11.0 unless a test sets another version.
bool IsOperatingSystemAtLeastVersion(NSOperatingSystemVersion version);
void SetOperatingSystemVersion(NSOperatingSystemVersion version);

} // namespace tavrel::webkit
