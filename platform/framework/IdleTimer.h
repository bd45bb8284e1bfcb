#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrel::framework {

// Calls a function every interval on a thread of its own, for hosts that offer
// no run loop to the plug-in. Stop() waits for a tick in progress to finish,
// so the owner can destroy what the function uses right after it.
class IdleTimer {
public:
    IdleTimer() = default;
    ~IdleTimer() { Stop(); }
    IdleTimer(const IdleTimer&) = delete;
    IdleTimer& operator=(const IdleTimer&) = delete;

    void Start(std::chrono::milliseconds interval, std::function<void()> tick);
    void Stop();
    bool IsRunning() const;

private:
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool stopRequested = false;
    bool running = false;
};

} // namespace tavrel::framework
