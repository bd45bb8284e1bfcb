#include "platform/framework/ProcessServices.h"

#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace tavrel::framework {

namespace {

// The services live in static storage and are never destroyed: an instance
// that outlives the static destructors (a host that leaks one) may still
// unregister. Only their threads end, below.
template <int Which>
ServiceThread& Service(const char* name, ServiceThread::Clock::duration grid)
{
    alignas(ServiceThread) static unsigned char storage[sizeof(ServiceThread)];
    static ServiceThread* service = ::new (storage) ServiceThread(name, grid);
    return *service;
}

// Runs when the module is unloaded (and at process exit), before its code
// goes away. On Windows that is under the loader lock, where no thread can
// finish exiting, so it waits for none: a thread of ours holds the module
// while it runs, so by now each has dropped its reference and runs none of
// our code (or the process is ending and the system has ended them); their
// handles are all that is left. Elsewhere the threads are ended and joined.
struct StopAtUnload {
    ~StopAtUnload()
    {
#if defined(_WIN32)
        IdleService().ForgetThreadAtUnload();
        BackgroundService().ForgetThreadAtUnload();
#else
        StopProcessServices();
#endif
    }
} stopAtUnload;

#if !defined(_WIN32)
// A host that forks with instances alive (a scripted host's worker processes)
// leaves the child their copies but none of our threads: the child starts its
// own when it needs them, and never joins the parent's. A fork waits for no
// work of ours, so a thread that forks while it holds what a work waits for
// (a web view that spawns a process while the page loads) goes on. (glibc
// drops the handlers with the module when it is unloaded.)
struct ForkHandlers {
    ForkHandlers() { pthread_atfork(Prepare, Parent, Child); }
    static void Prepare()
    {
        IdleService().BeforeFork();
        BackgroundService().BeforeFork();
    }
    static void Parent()
    {
        BackgroundService().AfterForkInParent();
        IdleService().AfterForkInParent();
    }
    static void Child()
    {
        BackgroundService().AfterForkInChild();
        IdleService().AfterForkInChild();
    }
} forkHandlers;
#endif

} // namespace

ServiceThread& IdleService() { return Service<0>("tavrel-idle", kIdleInterval); }

// A finer grid: a client's own pace (a heavy stream's meters every 57 ms) is
// rounded up to it; clients of the same pace still share their wake-ups.
ServiceThread& BackgroundService() { return Service<1>("tavrel-work", std::chrono::milliseconds(10)); }

void StopProcessServices()
{
    IdleService().Shutdown();
    BackgroundService().Shutdown();
}

} // namespace tavrel::framework
