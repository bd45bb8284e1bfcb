#include "platform/framework/WebView.h"
#include "platform/vst3/wrapper/ModuleEntry.h"
#include "platform/vst3/wrapper/Vst3Plugin.h"
#include "plugin/TavrelBorvikRv3.h"
#include "tests/support/Vst3HostDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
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

// An open page: records the scripts the idle thread sends while the test reads.
class RecordingPage final : public framework::IWebView {
public:
    void LoadHTML(const char*) override {}
    void EvaluateJavaScript(const char* script) override
    {
        std::lock_guard lock(mutex);
        scripts.emplace_back(script);
    }
    void SetWebViewBounds(float, float, float, float, float) override {}
    // The values sent for parameter `index` since the last call.
    std::vector<double> TakeValues(int index)
    {
        std::lock_guard lock(mutex);
        std::vector<double> values;
        for (const std::string& s : scripts) {
            int i = -1;
            double v = 0;
            if (std::sscanf(s.c_str(), "SPVFD(%d, %lf)", &i, &v) == 2 && i == index)
                values.push_back(v);
        }
        scripts.clear();
        return values;
    }

private:
    std::mutex mutex;
    std::vector<std::string> scripts;
};

// The host automates "Limiter Release" while "Auto release" is on: the idle
// thread writes the automatic value back at its next tick, the host hears of
// it from the next process call (never through the handler, which takes calls
// on its UI thread only) and so does an open page. Without a page the idle
// thread does not tick on its own: the automation itself must wake it. The
// blocks are silent, so the followers never move and cannot wake it instead.
TEST(Vst3WrapperThreads, AutomatedReleaseIsWrittenBackAtTheNextTickWithThePageOpenOrClosed)
{
    using namespace std::chrono_literals;
    constexpr int kRelease = ToIndex(ParamId::LimiterRelease);
    constexpr double kAutomatic = 249.0 / 499.0; // 250 ms: the middle of a range no signal has widened
    for (const bool pageOpen : {false, true}) {
        SCOPED_TRACE(pageOpen ? "page open" : "page closed");
        RecordingPage page; // outlives the instance, whatever fails
        auto factory = Ref<IPluginFactory>::Adopt(GetPluginFactory());
        void* obj = nullptr;
        ASSERT_EQ(factory->createInstance(PluginClassId().data(), IComponent::iid.data(), &obj), kResultOk);
        auto component = Ref<IComponent>::Adopt(static_cast<IComponent*>(obj));
        auto* wrapper = static_cast<Vst3Plugin*>(static_cast<ComponentFacet*>(component.get()));
        ASSERT_EQ(component->initialize(nullptr), kResultOk); // this is the host's UI thread
        auto processor = QueryInterface<IAudioProcessor>(component.get());
        auto controller = QueryInterface<IEditController>(component.get());
        auto handler = Ref<test::Handler>::Adopt(new test::Handler());
        controller->setComponentHandler(handler.get());
        SpeakerArrangement stereo = SpeakerArr::kStereo;
        ASSERT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, 256, 48000};
        ASSERT_EQ(processor->setupProcessing(&setup), kResultOk);
        component->setActive(true);
        processor->setProcessing(true);
        if (pageOpen)
            wrapper->Plugin().AttachWebView(&page);

        std::vector<float> l(256), r(256);
        float* ch[2] = {l.data(), r.data()};
        // One silent block with the host's changes; what it tells the host of
        // the release, or -1.
        auto block = [&](test::ParamChanges* in) {
            auto out = Ref<test::ParamChanges>::Adopt(new test::ParamChanges());
            AudioBusBuffers inBus{}, outBus{};
            inBus.numChannels = outBus.numChannels = 2;
            inBus.channelBuffers32 = outBus.channelBuffers32 = ch;
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            ProcessData data = test::OneBusBlock(inBus, outBus, 256);
            data.inputParameterChanges = in;
            data.outputParameterChanges = out.get();
            EXPECT_EQ(processor->process(&data), kResultOk);
            return out->Last(kRelease);
        };
        // Blocks at about the host's pace from the one carrying `in` on, until
        // one tells the host of the release; ticks come every 50 ms, and a
        // slow machine gets far more than one.
        auto untilToldOfRelease = [&](test::ParamChanges* in) {
            double told = block(in);
            for (auto deadline = std::chrono::steady_clock::now() + 3s;
                 told < 0 && std::chrono::steady_clock::now() < deadline;) {
                std::this_thread::sleep_for(5ms);
                told = block(nullptr);
            }
            return told;
        };

        auto on = Ref<test::ParamChanges>::Adopt(new test::ParamChanges());
        on->Add(ToIndex(ParamId::AutoRelease), 0, 1.0);
        EXPECT_DOUBLE_EQ(untilToldOfRelease(on.get()), kAutomatic);
        page.TakeValues(kRelease);

        for (const double automated : {0.1, 0.9}) {
            SCOPED_TRACE(automated);
            auto move = Ref<test::ParamChanges>::Adopt(new test::ParamChanges());
            move->Add(kRelease, 0, automated);
            EXPECT_DOUBLE_EQ(untilToldOfRelease(move.get()), kAutomatic);
            EXPECT_EQ(wrapper->Plugin().GetParam(kRelease)->Value(), 250.0);
            EXPECT_DOUBLE_EQ(controller->getParamNormalized(kRelease), kAutomatic);
            // Told once: the ticks after it find the value in place.
            for (int i = 0; i < 30; ++i) {
                std::this_thread::sleep_for(5ms);
                EXPECT_LT(block(nullptr), 0.0) << "block " << i;
            }
            const std::vector<double> shown = page.TakeValues(kRelease);
            if (pageOpen) {
                ASSERT_EQ(shown.size(), 1u);
                EXPECT_NEAR(shown[0], kAutomatic, 1e-6); // printed with six decimals
            } else {
                EXPECT_TRUE(shown.empty());
            }
        }
        // The handler hears of the latency, on this thread; of no edit.
        for (const auto& call : handler->Calls()) {
            EXPECT_EQ(call.what, "restart");
            EXPECT_EQ(call.thread, std::this_thread::get_id());
        }

        wrapper->Plugin().AttachWebView(nullptr);
        processor->setProcessing(false);
        component->setActive(false);
        controller->setComponentHandler(nullptr);
        component->terminate();
    }
}

} // namespace
} // namespace tavrel::vst3
