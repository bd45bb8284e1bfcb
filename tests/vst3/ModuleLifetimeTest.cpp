// The threads the module shares among its instances, against the ways hosts
// end a module: ModuleExit after the instances are gone, and an unload with
// neither terminate nor ModuleExit while an instance still exists. Either
// way no thread of ours may be left running once the module's code is gone.

#include "platform/vst3/abi/Vst3.h"
#include "tests/support/Vst3NewInstance.h"
#include "tools/host/Module.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

using namespace tavrel::vst3;

namespace {

int ThreadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The count before the module loads. ThreadSanitizer starts a thread of its
// own with the process's first thread: one thread made and joined first puts
// it among those counted here.
int ThreadCountBefore()
{
    std::thread([] {}).join();
    return ThreadCount();
}

// The module as a strict host loads it: RTLD_LOCAL, ModuleEntry, factory.
struct RawModule {
    RawModule()
    {
        path = tavrel::host::ResolveModulePath(TAVREL_VST3_BUNDLE_PATH);
        handle = dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW);
        if (handle == nullptr)
            return;
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
        if (entry == nullptr || exit == nullptr || getFactory == nullptr || !entry(handle))
            return;
        factory = getFactory();
    }

    // An initialised instance, with its component interface.
    IComponent* NewInstance() { return tavrel::vst3::test::NewFirstClassInstance(*factory); }

    void Unload()
    {
        factory->release();
        dlclose(handle);
    }

    bool StillMapped() const { return dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW | RTLD_NOLOAD) != nullptr; }

    std::string path;
    void* handle = nullptr;
    bool (*exit)() = nullptr;
    IPluginFactory* factory = nullptr;
};

} // namespace

// However many instances, the module adds two threads to the host's process;
// they end with the last instance, and ModuleExit after that has nothing left
// to stop.
TEST(ModuleLifetime, InstancesShareTwoThreadsThatEndWithTheLast)
{
    const int before = ThreadCountBefore();
    RawModule module;
    ASSERT_NE(module.factory, nullptr) << module.path;
    std::vector<IComponent*> instances;
    for (int i = 0; i < 16; ++i) {
        instances.push_back(module.NewInstance());
        ASSERT_NE(instances.back(), nullptr);
    }
    EXPECT_LE(ThreadCount(), before + 2);
    for (IComponent* c : instances) {
        c->terminate();
        c->release();
    }
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_TRUE(module.exit());
    module.Unload();
    EXPECT_FALSE(module.StillMapped());
    EXPECT_EQ(ThreadCount(), before);
}

// A host that unloads the module while an instance still lives (no terminate,
// no ModuleExit): unloading stops and joins the threads before the code goes,
// so nothing runs into unmapped code afterwards.
TEST(ModuleLifetime, UnloadWithoutExitWhileAnInstanceLivesStopsTheThreadsFirst)
{
    const int before = ThreadCountBefore();
    RawModule module;
    ASSERT_NE(module.factory, nullptr) << module.path;
    IComponent* leaked = module.NewInstance();
    ASSERT_NE(leaked, nullptr);
    EXPECT_GT(ThreadCount(), before);
    module.Unload();
    ASSERT_FALSE(module.StillMapped());
    EXPECT_EQ(ThreadCount(), before);
    // A thread left behind would crash the process within a tick or two.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(ThreadCount(), before);
}
