// Windows module entry points. Hosts may call InitDll right after loading the
// module and ExitDll before unloading it. The exit ends the threads that serve
// every instance and waits for them, outside the loader lock. A host that
// frees the module without it, an instance still alive, does not unload it:
// the threads hold the module until they end (for the rest of the process if
// the instance is never released), and the module's static destructors, which
// run under the loader lock, never wait for them.

#include "platform/framework/ProcessServices.h"
#include "platform/vst3/wrapper/ModuleEntry.h"

extern "C" TAVREL_VST3_EXPORT bool TAVREL_VST3_CALL InitDll() { return true; }

extern "C" TAVREL_VST3_EXPORT bool TAVREL_VST3_CALL ExitDll()
{
    tavrel::framework::StopProcessServices();
    return true;
}
