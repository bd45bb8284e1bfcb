/*
 * Lists the kernel thread ids under /proc/self/task and samples each thread's run time and state
 * from its schedstat and stat files. A thread that ends between listing and sampling yields
 * nullopt instead of a sample.
 */
#include "tools/bench/peers/ThreadCpu.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrel::bench {

namespace {

// The whole of a small /proc file, terminated; false once it is gone.
bool ReadSmallFile(const char* path, char* text, std::size_t size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One read of at most size - 1 bytes leaves room for the terminator; longer content is cut
    // off.
    const ssize_t n = read(fd, text, size - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    return true;
}

} // namespace

std::vector<pid_t> ProcessThreads()
{
    std::vector<pid_t> tids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return tids;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        // Entries such as "." and ".." parse no digits (end stays at d_name) and are skipped.
        if (end != entry->d_name && *end == '\0' && tid > 0)
            tids.push_back(static_cast<pid_t>(tid));
    }
    closedir(dir);
    // readdir gives no order, so sorting makes the result ascending.
    std::sort(tids.begin(), tids.end());
    return tids;
}

std::optional<ThreadSample> SampleThread(pid_t tid)
{
    char path[64];
    char text[512];
    ThreadSample sample;
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(tid));
    if (!ReadSmallFile(path, text, sizeof text))
        return std::nullopt;
    // strtoll stops at the first space, taking only the first field.
    sample.cpuNs = std::strtoll(text, nullptr, 10);
    // stat: "tid (name) S ...", where the name may itself hold ") ".
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    if (!ReadSmallFile(path, text, sizeof text))
        return std::nullopt;
    // The last ')' ends the name whatever it holds; the state letter sits two characters later.
    // Without it, runnable stays false.
    if (const char* close = std::strrchr(text, ')'); close != nullptr && close[1] == ' ')
        sample.runnable = close[2] == 'R';
    return sample;
}

} // namespace tavrel::bench
