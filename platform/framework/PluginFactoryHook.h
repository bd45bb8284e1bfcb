#pragma once

// The two functions by which a module target (the VST3 bundle, the AAX
// library) joins a format layer to the plug-in. The format layer declares and
// calls them; the plug-in defines them. Nothing else of the plug-in is visible
// to a format layer.

#include "platform/framework/PluginBase.h"

#include <memory>
#include <mutex>

namespace tavrel::framework {

// What a format shows of the plug-in before any instance exists (a host's
// scan reads it from the factory without constructing one).
struct PluginIdentity {
    const char* pluginName = "";
    const char* makerName = "";
    const char* versionText = "";
    // Four-character codes, as FourCharCode packs them.
    int mfrId = 0;
    int uniqueId = 0;
    // The VST3 class category: "Fx|Dynamics" and the like.
    const char* vst3Subcategories = "";
};

// Constructs one plug-in. Construction is serialised process-wide (a host may
// create instances on several threads at once); an exception from the
// constructor passes on, with the lock released.
std::unique_ptr<PluginBase> CreatePlugin(const InstanceInfo& info);
// The process-wide lock CreatePlugin holds while it constructs. Whoever holds
// it keeps every format from building an instance meanwhile.
std::mutex& PluginCreationLock();

const PluginIdentity& GetPluginIdentity();

} // namespace tavrel::framework
