#include "platform/framework/ServiceThread.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

namespace tavrel::framework {

namespace {

using Clock = ServiceThread::Clock;

// Sleeps on the semaphore until it is posted or the steady clock reaches
// `until` (Clock::time_point::max(): no timeout).
void WaitUntil(sem_t& sem, Clock::time_point until)
{
    if (until == Clock::time_point::max()) {
        while (sem_wait(&sem) != 0 && errno == EINTR) {
        }
        return;
    }
    const auto left = std::max(until - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
#if defined(__GLIBC__)
    // steady_clock is CLOCK_MONOTONIC here, so the deadline survives a change
    // of the wall clock.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long total = deadline.tv_nsec + ns;
    deadline.tv_sec += static_cast<time_t>(total / 1000000000);
    deadline.tv_nsec = static_cast<long>(total % 1000000000);
    sem_clockwait(&sem, CLOCK_MONOTONIC, &deadline);
#else
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const long long total = deadline.tv_nsec + ns;
    deadline.tv_sec += static_cast<time_t>(total / 1000000000);
    deadline.tv_nsec = static_cast<long>(total % 1000000000);
    sem_timedwait(&sem, &deadline);
#endif
}

} // namespace

ServiceThread::ServiceThread(const char* name, Clock::duration grid) : name(name), grid(grid), epoch(Clock::now())
{
    sem_init(&wake, 0, 0);
}

ServiceThread::~ServiceThread()
{
    Shutdown();
    sem_destroy(&wake);
}

void ServiceThread::Shutdown()
{
    if (OnServiceThread()) {
        std::lock_guard lock(mutex);
        RequestStopLocked();
        return;
    }
    std::lock_guard life(lifeMutex);
    std::unique_lock lock(mutex);
    RequestStopLocked();
    JoinStopped(lock);
    // The service itself is never destroyed, so with no client left its list
    // lets go of its storage here: nothing is orphaned when the module goes.
    if (clients.empty())
        std::vector<ServiceClient*>().swap(clients);
}

void ServiceThread::ForgetThreadAtUnload() noexcept { thread.Detach(); }

#if !defined(_WIN32)

void ServiceThread::BeforeFork()
{
    // Held through the fork, so that no client list or running mark is half
    // written in either process. Taken only for a few instructions at a time,
    // never across a work, a join or a wait.
    mutex.lock();
}

void ServiceThread::AfterForkInParent() { mutex.unlock(); }

void ServiceThread::AfterForkInChild()
{
    // Only the forking thread was copied, holding `mutex`. Any other thread
    // that held a lock or waited here is gone: what it held stays taken in
    // this copy, so the locks and the condition are made anew.
    std::construct_at(&lifeMutex);
    std::construct_at(&workDone);
    sem_destroy(&wake);
    sem_init(&wake, 0, 0);
    if (!OnServiceThread()) {
        // The thread is the parent's; a work it was running never returns
        // here, and its client is due again once the child has a thread.
        thread.ForgetInForkedChild();
        threadId.store(std::thread::id(), std::memory_order_release);
        stopRequested = false;
        if (running != nullptr && !runningLeft)
            running->due = Clock::now();
        running = nullptr;
        runningLeft = false;
        sleepingUntil.store(kAwake, std::memory_order_seq_cst);
    }
    // else a work forked: its thread came along and goes on as it would.
    for (ServiceClient* c : clients)
        if (c->afterFork)
            c->afterFork();
    mutex.unlock();
}

#endif

bool ServiceThread::IsRunning() const
{
    std::lock_guard lock(mutex);
    return thread.Joinable() && !stopRequested;
}

void ServiceThread::Register(ServiceClient& client)
{
    auto add = [&] {
        clients.push_back(&client);
        client.registered = true;
        client.due = GridCeil(Clock::now());
    };
    if (OnServiceThread()) {
        // From a client's work: the thread runs (unless it was told to end,
        // in which case the client waits for the next start).
        std::lock_guard lock(mutex);
        if (!client.registered)
            add();
        return;
    }
    std::lock_guard life(lifeMutex);
    std::unique_lock lock(mutex);
    if (client.registered)
        return;
    add();
    if (thread.Joinable() && !stopRequested) {
        sem_post(&wake); // to sleep until the new client's first tick instead
        return;
    }
    JoinStopped(lock);
    stopRequested = false;
    // Without a thread from the system the client stays registered, to be
    // served once a later start succeeds.
    thread.Start(name, &ServiceThread::RunThread, this);
}

void ServiceThread::Unregister(ServiceClient& client)
{
    if (OnServiceThread()) {
        // From a work, maybe this client's own: nothing here waits for it,
        // and the thread no longer touches the client once its work returns.
        std::lock_guard lock(mutex);
        if (!client.registered)
            return;
        clients.erase(std::find(clients.begin(), clients.end(), &client));
        client.registered = false;
        if (running == &client)
            runningLeft = true;
        if (clients.empty())
            RequestStopLocked(); // joined by the next start or a shutdown
        return;
    }
    std::lock_guard life(lifeMutex);
    std::unique_lock lock(mutex);
    if (!client.registered)
        return;
    clients.erase(std::find(clients.begin(), clients.end(), &client));
    client.registered = false;
    workDone.wait(lock, [&] { return running != &client; });
    if (clients.empty()) {
        RequestStopLocked();
        JoinStopped(lock);
    }
}

void ServiceThread::RequestStopLocked()
{
    if (!thread.Joinable() || stopRequested)
        return;
    stopRequested = true;
    sem_post(&wake);
}

void ServiceThread::JoinStopped(std::unique_lock<std::mutex>& lock)
{
    ModuleThread finished = std::move(thread);
    lock.unlock();
    finished.Join();
    lock.lock();
}

Clock::time_point ServiceThread::GridFloor(Clock::time_point t) const { return epoch + ((t - epoch) / grid) * grid; }

Clock::time_point ServiceThread::GridCeil(Clock::time_point t) const
{
    const Clock::time_point floor = GridFloor(t);
    return floor == t ? t : floor + grid;
}

bool ServiceThread::AnyPoked() const
{
    return std::any_of(clients.begin(), clients.end(),
                       [](const ServiceClient* c) { return c->poke.load(std::memory_order_seq_cst) != kNone; });
}

Clock::time_point ServiceThread::ServeDue(std::unique_lock<std::mutex>& lock)
{
    ++pass;
    const Clock::time_point tick = GridFloor(Clock::now());
    Clock::time_point earliest = Clock::time_point::max();
    bool parked = false;
    std::size_t i = 0;
    while (i < clients.size() && !stopRequested) {
        ServiceClient* c = clients[i];
        if (c->seenInPass == pass) {
            earliest = std::min(earliest, c->due);
            ++i;
            continue;
        }
        c->seenInPass = pass;
        const Clock::time_point now = Clock::now();
        if (c->poke.exchange(kNone, std::memory_order_seq_cst) != kNone)
            c->due = std::min(c->due, now);
        if (c->due > now) {
            earliest = std::min(earliest, c->due);
            ++i;
            continue;
        }
        c->due = Clock::time_point::max();
        running = c;
        runningLeft = false;
        lock.unlock();
        const Clock::duration again = c->work();
        lock.lock();
        running = nullptr;
        const bool left = runningLeft;
        if (!left) {
            if (again == kUntilPoked)
                parked = true; // one more look at the next tick: while audio runs, pokes follow soon
            else
                c->due = std::min(c->due, GridCeil(std::max(tick + again, Clock::now())));
            earliest = std::min(earliest, c->due);
        }
        workDone.notify_all();
        // Clients may have come and gone while the work ran: walk again from
        // the start, skipping those seen in this pass.
        i = (!left && i < clients.size() && clients[i] == c) ? i + 1 : 0;
    }
    if (parked)
        earliest = std::min(earliest, tick + grid);
    return earliest;
}

void ServiceThread::Run()
{
    std::unique_lock lock(mutex);
    threadId.store(std::this_thread::get_id(), std::memory_order_release);
    while (!stopRequested) {
        Clock::time_point next = ServeDue(lock);
        if (stopRequested)
            break;
        // A poke before the look below is seen by it and served at once; one
        // after it finds `sleepingUntil` set and posts if that is too late
        // for it (both sides order through that variable).
        sleepingUntil.store(next.time_since_epoch().count(), std::memory_order_seq_cst);
        if (AnyPoked()) {
            sleepingUntil.store(kAwake, std::memory_order_seq_cst);
            continue;
        }
        lock.unlock();
        WaitUntil(wake, next);
        sleepingUntil.store(kAwake, std::memory_order_seq_cst);
        lock.lock();
    }
    threadId.store(std::thread::id(), std::memory_order_release);
}

ServiceClient::ServiceClient(ServiceThread& service, std::function<Clock::duration()> work,
                             std::function<void()> afterFork)
    : service(service),
      work(std::move(work)),
      afterFork(std::move(afterFork))
{
}

void ServiceClient::Start() { service.Register(*this); }

void ServiceClient::Stop() { service.Unregister(*this); }

bool ServiceClient::IsStarted() const
{
    std::lock_guard lock(service.mutex);
    return registered;
}

void ServiceClient::Raise(int level) noexcept
{
    int old = poke.load(std::memory_order_relaxed);
    do {
        if (old >= level)
            return;
    } while (!poke.compare_exchange_weak(old, level, std::memory_order_seq_cst, std::memory_order_relaxed));
    Clock::rep until = service.sleepingUntil.load(std::memory_order_seq_cst);
    if (until == ServiceThread::kAwake)
        return;
    if (level == ServiceThread::kNextTick && until <= service.GridCeil(Clock::now()).time_since_epoch().count())
        return; // it wakes at the next tick anyway
    if (service.sleepingUntil.compare_exchange_strong(until, ServiceThread::kAwake))
        sem_post(&service.wake);
}

} // namespace tavrel::framework
