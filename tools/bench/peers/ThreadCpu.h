#pragma once

// CPU time of the threads of this process, for charging a plug-in's workers
// and timers to the contender that started them. A plug-in starts its threads
// itself, so we never hold a pthread_t for them (pthread_getcpuclockid is out)
// and know them only by kernel thread id: we read /proc/self/task/TID, whose
// schedstat's first field is the nanoseconds the thread has run, the same
// count CLOCK_THREAD_CPUTIME_ID gives the thread itself.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tavrel::bench {

// Kernel thread ids of every thread of this process now, ascending.
std::vector<pid_t> ProcessThreads();

struct ThreadSample {
    std::int64_t cpuNs = 0; // run so far
    bool runnable = false;  // running or waiting for a core right now
};

// Nothing once the thread has ended.
std::optional<ThreadSample> SampleThread(pid_t tid);

} // namespace tavrel::bench
