// Instances created at the same time through the AAX creation callback and
// the VST3 factory, on several threads: none is built while another creation
// holds the process-wide lock, and every one is constructed completely.

#include "aax/AaxModule.h"
#include "aax/IPlugAAX.h"
#include "platform/aax/RecordingAaxHost.h"
#include "platform/framework/PluginFactoryHook.h"
#include "platform/vst3/wrapper/ModuleEntry.h"
#include "support/ScopedConfigHome.h"
#include "tests/support/Vst3HostDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace tavrel::aax;

namespace {

TEST(AaxCreation, InstancesOfBothFormatsAreBuiltWholeWhenCreatedTogether)
{
    ScopedConfigHome configHome;
    RecordingCollection collection;
    ASSERT_EQ(GetEffectDescriptions(&collection), AAX_SUCCESS);
    const AAX_CreateObjectProc create =
        collection.effects.at(0).second->procs.at(AAX_EProcPtrID::Create_EffectParameters);

    // Hosts fetch the VST3 factory on their main thread; instances are then
    // created from any thread.
    auto factory = tavrel::vst3::Ref<tavrel::vst3::IPluginFactory>::Adopt(GetPluginFactory());
    ASSERT_TRUE(factory);

    constexpr int kThreads = 4;
    constexpr int kPerThread = 3;
    std::atomic<int> built{0};
    std::atomic<int> whole{0};
    // Held here as a creation in progress would hold it: every thread's first
    // creation must wait for it, whichever format it comes through.
    std::unique_lock held(tavrel::framework::PluginCreationLock());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if ((t + i) % 2 == 0) {
                    std::unique_ptr<AAX_IEffectParameters> effect(static_cast<AAX_IEffectParameters*>(create()));
                    built.fetch_add(1);
                    std::uint32_t size = 0;
                    std::int32_t parameters = 0;
                    if (effect->ReportChunkSize(0x6F446A36, &size) == AAX_SUCCESS && size == 618 &&
                        effect->GetNumberOfParameters(&parameters) == AAX_SUCCESS && parameters == 15)
                        whole.fetch_add(1);
                } else {
                    using namespace tavrel::vst3;
                    void* obj = nullptr;
                    const tresult created =
                        factory->createInstance(PluginClassId().data(), IComponent::iid.data(), &obj);
                    built.fetch_add(1);
                    if (created != kResultOk)
                        continue;
                    auto component = Ref<IComponent>::Adopt(static_cast<IComponent*>(obj));
                    auto state = Ref<test::MemoryStream>::Adopt(new test::MemoryStream());
                    if (component->getState(state.get()) == kResultOk && state->bytes.size() == 622)
                        whole.fetch_add(1);
                }
            }
        });
    }
    // Far longer than a creation takes: without the lock they would be done.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(built.load(), 0) << "instances were built while the creation lock was held";
    held.unlock();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(whole.load(), kThreads * kPerThread);
}

} // namespace
