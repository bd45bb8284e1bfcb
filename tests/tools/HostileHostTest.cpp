// The real bundle driven by a careless or hostile host: calls out of order,
// blocks that do not match what was announced, absurd sample rates, non-finite
// samples and states restored while audio runs. Whatever arrives, the plug-in
// answers without crashing, writes only finite audio into buffers it was given,
// and recovers its normal output once the bad input has passed.

#include "tools/host/HostError.h"
#include "tools/host/PluginInstance.h"
#include "tests/support/Vst3HostDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::host {
namespace {

using namespace vst3;

std::shared_ptr<Module> Bundle()
{
    static std::shared_ptr<Module> module = Module::Load(TAVREL_VST3_BUNDLE_PATH);
    return module;
}

std::unique_ptr<PluginInstance> Running(double rate = 48000, int maxBlock = 512, std::vector<std::string> params = {})
{
    auto p = PluginInstance::Create(Bundle());
    ProcessConfig config;
    config.sampleRate = rate;
    config.maxBlock = maxBlock;
    p->Setup(config);
    p->Activate();
    for (const auto& s : params)
        p->SetParameterByText(s);
    return p;
}

// Stereo 32-bit buffers of a fixed length with the pointer arrays a host hands over.
struct Stereo {
    explicit Stereo(int frames) : l(static_cast<std::size_t>(frames)), r(l), ol(l), orr(l) {}
    float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    std::vector<float> l, r, ol, orr;
    float** In() { return in[0] = l.data(), in[1] = r.data(), in; }
    float** Out() { return out[0] = ol.data(), out[1] = orr.data(), out; }
    bool OutputFinite() const
    {
        for (std::size_t i = 0; i < ol.size(); ++i)
            if (!std::isfinite(ol[i]) || !std::isfinite(orr[i]))
                return false;
        return true;
    }
};

void Sine(Stereo& b, double start, double rate, double amplitude = 0.5)
{
    for (std::size_t i = 0; i < b.l.size(); ++i) {
        const double t = (start + static_cast<double>(i)) / rate;
        b.l[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 997.0 * t));
        b.r[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 441.0 * t));
    }
}

// After any abuse the instance still processes a normal block into finite audio.
void ExpectStillWorks(PluginInstance& p, const char* label)
{
    Stereo b(p.Config().maxBlock);
    for (int k = 0; k < 4; ++k) {
        Sine(b, k * p.Config().maxBlock, p.Config().sampleRate);
        ASSERT_EQ(p.Process(b.In(), b.Out(), p.Config().maxBlock), kResultOk) << label;
        ASSERT_TRUE(b.OutputFinite()) << label;
    }
}

TEST(HostileHost, ProcessAndSetupBeforeInitialiseAreHarmless)
{
    auto module = Bundle();
    const ClassEntry& cls = module->Classes().front();
    void* obj = nullptr;
    ASSERT_EQ(module->Factory()->createInstance(cls.cid.data(), IComponent::iid.data(), &obj), kResultOk);
    auto component = Ref<IComponent>::Adopt(static_cast<IComponent*>(obj));
    auto processor = QueryInterface<IAudioProcessor>(component.get());
    ASSERT_TRUE(processor);

    Stereo b(64);
    Sine(b, 0, 48000);
    AudioBusBuffers in{2, 0, {}}, out{2, 0, {}};
    in.channelBuffers32 = b.In();
    out.channelBuffers32 = b.Out();
    ProcessData data = vst3::test::OneBusBlock(in, out, 64);
    ProcessSetup setup{kRealtime, kSample32, 64, 48000};
    processor->setupProcessing(&setup);
    processor->setProcessing(true);
    if (processor->process(&data) == kResultOk) {
        EXPECT_TRUE(b.OutputFinite());
    }
    component->setActive(false);
    // Initialised afterwards, it behaves as if nothing had happened.
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
}

TEST(HostileHost, BlocksThatDoNotMatchTheSetupAreContained)
{
    constexpr int kMax = 64, kBig = 4096;
    struct Case {
        const char* label;
        int frames;
        int inChannels, outChannels;
        int numInputs, numOutputs;
        bool nullArrays, nullLeft;
    } cases[] = {
        {"more frames than announced", kBig, 2, 2, 1, 1, false, false},
        {"negative frame count", -5, 2, 2, 1, 1, false, false},
        {"null channel arrays", kMax, 2, 2, 1, 1, true, false},
        {"one null channel pointer", kMax, 2, 2, 1, 1, false, true},
        {"mono input into stereo output", kMax, 1, 2, 1, 1, false, false},
        {"stereo input into mono output", kMax, 2, 1, 1, 1, false, false},
        {"no input bus", kMax, 2, 2, 0, 1, false, false},
        {"no output bus", kMax, 2, 2, 1, 0, false, false},
        {"more channels than the bus has", kMax, 6, 6, 1, 1, false, false},
    };
    auto p = Running(48000, kMax);
    for (const Case& c : cases) {
        // Every buffer is long enough for what the call claims, so a fault
        // shows as a crash or a sanitizer report rather than the host's own overrun.
        const int frames = std::max(c.frames, 0);
        std::vector<std::vector<float>> inBufs(8, std::vector<float>(static_cast<std::size_t>(frames), 0.25f));
        std::vector<std::vector<float>> outBufs(8, std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
        std::vector<float*> inPtrs, outPtrs;
        for (int ch = 0; ch < 8; ++ch) {
            inPtrs.push_back(inBufs[static_cast<std::size_t>(ch)].data());
            outPtrs.push_back(outBufs[static_cast<std::size_t>(ch)].data());
        }
        if (c.nullLeft)
            inPtrs[0] = outPtrs[0] = nullptr;
        AudioBusBuffers in{c.inChannels, 0, {}}, out{c.outChannels, 0, {}};
        in.channelBuffers32 = c.nullArrays ? nullptr : inPtrs.data();
        out.channelBuffers32 = c.nullArrays ? nullptr : outPtrs.data();
        ProcessData data{};
        data.symbolicSampleSize = kSample32;
        data.numSamples = c.frames;
        data.numInputs = c.numInputs;
        data.numOutputs = c.numOutputs;
        data.inputs = c.numInputs > 0 ? &in : nullptr;
        data.outputs = c.numOutputs > 0 ? &out : nullptr;
        const tresult r = p->ProcessRaw(data);
        if (r == kResultOk) {
            for (int ch = 0; ch < std::min(c.outChannels, 8); ++ch)
                for (float v : outBufs[static_cast<std::size_t>(ch)]) {
                    ASSERT_TRUE(std::isfinite(v)) << c.label;
                }
        }
        ExpectStillWorks(*p, c.label);
    }
}

// Rates that libebur128 refuses or mishandles, alone and multiplied by every
// oversampling factor of both stages.
// The limiter reads true peaks with its own detector at every rate, and the
// meters leave rates libebur128 cannot handle unmeasured.
TEST(HostileHost, AbsurdSampleRatesWithEveryOversamplingFactor)
{
    const char* factors[] = {"None", "2x", "4x", "8x", "16x"};
    for (double rate : {1.0, 16.0, 17.0, 8000.0, 3000000.0}) {
        for (const char* clipper : factors) {
            for (const char* limiter : factors) {
                const std::string label = std::to_string(rate) + " Hz, clipper " + clipper + ", limiter " + limiter;
                auto p = Running(rate, 64,
                                 {std::string("Clipper oversampling=") + clipper,
                                  std::string("Limiter oversampling=") + limiter, "Clipper Gain=12"});
                ExpectStillWorks(*p, label.c_str());
            }
        }
    }
}

// A burst of NaN, infinities and 1e30 in the middle of a sine: after
// kRecoveryFrames the output is the clean render's again, for every clip curve
// and limiter algorithm.
TEST(HostileHost, NonFiniteBurstIsForgottenWithinASecond)
{
    constexpr double kRate = 48000;
    constexpr int kBlock = 480, kBlocks = 200; // 2 s
    constexpr int kBurstBlock = 40;            // at 0.4 s
    constexpr int kRecoveryFrames = 48000;     // 1 s: ten times the default 100 ms release
    const float kBurst[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    const char* clippers[] = {"Hard", "Soft A", "Soft B", "Soft C", "Tape"};
    const char* limiters[] = {"Simple", "Borvik", "Borvik Rv2", "Transparent", "Analog"};
    for (const char* clipper : clippers) {
        for (const char* limiter : limiters) {
            const std::string label = std::string(clipper) + " into " + limiter;
            auto render = [&](bool burst) {
                auto p = Running(kRate, kBlock,
                                 {std::string("Clipper Type=") + clipper, std::string("Limiter Type=") + limiter,
                                  "Clipper Gain=6", "Limiter Gain=6"});
                std::vector<float> out;
                Stereo b(kBlock);
                for (int k = 0; k < kBlocks; ++k) {
                    Sine(b, k * kBlock, kRate, 0.7);
                    if (burst && k == kBurstBlock)
                        for (int i = 0; i < 40; ++i)
                            b.l[static_cast<std::size_t>(100 + i)] = b.r[static_cast<std::size_t>(200 + i)] =
                                kBurst[i % 5];
                    EXPECT_EQ(p->Process(b.In(), b.Out(), kBlock), kResultOk);
                    out.insert(out.end(), b.ol.begin(), b.ol.end());
                    out.insert(out.end(), b.orr.begin(), b.orr.end());
                }
                return out;
            };
            const auto clean = render(false), hit = render(true);
            std::size_t from = static_cast<std::size_t>((kBurstBlock + 1) * 2 * kBlock + 2 * kRecoveryFrames);
            double worst = 0;
            for (std::size_t i = from; i < clean.size(); ++i)
                worst = std::max(worst,
                                 std::isfinite(hit[i]) ? std::fabs(static_cast<double>(hit[i]) - clean[i]) : HUGE_VAL);
            EXPECT_LT(worst, 1e-4) << label << ": still off the clean render one second after the burst";
        }
    }
}

// With the clipper off, one absurd but finite sample reaches the limiter
// stage; it must leave no more trace than a silent sample in its place: from
// the block after it on, the output is that of a twin that got silence there,
// for every limiter algorithm, with and without the limiter's oversampling.
TEST(HostileHost, AbsurdFiniteSampleSpoilsOnlyItsBlock)
{
    constexpr double kRate = 48000;
    constexpr int kBlock = 480, kBlocks = 20, kSpikeBlock = 8;
    const char* limiters[] = {"Simple", "Borvik", "Borvik Rv2", "Transparent", "Analog"};
    for (const char* oversampling : {"None", "4x"}) {
        for (const char* limiter : limiters) {
            auto render = [&](float spike) {
                auto p = Running(kRate, kBlock,
                                 {"Clipper enabled=Off", std::string("Limiter Type=") + limiter,
                                  std::string("Limiter oversampling=") + oversampling, "Limiter Gain=6"});
                std::vector<float> out;
                Stereo b(kBlock);
                for (int k = 0; k < kBlocks; ++k) {
                    Sine(b, k * kBlock, kRate, 0.7);
                    if (k == kSpikeBlock)
                        b.l[300] = spike;
                    EXPECT_EQ(p->Process(b.In(), b.Out(), kBlock), kResultOk);
                    if (k > kSpikeBlock) {
                        out.insert(out.end(), b.ol.begin(), b.ol.end());
                        out.insert(out.end(), b.orr.begin(), b.orr.end());
                    }
                }
                return out;
            };
            const auto silent = render(0.0f);
            for (const float spike : {1e30f, -1e13f}) {
                const auto hit = render(spike);
                double worst = 0;
                for (std::size_t i = 0; i < silent.size(); ++i)
                    worst = std::max(worst, std::fabs(static_cast<double>(hit[i]) - silent[i]));
                EXPECT_EQ(worst, 0.0) << limiter << ", oversampling " << oversampling << ", spike " << spike;
            }
        }
    }
}

// The main thread restores states while the audio thread processes: every
// restore is accepted, and the last one wins in both the state and the sound.
TEST(HostileHost, StateRestoresWhileProcessingLastOneWins)
{
    auto p = Running(48000, 256, {"Limiter Gain=12"});
    auto withCeiling = [](const char* ceiling) {
        auto q = Running(48000, 256, {"Limiter Gain=12", std::string("Limiter ceiling=") + ceiling});
        q->Flush();
        return q->SaveComponentState();
    };
    const auto loud = withCeiling("-1"), quiet = withCeiling("-6");

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread audio([&] {
        Stereo b(256);
        for (int k = 0; !stop.load(); ++k) {
            Sine(b, k * 256, 48000, 0.9);
            if (p->Process(b.In(), b.Out(), 256) != kResultOk || !b.OutputFinite())
                failures.fetch_add(1);
        }
    });
    int rejected = 0;
    for (int i = 0; i < 200; ++i) {
        auto stream = Ref<MemoryStream>::Adopt(new MemoryStream(i % 2 == 0 ? loud : quiet));
        if (p->Component()->setState(stream.get()) != kResultOk)
            ++rejected;
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(rejected, 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(p->SaveComponentState(), quiet);

    // Settled, the output peaks at the last state's ceiling of -6 dB.
    Stereo b(256);
    double peak = 0;
    for (int k = 0; k < 400; ++k) {
        Sine(b, k * 256, 48000, 0.9);
        ASSERT_EQ(p->Process(b.In(), b.Out(), 256), kResultOk);
        if (k >= 300)
            for (std::size_t i = 0; i < b.ol.size(); ++i)
                peak =
                    std::max({peak, std::fabs(static_cast<double>(b.ol[i])), std::fabs(static_cast<double>(b.orr[i]))});
    }
    EXPECT_NEAR(20 * std::log10(peak), -6.0, 0.5);
}

// A damaged or hostile project may hold a state of any size; one far beyond
// what the plug-in writes is refused quickly and changes nothing.
TEST(HostileHost, OversizedStateIsRefusedAndChangesNothing)
{
    auto p = Running();
    const auto before = p->SaveComponentState();
    std::string text = "{\"params\":[{\"name\":\"Limiter ceiling\",\"value\":-6.0}],\"pad\":\"";
    text.append(2u << 20, 'x');
    text += "\"}";
    std::vector<uint8> stream(4);
    // One allocation: growing step by step trips GCC 12's false -Warray-bounds.
    stream.reserve(4 + text.size() + 4);
    const auto count = static_cast<int32>(text.size());
    std::memcpy(stream.data(), &count, 4);
    stream.insert(stream.end(), text.begin(), text.end());
    stream.insert(stream.end(), 4, 0); // bypass word
    EXPECT_EQ(p->LoadComponentState(stream), kResultFalse);
    EXPECT_EQ(p->SaveComponentState(), before);
}

} // namespace
} // namespace tavrel::host
