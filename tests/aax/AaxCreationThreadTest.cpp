// Instances created at the same time through the AAX creation callback and
// the VST3 factory, on several threads: every one is constructed completely.

#include "aax/AaxModule.h"
#include "aax/IPlugAAX.h"
#include "platform/aax/RecordingAaxHost.h"
#include "platform/vst3/wrapper/ModuleEntry.h"
#include "support/ScopedConfigHome.h"
#include "tests/support/Vst3HostDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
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
    const AAX_CreateObjectProc create = collection.effects.at(0).second->procs.at(AAX_EProcPtrID::Create_EffectParameters);

    // Hosts fetch the VST3 factory on their main thread; instances are then
    // created from any thread.
    auto factory = tavrel::vst3::Ref<tavrel::vst3::IPluginFactory>::Adopt(GetPluginFactory());
    ASSERT_TRUE(factory);

    constexpr int kThreads = 4;
    constexpr int kPerThread = 3;
    std::atomic<int> whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if ((t + i) % 2 == 0) {
                    std::unique_ptr<AAX_IEffectParameters> effect(static_cast<AAX_IEffectParameters*>(create()));
                    std::uint32_t size = 0;
                    std::int32_t parameters = 0;
                    if (effect->ReportChunkSize(0x6F446A36, &size) == AAX_SUCCESS && size == 618 &&
                        effect->GetNumberOfParameters(&parameters) == AAX_SUCCESS && parameters == 15)
                        whole.fetch_add(1);
                } else {
                    using namespace tavrel::vst3;
                    void* obj = nullptr;
                    if (factory->createInstance(PluginClassId().data(), IComponent::iid.data(), &obj) != kResultOk)
                        continue;
                    auto component = Ref<IComponent>::Adopt(static_cast<IComponent*>(obj));
                    auto state = Ref<test::MemoryStream>::Adopt(new test::MemoryStream());
                    if (component->getState(state.get()) == kResultOk && state->bytes.size() == 622)
                        whole.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(whole.load(), kThreads * kPerThread);
}

} // namespace
