#include "platform/vst3/wrapper/ModuleEntry.h"
#include "platform/vst3/wrapper/Vst3Plugin.h"
#include "plugin/TavrelBorvikRv3.h"
#include "tests/support/Vst3HostDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavrel::vst3 {
namespace {

// Hosts create instances from several threads at once (scans, session load).
TEST(Vst3ModuleEntryThreads, ConcurrentCreationGivesCompleteInstances)
{
    constexpr int kThreads = 6;
    constexpr int kEach = 3;
    auto factory = Ref<IPluginFactory>::Adopt(GetPluginFactory());
    std::atomic<bool> go{false};
    std::vector<std::vector<Ref<IComponent>>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                void* obj = nullptr;
                if (factory->createInstance(PluginClassId().data(), IComponent::iid.data(), &obj) == kResultOk)
                    made[t].push_back(Ref<IComponent>::Adopt(static_cast<IComponent*>(obj)));
            }
        });
    }
    go.store(true);
    for (auto& th : threads)
        th.join();

    for (auto& list : made) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach));
        for (auto& component : list) {
            ASSERT_EQ(component->initialize(nullptr), kResultOk);
            auto controller = QueryInterface<IEditController>(component.get());
            ASSERT_TRUE(controller);
            EXPECT_EQ(controller->getParameterCount(), kNumParams + 1);
            EXPECT_DOUBLE_EQ(controller->getParamNormalized(ToIndex(ParamId::LimiterType)), 0.75);
            EXPECT_DOUBLE_EQ(controller->getParamNormalized(ToIndex(ParamId::ClipperGain)), 0.2);
            component->terminate();
        }
    }
}

// The plug-in's own edits from a non-main thread race with process calls on
// the audio thread; the mailbox between them must be free of data races.
TEST(Vst3WrapperThreads, QueuedEditsAndProcessCallsRunConcurrently)
{
    auto factory = Ref<IPluginFactory>::Adopt(GetPluginFactory());
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(PluginClassId().data(), IComponent::iid.data(), &obj), kResultOk);
    auto component = Ref<IComponent>::Adopt(static_cast<IComponent*>(obj));
    auto* wrapper = static_cast<Vst3Plugin*>(static_cast<ComponentFacet*>(component.get()));
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    auto processor = QueryInterface<IAudioProcessor>(component.get());
    ProcessSetup setup{kRealtime, kSample32, 128, 48000};
    ASSERT_EQ(processor->setupProcessing(&setup), kResultOk);
    component->setActive(true);
    processor->setProcessing(true);

    std::atomic<bool> stop{false};
    std::atomic<int> edits{0};
    std::thread editor([&] {
        for (int i = 0; !stop.load(); ++i) {
            wrapper->Plugin().InformHostOfParamChange(ToIndex(ParamId::LimiterRelease), (i % 100) / 100.0);
            edits.fetch_add(1);
        }
    });
    std::vector<float> l(128), r(128);
    float* ch[2] = {l.data(), r.data()};
    double last = -1;
    auto processBlock = [&] {
        auto out = Ref<test::ParamChanges>::Adopt(new test::ParamChanges());
        AudioBusBuffers in{}, outBus{};
        in.numChannels = outBus.numChannels = 2;
        in.channelBuffers32 = ch;
        outBus.channelBuffers32 = ch;
        ProcessData data = test::OneBusBlock(in, outBus, 128);
        data.outputParameterChanges = out.get();
        ASSERT_EQ(processor->process(&data), kResultOk);
        if (double v = out->Last(ToIndex(ParamId::LimiterRelease)); v >= 0)
            last = v;
    };
    // At least 2000 blocks, and on until the editor thread has made a good
    // number of edits meanwhile: the blocks may well outrun its start.
    constexpr int kMostBlocks = 2'000'000;
    for (int block = 0; block < kMostBlocks && (block < 2000 || edits.load() < 1000); ++block)
        processBlock();
    stop.store(true);
    editor.join();
    processBlock(); // the edits queued last
    EXPECT_GE(edits.load(), 1000);
    EXPECT_GE(last, 0.0);
    EXPECT_LT(last, 1.0);
    processor->setProcessing(false);
    component->setActive(false);
    component->terminate();
}

} // namespace
} // namespace tavrel::vst3
