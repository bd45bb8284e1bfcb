#include "platform/framework/ProcessServices.h"

#include <new>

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
// goes away.
struct StopAtUnload {
    ~StopAtUnload() { StopProcessServices(); }
} stopAtUnload;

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
