// Linux module entry points. Hosts call ModuleEntry right after loading the
// module and ModuleExit before unloading it. The exit ends the threads that
// serve every instance; should a host unload without it, the module's static
// destructors end them all the same.

#include "platform/framework/ProcessServices.h"
#include "platform/vst3/wrapper/ModuleEntry.h"

extern "C" TAVREL_VST3_EXPORT bool ModuleEntry(void*) { return true; }

extern "C" TAVREL_VST3_EXPORT bool ModuleExit()
{
    tavrel::framework::StopProcessServices();
    return true;
}
