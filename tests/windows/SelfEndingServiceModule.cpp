// A DLL whose idle service ends on its own after the host has freed it: its
// one client stops and frees itself from its work once the host signals an
// event. The service thread then drops the module's last reference on its way
// out, so the module's teardown runs on that thread, under the loader lock,
// and must wait for no thread (not even itself).

#include "platform/framework/ProcessServices.h"

#include <windows.h>

namespace {

using tavrel::framework::ServiceClient;
using tavrel::framework::ServiceThread;

struct SelfEndingClient {
    explicit SelfEndingClient(HANDLE release) : release(release) { client.Start(); }

    ServiceThread::Clock::duration Work()
    {
        if (WaitForSingleObject(release, 0) != WAIT_OBJECT_0)
            return ServiceThread::Clock::duration::zero(); // again at the next tick
        client.Stop();
        delete this; // nothing of it is touched after this
        return ServiceThread::kUntilPoked;
    }

    const HANDLE release;
    ServiceClient client{tavrel::framework::IdleService(), [this] { return Work(); }};
};

} // namespace

extern "C" __declspec(dllexport) void StartSelfEndingClient(HANDLE release) { new SelfEndingClient(release); }
