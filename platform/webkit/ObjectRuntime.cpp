/*
 * Keeps one process-wide table of class descriptions keyed by name, guarded by a single mutex so
 * registration and lookup may run from any thread; entries live until the process ends.
 */
#include "platform/webkit/ObjectRuntime.h"

#include <map>
#include <memory>
#include <mutex>

namespace tavrel::webkit {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<ClassInfo>> classes;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

const ClassInfo& RegisterClass(ClassInfo info)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // try_emplace leaves an existing entry untouched, so a duplicate name gets back the first copy
    // and its own info is dropped.
    auto [it, inserted] = registry.classes.try_emplace(info.name);
    if (inserted)
        it->second = std::make_unique<ClassInfo>(std::move(info));
    return *it->second;
}

const ClassInfo* LookUpClass(const std::string& name)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.classes.find(name);
    return it == registry.classes.end() ? nullptr : it->second.get();
}

} // namespace tavrel::webkit
