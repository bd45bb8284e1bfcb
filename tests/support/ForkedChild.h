#pragma once

// Runs a piece of a test in a forked child and waits for it a bounded time, so
// that a child that hangs fails the test instead of holding up the run. The
// child reports through its exit status (gtest's checks do not work there).

#include "support/Deadline.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <thread>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrel::test {

// ThreadSanitizer cannot follow a thread started in the child of a process
// with threads (it may get the handle of a parent's thread, still alive in the
// sanitizer's books): there the fork tests' children start none, and only what
// needs no new thread is checked in them.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kChildMayStartThreads = false;
#else
inline constexpr bool kChildMayStartThreads = true;
#endif

// Threads of this process now.
inline int ThreadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The count with ThreadSanitizer's own thread among it (it starts with the
// first thread made): one thread made and joined first.
inline int ThreadCountSettled()
{
    std::thread([] {}).join();
    return ThreadCount();
}

// How long a forked child waits for the services to serve its clients: long
// enough that a machine busy for a few seconds does not fail a child that
// works, short enough that one that never gets served fails long before
// ctest's limit. RunForked's limit for such a child adds time for its way out.
inline constexpr std::chrono::milliseconds kServedWithin{10000};
inline constexpr std::chrono::milliseconds kServedChildLimit = kServedWithin + std::chrono::milliseconds(5000);

struct ChildOutcome {
    bool hung = false;   // still running at the limit, and killed
    int exitStatus = -1; // when it exited
    int signal = 0;      // when a signal ended it

    bool ExitedWith(int status) const { return !hung && signal == 0 && exitStatus == status; }
};

inline std::ostream& operator<<(std::ostream& out, const ChildOutcome& o)
{
    if (o.hung)
        return out << "hung (killed)";
    if (o.signal != 0)
        return out << "ended by signal " << o.signal;
    return out << "exited with " << o.exitStatus;
}

// Ends the whole test process with a message when it is still armed at the
// limit: for a step that hangs in this process (a fork that never returns),
// which RunForked's own limit cannot catch.
class Watchdog {
public:
    Watchdog(const char* what, std::chrono::milliseconds limit)
        : deadline(limit, [what, limit] {
              std::fprintf(stderr, "watchdog: %s did not end within %lld ms\n", what,
                           static_cast<long long>(limit.count()));
              std::fflush(stderr);
              std::_Exit(1);
          })
    {
    }

private:
    Deadline deadline;
};

// `child` runs in the child and ends the process itself (exit or _exit); should
// it return, the child exits with 99.
inline ChildOutcome RunForked(const std::function<void()>& child, std::chrono::milliseconds limit)
{
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid == 0) {
        child();
        _exit(99);
    }
    ChildOutcome outcome;
    if (pid < 0) {
        outcome.signal = -1;
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            outcome.hung = true;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

// The ids an ordinary user's work runs under when the tests run as root
// (nobody), so that file permissions apply to it.
inline constexpr uid_t kOrdinaryUid = 65534;
inline constexpr gid_t kOrdinaryGid = 65534;

// The exit status of a child that could not give root up.
inline constexpr int kStillPrivileged = 77;

// Runs `work` as an ordinary user in a forked child, bounded by `limit`, and
// gives its result as the child's exit status. A superuser's child becomes
// kOrdinaryUid first (kStillPrivileged when it cannot), so that files the work
// meets must be that user's to be its own; any other user's runs as it is.
inline ChildOutcome RunAsOrdinaryUser(const std::function<int()>& work, std::chrono::milliseconds limit)
{
    return RunForked(
        [&] {
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kOrdinaryGid) != 0 ||
                                   setuid(kOrdinaryUid) != 0 || geteuid() == 0))
                _exit(kStillPrivileged);
            _exit(work());
        },
        limit);
}

} // namespace tavrel::test
