#pragma once

// Runs a piece of a test in a forked child and waits for it a bounded time, so
// that a child that hangs fails the test instead of holding up the run. The
// child reports through its exit status (gtest's checks do not work there).

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <ostream>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrel::test {

struct ChildOutcome {
    bool hung = false;  // still running at the limit, and killed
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

} // namespace tavrel::test
