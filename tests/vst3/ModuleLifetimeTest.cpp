// The threads the module shares among its instances, against the ways hosts
// end a module: ModuleExit after the instances are gone, and an unload with
// neither terminate nor ModuleExit while an instance still exists. Either
// way no thread of ours may be left running once the module's code is gone.

#include "platform/vst3/abi/Vst3.h"
#include "support/ForkedChild.h"
#include "tests/support/Vst3NewInstance.h"
#include "tools/host/Module.h"
#include "tools/host/PluginInstance.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace tavrel::vst3;
using tavrel::test::kChildMayStartThreads;

namespace {

using tavrel::test::ThreadCount;
using tavrel::test::ThreadCountSettled;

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
    const int before = ThreadCountSettled();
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
    const int before = ThreadCountSettled();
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

namespace {

// An instance set up as a Linux host sets it up, with a block of stereo sine.
struct Playing {
    explicit Playing(const std::shared_ptr<tavrel::host::Module>& module)
        : instance(tavrel::host::PluginInstance::Create(module))
    {
        instance->Setup(tavrel::host::ProcessConfig{});
        instance->Activate();
        for (int i = 0; i < kFrames; ++i)
            left[i] = right[i] = static_cast<float>(0.5 * std::sin(0.05 * i));
    }
    // Whether a few blocks come out finite and not silent.
    bool ProcessSome()
    {
        float* in[] = {left, right};
        float* out[] = {outLeft, outRight};
        bool sound = false;
        for (int block = 0; block < 8; ++block) {
            if (instance->Process(in, out, kFrames) != kResultOk)
                return false;
            for (int i = 0; i < kFrames; ++i) {
                if (!std::isfinite(outLeft[i]) || !std::isfinite(outRight[i]))
                    return false;
                sound = sound || outLeft[i] != 0.0f;
            }
        }
        return sound;
    }
    static constexpr int kFrames = 256;
    std::unique_ptr<tavrel::host::PluginInstance> instance;
    float left[kFrames], right[kFrames], outLeft[kFrames], outRight[kFrames];
};

} // namespace

// A host that forks with three instances alive while one of them processes (a
// scripted host's worker processes): the child processes an inherited and a
// new instance, destroys them and ends, by exit or by the module's exit and
// then _exit, promptly and cleanly, never joining the parent's threads. The
// parent goes on processing, its thread count unchanged.
TEST(ModuleLifetime, AForkedChildWorksWithItsInstancesAndEndsWhileTheParentGoesOn)
{
    const int before = ThreadCountSettled();
    {
        auto module = tavrel::host::Module::Load(TAVREL_VST3_BUNDLE_PATH);
        std::vector<std::unique_ptr<Playing>> instances;
        for (int i = 0; i < 3; ++i)
            instances.push_back(std::make_unique<Playing>(module));
        std::atomic<bool> playing{true};
        std::atomic<bool> audioOk{true};
        std::atomic<int> audioRounds{0};
        std::thread audio([&] {
            while (playing.load()) {
                if (!instances[0]->ProcessSome())
                    audioOk.store(false);
                audioRounds.fetch_add(1);
            }
        });
        while (audioRounds.load() < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int parentThreads = ThreadCount();

        for (bool moduleExit : {false, true}) {
            SCOPED_TRACE(moduleExit ? "ModuleExit, then _exit" : "exit");
            const auto outcome = tavrel::test::RunForked(
                [&] {
                    auto fresh = kChildMayStartThreads ? std::make_unique<Playing>(module) : nullptr;
                    // The inherited instance that was processing in the parent.
                    if (!instances[0]->ProcessSome() || (fresh && !fresh->ProcessSome()))
                        _exit(10);
                    fresh.reset();
                    instances[0].reset();
                    if (moduleExit) {
                        auto exit = reinterpret_cast<bool (*)()>(module->Symbol("ModuleExit"));
                        _exit(exit != nullptr && exit() ? 0 : 11);
                    }
                    std::exit(0);
                },
                std::chrono::milliseconds(5000));
            EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
            const int rounds = audioRounds.load();
            while (audioRounds.load() < rounds + 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(audioOk.load());
            EXPECT_EQ(ThreadCount(), parentThreads);
        }
        playing.store(false);
        audio.join();
        EXPECT_TRUE(instances[1]->ProcessSome());
    }
    EXPECT_EQ(ThreadCount(), before);
}

// A host that forks while other threads create and destroy instances: a fork
// may copy a thread halfway through a creation or a destruction, with the
// creation lock or a service's lock taken. Every child still creates an
// instance of its own, processes with it and exits.
TEST(ModuleLifetime, ForkedChildrenCreateInstancesWhileOtherThreadsCreateAndDestroyThem)
{
    if (!kChildMayStartThreads)
        GTEST_SKIP() << "an instance starts threads, which a child may not here";
    auto module = tavrel::host::Module::Load(TAVREL_VST3_BUNDLE_PATH);
    std::atomic<bool> churning{true};
    std::atomic<int> made{0};
    std::vector<std::thread> churn;
    for (int t = 0; t < 3; ++t)
        churn.emplace_back([&] {
            while (churning.load()) {
                Playing p(module);
                made.fetch_add(1);
            }
        });
    while (made.load() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    int failed = 0;
    for (int i = 0; i < 40 && failed < 3; ++i) {
        const auto outcome = tavrel::test::RunForked(
            [&] {
                Playing own(module);
                if (!own.ProcessSome())
                    _exit(10);
                std::exit(0);
            },
            std::chrono::milliseconds(3000));
        if (!outcome.ExitedWith(0)) {
            ++failed;
            ADD_FAILURE() << "child " << i << ": " << outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
    }
    churning.store(false);
    for (auto& t : churn)
        t.join();
}
