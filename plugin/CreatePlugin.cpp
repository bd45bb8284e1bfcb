// The plug-in's side of the factory hook: every module target creates
// TavrelBorvikRv3 through here.

#include "platform/framework/PluginFactoryHook.h"
#include "platform/framework/ForkedLocks.h"
#include "plugin/ParamTable.h"
#include "plugin/TavrelBorvikRv3.h"

#include <mutex>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace tavrel::framework {

namespace {

// Constant-initialised, so that no first use can be caught halfway by a fork.
std::mutex creationLock;

#if !defined(_WIN32)
// A fork while another thread constructs leaves the child the lock taken by a
// thread it does not have; that half-built instance is never finished there,
// and the child builds its own.
struct CreationLockAfterFork {
    CreationLockAfterFork()
    {
        pthread_atfork(nullptr, nullptr, [] { RepairAfterFork(creationLock); });
    }
} creationLockAfterFork;
#endif

} // namespace

std::mutex& PluginCreationLock() { return creationLock; }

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
