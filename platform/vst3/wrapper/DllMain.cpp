// Windows module entry points. Hosts may call InitDll right after loading the
// module and ExitDll before unloading it; there is nothing to set up.

#include "platform/vst3/wrapper/ModuleEntry.h"

extern "C" TAVREL_VST3_EXPORT bool TAVREL_VST3_CALL InitDll() { return true; }

extern "C" TAVREL_VST3_EXPORT bool TAVREL_VST3_CALL ExitDll() { return true; }
