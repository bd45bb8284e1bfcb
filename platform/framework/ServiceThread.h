#pragma once

#include "platform/framework/ModuleThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <semaphore.h>

namespace tavrel::framework {

class ServiceClient;

// One thread that runs the recurring work of many clients (plug-in instances)
// instead of a thread of their own each. A client's work runs when it is due,
// one client at a time, in the order the clients registered; it returns when
// it wants to run again, or kUntilPoked to sleep until something asks for it
// (ServiceClient::Poke). Due times fall on a grid of `grid` from the start of
// the thread, so clients that want the same pace share one wake-up, and the
// thread sleeps without a timeout while no client is due.
//
// The thread starts with the first client and ends with the last; Shutdown
// ends it early (a module about to be unloaded). Clients stay registered
// through a shutdown and are served again once a client registers anew. The
// thread is a ModuleThread: on Windows it keeps the module loaded while it
// runs.
class ServiceThread {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kUntilPoked = Clock::duration::max();

    // name: the thread's name for debuggers and profilers (at most 15 characters).
    ServiceThread(const char* name, Clock::duration grid);
    ~ServiceThread();
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    // Ends the thread and waits for it; a work in progress finishes first.
    // Not from the service thread itself.
    void Shutdown();
    // Lets go of the thread without waiting and without locking: only for the
    // module's teardown on Windows, under the loader lock, where no thread of
    // ours runs the module's code any more (each has dropped its reference to
    // the module, or the process is ending and the system has ended them).
    void ForgetThreadAtUnload() noexcept;
#if !defined(_WIN32)
    // Around a fork (pthread_atfork's prepare, parent and child handlers, in
    // that order). The fork holds only the lock that no one keeps across a
    // client's work or a call out of the service, so it waits for no work:
    // whichever thread forks, whatever it holds (a lock that a running work
    // waits for included), it goes on at once. The child, which gets none of
    // the parent's threads but the forking one, finds the service as a
    // shutdown leaves it: clients registered, no thread, a new one started
    // once a client registers. A work that was running in another thread at
    // the fork never ends there: the client is due again at once, and every
    // client's afterFork (ServiceClient) first makes the locks its work takes
    // usable again. A work that forks goes on in both processes.
    void BeforeFork();
    void AfterForkInParent();
    // Forgets the parent's thread without joining it: it is not ours.
    void AfterForkInChild();
#endif
    // Whether the thread runs now (tests).
    bool IsRunning() const;
    // Whether the calling thread is this service's thread.
    bool OnServiceThread() const { return std::this_thread::get_id() == threadId.load(std::memory_order_acquire); }

private:
    friend class ServiceClient;

    enum Poke : int { kNone = 0, kNextTick = 1, kNow = 2 };
    // `sleepingUntil` while the thread is awake.
    static constexpr Clock::rep kAwake = Clock::duration::min().count();

    void Register(ServiceClient& client);
    void Unregister(ServiceClient& client);
    void Woken(int poke) noexcept;
    static void RunThread(void* self) { static_cast<ServiceThread*>(self)->Run(); }
    void Run();
    // Serves every due client once; the earliest due time left.
    Clock::time_point ServeDue(std::unique_lock<std::mutex>& lock);
    bool AnyPoked() const;
    Clock::time_point GridFloor(Clock::time_point t) const;
    Clock::time_point GridCeil(Clock::time_point t) const;
    // Asks a running thread to end; the caller joins it (or leaves it to
    // whoever starts the next one).
    void RequestStopLocked();
    void JoinStopped(std::unique_lock<std::mutex>& lock);

    const char* const name;
    const Clock::duration grid;
    Clock::time_point epoch;

    // Starting and stopping the thread, from outside it. Never taken by the
    // service thread, which may therefore wait for nothing that holds it.
    // Held while a work ends (a client's Stop, a shutdown), so a fork does
    // not take it: the child makes it anew.
    std::mutex lifeMutex;

    mutable std::mutex mutex;
    std::condition_variable workDone;
    std::vector<ServiceClient*> clients;
    ServiceClient* running = nullptr;
    bool runningLeft = false; // the running client unregistered from its own work
    std::uint64_t pass = 0;
    bool stopRequested = false;
    ModuleThread thread;
    std::atomic<std::thread::id> threadId{};

    // Posted by a poke that the sleeping thread would otherwise see too late
    // (it sleeps past the next tick, or the poke is urgent), and by a stop;
    // posting never blocks, so the audio thread may poke.
    sem_t wake;
    // Until when the thread sleeps (time since the clock's epoch; the
    // maximum when it waits for a poke), or kAwake.
    std::atomic<Clock::rep> sleepingUntil{kAwake};
};

// A client of a ServiceThread: its work, and what the thread keeps for it. It
// lives in the object it serves, so a poke touches nothing that may go away.
class ServiceClient {
public:
    using Clock = ServiceThread::Clock;

    // afterFork: in the child of a fork, before the child serves the client
    // again; makes usable what its work takes (a lock copied taken by a
    // thread the child does not have, the work's own halfway through
    // included). See RepairAfterFork.
    ServiceClient(ServiceThread& service, std::function<Clock::duration()> work, std::function<void()> afterFork = {});
    ~ServiceClient() { Stop(); }
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // Registers with the service (and starts its thread if need be); the work
    // first runs at the next tick. Not from the audio thread.
    void Start();
    // Unregisters: once it returns the work never runs again. Waits for a run
    // in progress, unless called from that run. Not from the audio thread.
    void Stop();
    bool IsStarted() const;

    // Any thread, the audio thread included (no lock, no allocation): the
    // work runs at the next tick, or at once.
    void Poke() noexcept { Raise(ServiceThread::kNextTick); }
    void PokeNow() noexcept { Raise(ServiceThread::kNow); }

private:
    friend class ServiceThread;
    void Raise(int level) noexcept;

    ServiceThread& service;
    const std::function<Clock::duration()> work;
    const std::function<void()> afterFork;
    std::atomic<int> poke{ServiceThread::kNone};
    // Under the service's mutex.
    bool registered = false;
    Clock::time_point due = Clock::time_point::max();
    std::uint64_t seenInPass = 0;
};

} // namespace tavrel::framework
