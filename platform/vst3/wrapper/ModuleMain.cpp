// Linux module entry points. Hosts call ModuleEntry right after loading the
// module and ModuleExit before unloading it; there is nothing to set up.

#include "platform/vst3/wrapper/ModuleEntry.h"

extern "C" TAVREL_VST3_EXPORT bool ModuleEntry(void*) { return true; }

extern "C" TAVREL_VST3_EXPORT bool ModuleExit() { return true; }
