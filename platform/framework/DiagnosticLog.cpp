/*
 * All threads share one ring, created on first use. LogDiagnostic truncates the line and appends
 * it under the mutex, and RecentDiagnostics copies the ring under the same lock.
 */
#include "platform/framework/DiagnosticLog.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace tavrel::framework {

namespace {

struct Ring {
    std::mutex mutex;
    std::deque<std::string> lines;
};

Ring& TheRing()
{
    static Ring ring;
    return ring;
}

} // namespace

void LogDiagnostic(std::string_view line)
{
    std::string kept(line.substr(0, kDiagnosticLineBytes));
#ifndef NDEBUG
    std::fprintf(stderr, "%s\n", kept.c_str());
#endif
    Ring& ring = TheRing();
    std::lock_guard lock(ring.mutex);
    // When the ring is full, the oldest line is dropped, so the size never exceeds
    // kDiagnosticLines.
    if (ring.lines.size() == kDiagnosticLines)
        ring.lines.pop_front();
    ring.lines.push_back(std::move(kept));
}

std::vector<std::string> RecentDiagnostics()
{
    Ring& ring = TheRing();
    std::lock_guard lock(ring.mutex);
    return {ring.lines.begin(), ring.lines.end()};
}

} // namespace tavrel::framework
