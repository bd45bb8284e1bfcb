// Windows module entry points. Hosts may call InitDll right after loading the
// module and ExitDll before unloading it. The exit ends the threads that serve
// every instance, outside the loader lock (the module's static destructors,
// which run under it, would have to wait for them there).

#include "platform/framework/ProcessServices.h"
#include "platform/vst3/wrapper/ModuleEntry.h"

extern "C" TAVREL_VST3_EXPORT bool TAVREL_VST3_CALL InitDll() { return true; }

extern "C" TAVREL_VST3_EXPORT bool TAVREL_VST3_CALL ExitDll()
{
    tavrel::framework::StopProcessServices();
    return true;
}
