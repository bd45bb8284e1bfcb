#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrel::test {

// Runs `action` on a thread of its own once `limit` has passed, unless
// dismissed first: a step that may hang (a fork, a call into a stuck editor, a
// reader waiting on a FIFO) then fails its test within seconds instead of
// holding up the run until ctest's limit.
class Deadline {
public:
    Deadline(std::chrono::milliseconds limit, std::function<void()> action)
        : action(std::move(action)),
          thread([this, limit] {
              std::unique_lock lock(mutex);
              if (wake.wait_for(lock, limit, [this] { return done; }))
                  return;
              fired = true;
              lock.unlock();
              this->action();
          })
    {
    }
    ~Deadline() { Dismiss(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // Stops the clock, or waits for the action if it has begun; true when it ran.
    bool Dismiss()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        return fired;
    }

private:
    const std::function<void()> action;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool fired = false;
    std::thread thread;
};

} // namespace tavrel::test
