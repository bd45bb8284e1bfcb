/*
 * Calls a tick function at a fixed interval on a worker thread. Start stops any earlier worker
 * first, and Stop sets the shared flag under the mutex, wakes the worker and joins it.
 */
#include "platform/framework/IdleTimer.h"

namespace tavrel::framework {

void IdleTimer::Start(std::chrono::milliseconds interval, std::function<void()> tick)
{
    Stop();
    std::lock_guard lock(mutex);
    stopRequested = false;
    running = true;
    thread = std::thread([this, interval, tick = std::move(tick)] {
        std::unique_lock lock(mutex);
        auto next = std::chrono::steady_clock::now() + interval;
        // The predicate makes a spurious wake-up re-check the flag, so the loop ends only once
        // Stop sets it.
        while (!wake.wait_until(lock, next, [this] { return stopRequested; })) {
            // The lock is released during tick so that Stop and IsRunning do not wait on it.
            lock.unlock();
            tick();
            lock.lock();
            next += interval;
            // After a long stall, do not fire a burst of catch-up ticks.
            if (const auto now = std::chrono::steady_clock::now(); next < now)
                next = now + interval;
        }
    });
}

void IdleTimer::Stop()
{
    std::thread finished;
    {
        std::lock_guard lock(mutex);
        if (!running)
            return;
        stopRequested = true;
        running = false;
        finished = std::move(thread);
    }
    wake.notify_all();
    // From inside tick the thread cannot join itself, so it is detached instead.
    if (finished.joinable() && finished.get_id() != std::this_thread::get_id())
        finished.join();
    else if (finished.joinable())
        finished.detach();
}

bool IdleTimer::IsRunning() const
{
    std::lock_guard lock(mutex);
    return running;
}

} // namespace tavrel::framework
