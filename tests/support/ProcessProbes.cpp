/*
 * Probes this process through Linux's /proc and glibc's malloc statistics. WaitUntil polls a
 * condition every 20 ms. ChildPids scans each /proc entry's stat line for processes whose parent
 * is this one. OpenDescriptors counts the entries of /proc/self/fd, and HeapBytesInUse adds up
 * mallinfo2's in-use figures.
 */
#include "support/ProcessProbes.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tavrel::test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, const std::function<void()>& step)
{
    // The time is checked only after done() fails, so a condition that holds is reported true even
    // past the limit.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (step)
            step();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<int> ChildPids()
{
    std::vector<int> pids;
    const int self = getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        // Entries that are not processes, and processes that end during the scan, give no stat
        // line and are skipped.
        if (!std::getline(file, stat))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self)
            pids.push_back(std::atoi(stat.c_str()));
    }
    return pids;
}

int ChildProcesses() { return static_cast<int>(ChildPids().size()); }

int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::size_t HeapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // uordblks is the space in use in the arenas; hblkhd is the space in blocks mapped on their
    // own.
    return info.uordblks + info.hblkhd;
}

} // namespace tavrel::test
