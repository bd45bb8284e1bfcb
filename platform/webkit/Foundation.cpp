/*
 * Serialises a FoundationObject graph to JSON text as NSJSONSerialization would, sends log lines
 * to a replaceable sink or standard error, and answers version checks against a settable system
 * version. The whole graph is validated before Write emits anything, so one bad value deep inside
 * yields no output rather than partial text. The log sink and the version each have their own
 * mutex.
 */
#include "platform/webkit/Foundation.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <tuple>

namespace tavrel::webkit {

namespace {

// Recurses through every array element and object value. A NaN or infinite double anywhere rejects
// the whole graph.
bool IsValidJSONObject(const FoundationObject& object)
{
    if (object.is_number_float())
        return std::isfinite(object.get<double>());
    if (object.is_array() || object.is_object()) {
        for (const auto& item : object)
            if (!IsValidJSONObject(item))
                return false;
        return true;
    }
    // Strings, integers, booleans and null pass here. Discarded (nil) and binary values fail.
    return !object.is_discarded() && !object.is_binary();
}

void WriteString(std::string& out, const std::string& text)
{
    out += '"';
    // Read as unsigned char, so UTF-8 bytes of 0x80 and above stay non-negative and are copied
    // unescaped.
    for (const unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// depth is this value's nesting level. Its children are indented at depth+1, two blanks per level,
// and only when pretty.
void Write(std::string& out, const FoundationObject& object, bool pretty, int depth)
{
    const auto newline = [&](int level) {
        if (pretty) {
            out += '\n';
            out.append(static_cast<std::size_t>(level) * 2, ' ');
        }
    };
    if (object.is_object() || object.is_array()) {
        const bool isObject = object.is_object();
        out += isObject ? '{' : '[';
        bool first = true;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            newline(depth + 1);
            if (isObject) {
                WriteString(out, it.key());
                out += pretty ? " : " : ":";
            }
            Write(out, it.value(), pretty, depth + 1);
        }
        // An empty container stays {} or [] on one line even when pretty-printed. A filled one
        // closes on its own line.
        if (!first)
            newline(depth);
        out += isObject ? '}' : ']';
    } else if (object.is_string()) {
        WriteString(out, object.get_ref<const std::string&>());
    } else {
        out += object.dump(); // numbers (shortest round-trip form), booleans, null
    }
}

std::mutex logMutex;
std::function<void(const std::string&)> logSink;

std::mutex versionMutex;
NSOperatingSystemVersion systemVersion{11, 0, 0};

} // namespace

std::optional<std::string> DataWithJSONObject(const FoundationObject& object, unsigned options)
{
    if (!(object.is_object() || object.is_array()) || !IsValidJSONObject(object))
        return std::nullopt;
    std::string out;
    Write(out, object, (options & kNSJSONWritingPrettyPrinted) != 0, 0);
    return out;
}

void NSLog(const std::string& line)
{
    // The lock is held while the sink runs, so lines from different threads reach it one at a
    // time.
    std::lock_guard lock(logMutex);
    if (logSink)
        logSink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void SetLogSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard lock(logMutex);
    logSink = std::move(sink);
}

bool IsOperatingSystemAtLeastVersion(NSOperatingSystemVersion version)
{
    std::lock_guard lock(versionMutex);
    const auto key = [](const NSOperatingSystemVersion& v) {
        return std::tuple(v.majorVersion, v.minorVersion, v.patchVersion);
    };
    // Tuples compare field by field. With the default 11.0.0, asking for 10.15.7 is true and
    // 11.0.1 is false.
    return key(systemVersion) >= key(version);
}

void SetOperatingSystemVersion(NSOperatingSystemVersion version)
{
    std::lock_guard lock(versionMutex);
    systemVersion = version;
}

} // namespace tavrel::webkit
