// The plug-in's side of the factory hook: every module target creates
// TavrelBorvikRv3 through here.

#include "platform/framework/PluginFactoryHook.h"
#include "plugin/ParamTable.h"
#include "plugin/TavrelBorvikRv3.h"

#include <mutex>

namespace tavrel::framework {

std::mutex& PluginCreationLock()
{
    // Made on first use and destroyed with the module's static objects.
    static std::mutex creationLock;
    return creationLock;
}

std::unique_ptr<PluginBase> CreatePlugin(const InstanceInfo& info)
{
    std::lock_guard lock(PluginCreationLock());
    return std::make_unique<TavrelBorvikRv3>(info);
}

const PluginIdentity& GetPluginIdentity()
{
    static const PluginIdentity identity{
        .pluginName = kPluginName,
        .makerName = kMakerName,
        .versionText = kVersionText,
        .mfrId = kMfrId,
        .uniqueId = kUniqueId,
        .vst3Subcategories = "Fx|Dynamics",
    };
    return identity;
}

} // namespace tavrel::framework
