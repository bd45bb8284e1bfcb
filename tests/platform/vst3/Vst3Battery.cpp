// A validator battery in the spirit of the established VST3 validators, run
// through a real module by the offline host's library. The module comes from
// TAVREL_VST3_MODULE or the path compiled into each battery executable.

#include "support/AllocationCounter.h"
#include "tests/support/Vst3HostDoubles.h"
#include "tools/host/HostError.h"
#include "tools/host/PluginInstance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

// Gives the module path compiled into the battery executable; ModulePath falls back to it when
// TAVREL_VST3_MODULE is unset or empty.
const char* TavrelBatteryDefaultModule();

namespace tavrel::host {
namespace {

using namespace vst3;

std::string ModulePath()
{
    const char* env = std::getenv("TAVREL_VST3_MODULE");
    // An empty TAVREL_VST3_MODULE counts as unset, so exporting it as "" still selects the
    // compiled-in path.
    return env != nullptr && *env != '\0' ? env : TavrelBatteryDefaultModule();
}

using Channels = std::vector<std::vector<double>>;

// Builds channels × frames of uniform noise in [-amplitude, amplitude). A given seed always yields
// the same signal within one build, so tests that compare two runs can give both the identical
// input.
Channels Noise(int channels, int frames, unsigned seed, double amplitude = 0.25)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    // All channels draw from one generator, so channel 1 continues the sequence after channel 0
    // rather than repeating it.
    Channels c(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(frames)));
    for (auto& ch : c)
        for (double& v : ch)
            v = d(rng);
    return c;
}

// Why a sample is bad, or null when it is fine.
const char* BadSample(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return "infinity";
    // 1.17549435e-38 is the smallest normal float, and any nonzero value below it is reported. In
    // 64-bit runs, a tiny but normal double such as 1e-300 therefore fails too.
    if (v != 0.0 && std::fabs(v) < 1.17549435e-38)
        return "subnormal";
    return nullptr;
}

::testing::AssertionResult AllClean(const Channels& out)
{
    // Stops at the first bad sample and names where it is; a NaN in channel 1 at frame 40 reports
    // "NaN at channel 1 frame 40".
    for (std::size_t c = 0; c < out.size(); ++c)
        for (std::size_t i = 0; i < out[c].size(); ++i)
            if (const char* why = BadSample(out[c][i]))
                return ::testing::AssertionFailure() << why << " at channel " << c << " frame " << i;
    return ::testing::AssertionSuccess();
}

// Feeds `in` through the plug-in in blocks whose sizes come from nextBlock;
// beforeBlock(offsetInSignal, blockSize) may queue parameter changes.
class Runner {
public:
    // All per-channel scratch buffers are sized to maxBlock here, in both precisions, so Block
    // never grows them. The channel count is captured once, so a Runner only fits the
    // configuration in force when it was built; the tests build a new one after each Setup.
    Runner(PluginInstance& p, int maxBlock) : plugin(p), channels(p.Config().channels)
    {
        for (int c = 0; c < channels; ++c) {
            in64.emplace_back(static_cast<std::size_t>(maxBlock));
            out64.emplace_back(static_cast<std::size_t>(maxBlock));
            in32.emplace_back(static_cast<std::size_t>(maxBlock));
            out32.emplace_back(static_cast<std::size_t>(maxBlock));
        }
        for (int c = 0; c < channels; ++c) {
            // Process takes arrays of channel pointers, so each scratch buffer's data pointer is
            // gathered into the matching array.
            in64p.push_back(in64[static_cast<std::size_t>(c)].data());
            out64p.push_back(out64[static_cast<std::size_t>(c)].data());
            in32p.push_back(in32[static_cast<std::size_t>(c)].data());
            out32p.push_back(out32[static_cast<std::size_t>(c)].data());
        }
    }

    // Processes one block of `frames` from in[.][at...] into out; no allocation.
    tresult Block(const Channels& in, Channels& out, std::size_t at, int frames)
    {
        // Both input precisions are filled on every call, but only the set matching use64 is
        // passed to Process. On the 32-bit path the input is rounded to float, so outputs read
        // back into doubles carry only float precision.
        const bool use64 = plugin.Config().use64;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i) {
                // Requires at + frames ≤ in[c].size() and frames ≤ the maxBlock given at
                // construction. Run guarantees the first by clamping; the block sizes a caller
                // supplies must keep the second.
                const double v = in[static_cast<std::size_t>(c)][at + static_cast<std::size_t>(i)];
                in64[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = v;
                in32[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = static_cast<float>(v);
            }
        // The plug-in's result is returned unchanged, and the output is copied back even when it
        // is not kResultOk.
        const tresult r = use64 ? plugin.Process(in64p.data(), out64p.data(), frames)
                                : plugin.Process(in32p.data(), out32p.data(), frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                out[static_cast<std::size_t>(c)][at + static_cast<std::size_t>(i)] =
                    use64 ? out64[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)]
                          : out32[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
        return r;
    }

    template <class NextBlock, class BeforeBlock>
    Channels Run(const Channels& in, NextBlock nextBlock, BeforeBlock beforeBlock)
    {
        // out has the same shape as in. Lengths come from in[0], so all channels must be equally
        // long and in needs at least one channel.
        Channels out(in.size(), std::vector<double>(in[0].size()));
        std::size_t at = 0;
        while (at < in[0].size()) {
            const int n =
                static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(nextBlock()), in[0].size() - at));
            // beforeBlock runs before Block, so anything it queues goes out with this very block.
            beforeBlock(at, n);
            const tresult r = Block(in, out, at, n);
            // EXPECT rather than ASSERT: a failing block is reported and the rest of the signal is
            // still processed.
            EXPECT_EQ(r, kResultOk) << "process at frame " << at << " with " << n << " frames";
            at += static_cast<std::size_t>(n);
        }
        return out;
    }

    // Fixed block size with no parameter changes.
    Channels Run(const Channels& in, int block)
    {
        return Run(
            in, [block] { return block; }, [](std::size_t, int) {});
    }

private:
    // Held by reference, so the PluginInstance must outlive the Runner.
    PluginInstance& plugin;
    int channels;
    std::vector<std::vector<double>> in64, out64;
    std::vector<std::vector<float>> in32, out32;
    std::vector<double*> in64p, out64p;
    std::vector<float*> in32p, out32p;
};

class Vst3Battery : public ::testing::Test {
protected:
    // The module is loaded once per suite and shared by every instance Make creates.
    // TearDownTestSuite drops the suite's reference.
    static void SetUpTestSuite() { module = Module::Load(ModulePath()); }
    static void TearDownTestSuite() { module.reset(); }

    // Each test gets a fresh instance, so no parameter or processing state leaks between tests.
    std::unique_ptr<PluginInstance> Make() { return PluginInstance::Create(module); }

    static ProcessConfig Config(double rate, int block, int channels = 2, bool use64 = false)
    {
        ProcessConfig c;
        c.sampleRate = rate;
        c.maxBlock = block;
        c.channels = channels;
        c.use64 = use64;
        return c;
    }

    // True only when the processor answers kResultOk for 64-bit. Tests skip double precision
    // otherwise.
    static bool Supports64(PluginInstance& p) { return p.Processor()->canProcessSampleSize(kSample64) == kResultOk; }

    // Random normalised values for every writable parameter except bypass,
    // delivered by a flush.
    static void Randomise(PluginInstance& p, unsigned seed)
    {
        // The fixed seed makes the values reproducible. Bypass is left alone so randomising never
        // switches it on.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> d(0.0, 1.0);
        for (const auto& e : p.Parameters())
            if (!e.IsReadOnly() && !e.IsBypass())
                p.SetParameter(e.id, d(rng));
        // An ASSERT in a void helper only returns from Randomise, not from the calling test, but
        // the failure is still recorded.
        ASSERT_EQ(p.Flush(), kResultOk);
    }

    static std::shared_ptr<Module> module;
};

// Out-of-class definition of the shared static; it stays empty until SetUpTestSuite runs.
std::shared_ptr<Module> Vst3Battery::module;

// Bundle, exports, factory ------------------------------------------------------

TEST_F(Vst3Battery, BundleExportsAndRepeatedLoading)
{
    const std::string path = ModulePath();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
#if defined(_WIN32)
    const char* const entryPoints[] = {"GetPluginFactory", "InitDll", "ExitDll"};
    const std::string binaryFolder = "/Contents/x86_64-win/", binarySuffix = ".vst3";
#else
    const char* const entryPoints[] = {"GetPluginFactory", "ModuleEntry", "ModuleExit"};
    const std::string binaryFolder = "/Contents/x86_64-linux/", binarySuffix = ".so";
#endif
    // For a bundle directory, the library must sit at path + folder + stem + suffix. For example,
    // "/x/Foo.vst3" on Linux must give "/x/Foo.vst3/Contents/x86_64-linux/Foo.so". A plain file
    // path skips this layout check.
    if ((st.st_mode & S_IFMT) == S_IFDIR) {
        std::string stem = path.substr(path.find_last_of('/') + 1);
        // More than the five characters of ".vst3" are needed, so the stem cannot be empty.
        ASSERT_GT(stem.size(), 5u);
        EXPECT_EQ(stem.substr(stem.size() - 5), ".vst3");
        stem.resize(stem.size() - 5);
        EXPECT_EQ(module->LibraryPath(), path + binaryFolder + stem + binarySuffix);
    }
    for (const char* name : entryPoints)
        EXPECT_NE(module->Symbol(name), nullptr) << name;

    // A second GetPluginFactory hands out the same factory with a reference of its own.
    auto get = reinterpret_cast<GetFactoryProc>(module->Symbol("GetPluginFactory"));
    IPluginFactory* again = get();
    // Compared by pointer identity. The reference the direct call took is released only when the
    // pointer is non-null.
    EXPECT_EQ(again, module->Factory());
    if (again != nullptr)
        again->release();

    // Each iteration loads the module anew and creates an instance. p is declared after m, so the
    // instance is destroyed before its module at the end of every round.
    for (int i = 0; i < 20; ++i) {
        auto m = Module::Load(path);
        auto p = PluginInstance::Create(m);
        ASSERT_TRUE(p);
    }
}

TEST_F(Vst3Battery, FactoryDescribesAnAudioEffect)
{
    const PFactoryInfo& info = module->FactoryInfo();
    // Only the first character is checked, so any non-empty vendor passes.
    EXPECT_NE(info.vendor[0], '\0');
    int effects = 0;
    for (const ClassEntry& c : module->Classes()) {
        // Only audio-effect classes are checked; other classes are ignored, but at least one
        // effect must exist.
        if (c.category != kVstAudioEffectClass)
            continue;
        ++effects;
        EXPECT_FALSE(c.name.empty());
        EXPECT_FALSE(c.subCategories.empty()) << c.name;
        EXPECT_FALSE(c.version.empty()) << c.name;
        // rfind(…, 0) == 0 is a prefix test: "Fx|Delay" passes, "Instrument|Fx" fails.
        EXPECT_EQ(c.subCategories.rfind("Fx", 0), 0u) << c.subCategories;
    }
    EXPECT_GE(effects, 1);

    auto factory3 = QueryInterface<IPluginFactory3>(module->Factory());
    // IPluginFactory3 is optional. When present, its Unicode info for index 0 must carry the same
    // 16-byte class ID as the first entry in Classes().
    if (factory3) {
        PClassInfoW w{};
        EXPECT_EQ(factory3->getClassInfoUnicode(0, &w), kResultOk);
        EXPECT_EQ(std::memcmp(w.cid, module->Classes()[0].cid.bytes, 16), 0);
    }

    // Wrong IDs give an error and no object.
    void* obj = reinterpret_cast<void*>(0x1);
    const Uid bogus = TAVREL_VST3_UID(0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF);
    // An unknown class ID with a valid interface ID.
    EXPECT_NE(module->Factory()->createInstance(bogus.data(), IComponent::iid.data(), &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
    // obj is reset to a non-null marker before each call, so finding null afterwards proves the
    // factory cleared it.
    obj = reinterpret_cast<void*>(0x1);
    // A valid class ID with an unknown interface ID.
    EXPECT_NE(module->Factory()->createInstance(module->Classes()[0].cid.data(), bogus.data(), &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
}

TEST_F(Vst3Battery, QueryInterfaceAnswersEveryInterfaceAndRefusesOthers)
{
    auto p = Make();
    IComponent* c = p->Component();
    // Each interface must be granted with a non-null pointer. Every granted reference is released
    // at once so reference counts stay balanced.
    for (const Uid* id : {&FUnknown::iid, &IPluginBase::iid, &IComponent::iid, &IAudioProcessor::iid}) {
        void* obj = nullptr;
        EXPECT_EQ(c->queryInterface(id->data(), &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        static_cast<FUnknown*>(obj)->release();
    }
    void* obj = reinterpret_cast<void*>(0x1);
    const Uid bogus = TAVREL_VST3_UID(0xDEADBEEF, 1, 2, 3);
    // Exactly kNoInterface is required, not just any failure, and the out pointer must be cleared.
    EXPECT_EQ(c->queryInterface(bogus.data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // 32-bit processing is required, whereas 64-bit is optional in the processing tests.
    EXPECT_EQ(p->Processor()->canProcessSampleSize(kSample32), kResultOk);
}

// Parameters and buses ----------------------------------------------------------

TEST_F(Vst3Battery, ParameterInfosAreValidAndTextsRoundTrip)
{
    auto p = Make();
    std::set<ParamID> ids;
    int bypasses = 0;
    // The cached parameter list must match the controller's own count before entries are checked
    // one by one.
    ASSERT_EQ(static_cast<int>(p->Parameters().size()), p->Controller()->getParameterCount());
    for (const ParameterEntry& e : p->Parameters()) {
        SCOPED_TRACE(e.title);
        // set::insert yields second == false for an ID already seen.
        EXPECT_TRUE(ids.insert(e.id).second) << "duplicate ID " << e.id;
        EXPECT_LT(e.id, 0x80000000u);
        EXPECT_FALSE(e.title.empty());
        EXPECT_GE(e.stepCount, 0);
        EXPECT_GE(e.defaultNormalized, 0.0);
        EXPECT_LE(e.defaultNormalized, 1.0);
        bypasses += e.IsBypass() ? 1 : 0;
        if (e.IsBypass()) {
            // Bypass must be a two-state switch, that is, one step.
            EXPECT_EQ(e.stepCount, 1);
        }
        if (e.IsReadOnly())
            continue;
        // Value to text to value lands within one step (1 % for continuous ones).
        const double tolerance = e.stepCount > 0 ? 0.5 / e.stepCount : 0.01;
        for (double v : {0.0, 0.5, 1.0, 0.3141, 0.8765}) {
            String128 text{};
            ASSERT_EQ(p->Controller()->getParamStringByValue(e.id, v, text), kResultOk);
            // back starts at -1, so a call that reports success without writing a value still
            // fails the comparison.
            double back = -1;
            EXPECT_EQ(p->Controller()->getParamValueByString(e.id, text, &back), kResultOk) << Utf16ToUtf8(text);
            // Stepped values are snapped to the nearest step. With stepCount 4 and v = 0.3141:
            // round(1.2564) = 1, so 0.25 is expected within 0.125. Continuous values must come
            // back within 0.01.
            const double expected = e.stepCount > 0 ? std::round(v * e.stepCount) / e.stepCount : v;
            EXPECT_NEAR(back, expected, tolerance) << "text \"" << Utf16ToUtf8(text) << "\" of " << v;
        }
        // Plain and normalised conversions agree.
        for (double v : {0.0, 0.25, 1.0}) {
            const double plain = p->Controller()->normalizedParamToPlain(e.id, v);
            const double expected = e.stepCount > 0 ? std::round(v * e.stepCount) / e.stepCount : v;
            // Normalised → plain → normalised must return the same snapped value as the text round
            // trip.
            EXPECT_NEAR(p->Controller()->plainParamToNormalized(e.id, plain), expected, tolerance);
        }
    }
    // A plug-in may have no bypass parameter, but never more than one.
    EXPECT_LE(bypasses, 1);
}

TEST_F(Vst3Battery, BusInfosAreStableAndFollowTheArrangement)
{
    auto p = Make();
    IComponent* c = p->Component();
    for (int dir : {kInput, kOutput}) {
        // At least one audio bus is required in each direction; only bus 0 is inspected.
        ASSERT_GE(c->getBusCount(kAudio, dir), 1);
        BusInfo a{}, b{};
        ASSERT_EQ(c->getBusInfo(kAudio, dir, 0, &a), kResultOk);
        ASSERT_EQ(c->getBusInfo(kAudio, dir, 0, &b), kResultOk);
        // Two reads of the same bus must give identical bytes.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        EXPECT_NE(a.name[0], 0);
        EXPECT_EQ(a.busType, kMain);
        BusInfo none{};
        // An out-of-range bus index must fail.
        EXPECT_NE(c->getBusInfo(kAudio, dir, 99, &none), kResultOk);
    }
    for (int channels : {1, 2}) {
        // The bus info and the arrangement must follow the configured channel count: 2 gives
        // stereo, 1 gives mono.
        p->Setup(Config(48000, 256, channels));
        for (int dir : {kInput, kOutput}) {
            BusInfo info{};
            ASSERT_EQ(c->getBusInfo(kAudio, dir, 0, &info), kResultOk);
            EXPECT_EQ(info.channelCount, channels);
            SpeakerArrangement arr = 0;
            EXPECT_EQ(p->Processor()->getBusArrangement(dir, 0, &arr), kResultOk);
            EXPECT_EQ(arr, channels == 2 ? SpeakerArr::kStereo : SpeakerArr::kMono);
        }
    }
    // A mismatched arrangement is refused and leaves a valid one.
    SpeakerArrangement in = SpeakerArr::kMono, out = SpeakerArr::kStereo;
    // Mono in with stereo out must be refused. Afterwards, input and output must still agree in
    // channel count.
    EXPECT_NE(p->Processor()->setBusArrangements(&in, 1, &out, 1), kResultOk);
    BusInfo inInfo{}, outInfo{};
    c->getBusInfo(kAudio, kInput, 0, &inInfo);
    c->getBusInfo(kAudio, kOutput, 0, &outInfo);
    EXPECT_EQ(inInfo.channelCount, outInfo.channelCount);
}

// Processing ----------------------------------------------------------------------

TEST_F(Vst3Battery, ProcessesAtEveryRateInBothPrecisions)
{
    auto p = Make();
    // Queried once. Up to 4 rates × 2 precisions × 2 channel counts = 16 configurations run, fewer
    // without 64-bit support.
    const bool has64 = Supports64(*p);
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (bool use64 : {false, true}) {
            if (use64 && !has64)
                continue;
            for (int channels : {1, 2}) {
                SCOPED_TRACE(::testing::Message()
                             << rate << " Hz, " << (use64 ? 64 : 32) << "-bit, " << channels << " ch");
                // Each configuration follows Setup, Activate, run, Deactivate, and the Runner is
                // rebuilt after Setup so its channel count matches.
                p->Setup(Config(rate, 512, channels, use64));
                p->Activate();
                Runner runner(*p, 512);
                // Ten blocks of 512 frames, with the same seed for every configuration.
                const auto out = runner.Run(Noise(channels, 512 * 10, 7), 512);
                EXPECT_TRUE(AllClean(out));
                p->Deactivate();
            }
        }
}

TEST_F(Vst3Battery, RandomBlockSizesUpToTheMaximum)
{
    auto p = Make();
    for (bool use64 : {false, true}) {
        if (use64 && !Supports64(*p))
            continue;
        p->Setup(Config(48000, 4096, 2, use64));
        p->Activate();
        Runner runner(*p, 4096);
        // A fixed seed makes the block-size sequence reproducible. Sizes 1–4096 never exceed the
        // maxBlock given to Setup and the Runner.
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> size(1, 4096);
        const auto out = runner.Run(
            Noise(2, 48000 * 3, 3), [&] { return size(rng); }, [](std::size_t, int) {});
        EXPECT_TRUE(AllClean(out));
        p->Deactivate();
    }
}

TEST_F(Vst3Battery, FlushDeliversParameterChangesWithoutAudio)
{
    // A flush with changes and then audio must equal the same changes
    // delivered with the first audio block.
    const Channels in = Noise(2, 4096, 5);
    // outs[0] comes from the flushed instance, outs[1] from the one that gets no flush.
    Channels outs[2];
    for (int variant = 0; variant < 2; ++variant) {
        auto p = Make();
        p->Setup(Config(48000, 512));
        p->Activate();
        // Both variants use seed 99 on a fresh instance, so they receive identical parameter
        // values and start from identical state.
        std::mt19937 rng(99);
        std::uniform_real_distribution<double> d(0.0, 1.0);
        for (const auto& e : p->Parameters())
            if (!e.IsReadOnly() && !e.IsBypass())
                p->SetParameter(e.id, d(rng));
        if (variant == 0) {
            EXPECT_EQ(p->Flush(), kResultOk);
            // Zero-channel buses are a flush too.
            AudioBusBuffers empty[2]{};
            // Value-initialised, so numSamples is zero and both buses have zero channels.
            ProcessData data{};
            data.symbolicSampleSize = kSample32;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &empty[0];
            data.outputs = &empty[1];
            EXPECT_EQ(p->ProcessRaw(data), kResultOk);
        }
        Runner runner(*p, 512);
        outs[variant] = runner.Run(in, 512);
    }
    // Exact equality of doubles, not a tolerance: the two delivery paths must give bit-identical
    // output.
    EXPECT_EQ(outs[0], outs[1]);
}

TEST_F(Vst3Battery, BypassPassesTheInputThrough)
{
    // In 64-bit the delayed input must keep its full precision, far finer
    // than any 32-bit value could carry.
    for (const bool use64 : {false, true}) {
        SCOPED_TRACE(use64 ? "64-bit" : "32-bit");
        auto p = Make();
        const ParameterEntry* bypass = p->FindBypass();
        if (bypass == nullptr)
            GTEST_SKIP() << "no bypass parameter";
        // continue rather than skip, so the 32-bit pass that already ran still counts when 64-bit
        // is unsupported.
        if (use64 && !Supports64(*p))
            continue;
        p->Setup(Config(48000, 256, 2, use64));
        p->Activate();
        Randomise(*p, 17);
        // Set after Randomise, which never touches bypass, so the randomised values cannot switch
        // it back off.
        p->SetParameter(bypass->id, 1.0);
        Channels in = Noise(2, 256 * 40, 23);
        // Adds offsets from 0 to 6e-12 that a float at the noise's ±0.25 scale cannot hold.
        // Matching within 1e-15 therefore shows the 64-bit signal never passed through float.
        if (use64)
            for (auto& channel : in)
                for (std::size_t i = 0; i < channel.size(); ++i)
                    channel[i] += 1e-12 * static_cast<double>(i % 7);
        Runner runner(*p, 256);
        const Channels out = runner.Run(in, 256);
        // Read after the run. With a latency of 64, output frame 4160 is compared with input frame
        // 4096.
        const std::size_t latency = p->Latency();
        const double tolerance = use64 ? 1e-15 : 1e-6;
        // Settling time for any crossfade: the first 4096 frames are not compared.
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 4096 + latency; i < in[c].size(); ++i)
                ASSERT_NEAR(out[c][i], in[c][i - latency], tolerance) << "channel " << c << " frame " << i;
        // The controller must still report bypass as on after processing.
        EXPECT_NEAR(p->Controller()->getParamNormalized(bypass->id), 1.0, 1e-9);
    }
}

TEST_F(Vst3Battery, EveryParameterFuzzedByAutomationWithinBlocks)
{
    auto p = Make();
    p->Setup(Config(48000, 512));
    p->Activate();
    Runner runner(*p, 512);
    // A fixed seed keeps the offsets, point counts and values reproducible.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    std::uniform_int_distribution<int> points(1, 8);
    const Channels in = Noise(2, 512 * 12, 31);
    auto fuzz = [&](const std::vector<ParamID>& ids) {
        return runner.Run(
            in, [] { return 512; },
            [&](std::size_t, int frames) {
                for (ParamID id : ids) {
                    // Offsets are drawn independently within the block, so one parameter's points
                    // may arrive unordered and may share an offset.
                    std::uniform_int_distribution<int> offset(0, frames - 1);
                    const int n = points(rng);
                    for (int k = 0; k < n; ++k)
                        p->InputChanges().Add(id, offset(rng), value(rng));
                }
            });
    };
    std::vector<ParamID> all;
    for (const auto& e : p->Parameters()) {
        if (e.IsReadOnly())
            continue;
        all.push_back(e.id);
        SCOPED_TRACE(e.title);
        // Each parameter is fuzzed alone first; then all are fuzzed together. The same Runner and
        // instance carry state from one run to the next.
        EXPECT_TRUE(AllClean(fuzz({e.id})));
    }
    EXPECT_TRUE(AllClean(fuzz(all)));
    // 32-frame sub-blocks with a new value each.
    const Channels out = runner.Run(
        in, [] { return 32; },
        [&](std::size_t, int) {
            // 6144 frames in 32-frame blocks is 192 blocks, each giving every parameter a new
            // value at offset 0.
            for (ParamID id : all)
                p->InputChanges().Add(id, 0, value(rng));
        });
    EXPECT_TRUE(AllClean(out));
}

TEST_F(Vst3Battery, ActivateDeactivateAndReinitialiseCycles)
{
    auto p = Make();
    // Hosts deactivate objects that were never activated (scanners do).
    EXPECT_EQ(p->Processor()->setProcessing(false) == kResultOk ||
                  p->Processor()->setProcessing(false) == kNotImplemented,
              true);
    // Deactivating a component that was never activated must succeed.
    EXPECT_EQ(p->Component()->setActive(false), kResultOk);
    const double rates[4] = {44100, 96000, 48000, 192000};
    const int blocks[4] = {64, 1024, 512, 4096};
    for (int cycle = 0; cycle < 4; ++cycle) {
        // Rates and block sizes are paired by cycle, and the channel count alternates 1, 2, 1, 2.
        p->Setup(Config(rates[cycle], blocks[cycle], cycle % 2 + 1));
        // Three activate/deactivate rounds per configuration, each with a freshly built Runner.
        for (int again = 0; again < 3; ++again) {
            p->Activate();
            Runner runner(*p, blocks[cycle]);
            EXPECT_TRUE(AllClean(runner.Run(Noise(cycle % 2 + 1, blocks[cycle] * 4, 41), blocks[cycle])));
            p->Deactivate();
        }
    }
    auto fresh = Make();
    // A fresh instance is terminated, then initialised again with a new host application, and must
    // then process normally.
    EXPECT_EQ(fresh->Component()->terminate(), kResultOk);
    auto app = Ref<HostApplication>::Adopt(new HostApplication());
    EXPECT_EQ(fresh->Component()->initialize(static_cast<IHostApplication*>(app.get())), kResultOk);
    fresh->Setup(Config(48000, 512));
    fresh->Activate();
    Runner runner(*fresh, 512);
    EXPECT_TRUE(AllClean(runner.Run(Noise(2, 2048, 43), 512)));
}

// State -----------------------------------------------------------------------------

TEST_F(Vst3Battery, StateRoundTripBetweenInstancesGivesIdenticalOutput)
{
    auto a = Make();
    a->Setup(Config(48000, 512));
    a->Activate();
    Randomise(*a, 1234);
    // Saved after Deactivate, so the state is taken from an idle instance.
    a->Deactivate();
    const auto saved = a->SaveState();

    auto b = Make();
    ASSERT_NO_THROW(b->LoadState(saved));
    // Re-saving a loaded state must reproduce the same bytes.
    EXPECT_EQ(b->SaveState(), saved) << "re-saved state differs";
    for (const auto& e : a->Parameters())
        EXPECT_NEAR(b->Controller()->getParamNormalized(e.id), a->Controller()->getParamNormalized(e.id), 1e-6)
            << e.title;

    const Channels in = Noise(2, 512 * 20, 77);
    Channels out[2];
    PluginInstance* both[2] = {a.get(), b.get()};
    // Both instances get the same setup and input. Their outputs must be exactly equal, not just
    // close.
    for (int i = 0; i < 2; ++i) {
        both[i]->Setup(Config(48000, 512));
        both[i]->Activate();
        Runner runner(*both[i], 512);
        out[i] = runner.Run(in, 512);
        both[i]->Deactivate();
    }
    EXPECT_EQ(out[0], out[1]);
}

// A project saved with the plug-in bypassed reopens bypassed: the new
// instance passes its input through and saves the bypass again.
TEST_F(Vst3Battery, BypassSurvivesSaveAndReload)
{
    auto a = Make();
    const ParameterEntry* bypass = a->FindBypass();
    if (bypass == nullptr)
        GTEST_SKIP() << "no bypass parameter";
    // Randomised without Setup or Activate. The bypass is set and flushed separately afterwards so
    // it is part of the saved state.
    Randomise(*a, 99);
    a->SetParameter(bypass->id, 1.0);
    ASSERT_EQ(a->Flush(), kResultOk);
    const auto saved = a->SaveState();

    auto b = Make();
    ASSERT_NO_THROW(b->LoadState(saved));
    EXPECT_EQ(b->SaveState(), saved);
    EXPECT_NEAR(b->Controller()->getParamNormalized(bypass->id), 1.0, 1e-9);

    b->Setup(Config(48000, 256));
    b->Activate();
    const Channels in = Noise(2, 256 * 40, 31);
    Runner runner(*b, 256);
    const Channels out = runner.Run(in, 256);
    const std::size_t latency = b->Latency();
    // As in BypassPassesTheInputThrough: the first 4096 frames may crossfade.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 4096 + latency; i < in[c].size(); ++i)
            ASSERT_NEAR(out[c][i], in[c][i - latency], 1e-6) << "channel " << c << " frame " << i;
}

TEST_F(Vst3Battery, DamagedStateIsContained)
{
    auto p = Make();
    // A valid state supplies the source for the truncated case.
    const auto good = p->SaveComponentState();
    std::mt19937 rng(5);
    std::vector<std::vector<uint8>> cases = {
        {}, {0x01}, std::vector<uint8>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))};
    cases.push_back({0xFF, 0xFF, 0xFF, 0x7F, 'x'}); // a huge count with almost nothing behind it
    // 300 reproducible bytes; the cast keeps only the low byte of each generator output.
    std::vector<uint8> random(300);
    for (auto& b : random)
        b = static_cast<uint8>(rng());
    cases.push_back(random);
    // Five byte patterns × three short-read modes gives fifteen setState calls, whose results are
    // ignored.
    for (const auto& bytes : cases)
        for (auto mode : {MemoryStream::ShortRead::FailWhenEmpty, MemoryStream::ShortRead::AlwaysOk,
                          MemoryStream::ShortRead::FailWhenShort}) {
            auto stream = Ref<MemoryStream>::Adopt(new MemoryStream(bytes, mode));
            p->Component()->setState(stream.get()); // any result; no crash
        }
    // A null stream must not be accepted.
    EXPECT_EQ(p->Component()->setState(nullptr) == kResultOk, false);
    // After all the damaged loads, the instance must still set up and produce finite output.
    p->Setup(Config(48000, 512));
    p->Activate();
    Runner runner(*p, 512);
    EXPECT_TRUE(AllClean(runner.Run(Noise(2, 4096, 9), 512)));
}

// Real-time safety and signal hygiene ----------------------------------------------

TEST_F(Vst3Battery, NoAllocationDuringProcessInSteadyState)
{
    auto p = Make();
    p->Setup(Config(48000, 512));
    p->Activate();
    Runner runner(*p, 512);
    const Channels in = Noise(2, 512 * 60, 13);
    Channels out(2, std::vector<double>(in[0].size()));
    // Ten warm-up blocks run outside any allocation scope, so first-use allocations are not
    // counted.
    for (std::size_t b = 0; b < 10; ++b)
        runner.Block(in, out, b * 512, 512);
    std::vector<ParamID> continuous;
    // Only continuous parameters (stepCount 0) are automated.
    for (const auto& e : p->Parameters())
        if (e.stepCount == 0 && !e.IsReadOnly())
            continuous.push_back(e.id);
    for (std::size_t b = 10; b < 60; ++b) {
        // Continuous parameters move as they would under automation.
        for (ParamID id : continuous)
            p->InputChanges().Add(id, static_cast<int32>(b % 512), 0.25 + 0.5 * static_cast<double>(b % 7) / 7.0);
        // Opened after the changes are queued, so only Block's allocations are counted, not Add's.
        // Block's result is not checked here.
        tavrel::test::AllocationScope scope;
        runner.Block(in, out, b * 512, 512);
        ASSERT_EQ(scope.Count(), 0u) << "block " << b;
    }
}

TEST_F(Vst3Battery, FiniteOutputForExtremeFiniteInput)
{
    auto p = Make();
    p->Setup(Config(48000, 256));
    p->Activate();
    Runner runner(*p, 256);
    const int frames = 256 * 16;
    std::vector<std::pair<const char*, Channels>> signals;
    // Amplitude 8, far above full scale.
    signals.emplace_back("loud noise", Noise(2, frames, 1, 8.0));
    // 1e-20 is still a normal float, so a subnormal in the output comes from the processing, not
    // the input.
    signals.emplace_back("tiny noise", Noise(2, frames, 2, 1e-20));
    Channels square(2, std::vector<double>(static_cast<std::size_t>(frames)));
    Channels impulses = square;
    for (std::size_t i = 0; i < square[0].size(); ++i) {
        // Toggles every 37 frames: frames 0–36 are -1 and 37–73 are +1.
        square[0][i] = square[1][i] = (i / 37) % 2 ? 1.0 : -1.0;
        // A unit impulse at frames 0, 1000, 2000, 3000 and 4000 of the 4096.
        impulses[0][i] = impulses[1][i] = i % 1000 == 0 ? 1.0 : 0.0;
    }
    signals.emplace_back("full-scale square", square);
    signals.emplace_back("impulses", impulses);
    signals.emplace_back("silence", Channels(2, std::vector<double>(static_cast<std::size_t>(frames))));
    // Each seed re-randomises the same instance, and its state carries over from one signal to the
    // next.
    for (unsigned seed : {1u, 2u, 3u}) {
        Randomise(*p, seed);
        for (const auto& [name, in] : signals) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(AllClean(runner.Run(in, 256)));
        }
    }
}

TEST_F(Vst3Battery, SilentInputWithSilenceFlags)
{
    auto p = Make();
    p->Setup(Config(48000, 512));
    p->Activate();
    // Inputs are all zero whatever the flags say. Outputs start at 1, so channels left untouched
    // but flagged silent fail.
    std::vector<float> inL(512), inR(512), outL(512, 1.f), outR(512, 1.f);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    // Bit 0 is left and bit 1 is right; 0–3 covers none, left, right and both.
    for (uint64 flags : {0ull, 1ull, 2ull, 3ull}) {
        for (int block = 0; block < 20; ++block) {
            // Rebuilt each block, so out.silenceFlags starts at zero and reflects only what the
            // plug-in set during this call.
            AudioBusBuffers in{}, out{};
            in.numChannels = out.numChannels = 2;
            in.silenceFlags = flags;
            in.channelBuffers32 = ins;
            out.channelBuffers32 = outs;
            ProcessData data = vst3::test::OneBusBlock(in, out, 512);
            ASSERT_EQ(p->ProcessRaw(data), kResultOk);
            for (int c = 0; c < 2; ++c) {
                const float* o = outs[c];
                for (int i = 0; i < 512; ++i) {
                    ASSERT_TRUE(std::isfinite(o[i]));
                    // Only channels the plug-in flagged silent must be near zero; unflagged ones
                    // need only be finite.
                    if (out.silenceFlags & (1ull << c)) {
                        ASSERT_LE(std::fabs(o[i]), 1.32e-4f) << "flagged silent but is not";
                    }
                }
            }
        }
    }
}

// Misbehaving hosts --------------------------------------------------------------------

TEST_F(Vst3Battery, MoreFramesAndChannelsThanPreparedAreContained)
{
    auto p = Make();
    // Prepared for 2 channels and 256 frames; the block below sends 8 channels and 768 frames.
    p->Setup(Config(48000, 256));
    p->Activate();
    const int frames = 256 * 3;
    // Buffers span all 8 × 768 frames, and outputs start at 0.1f so anything left unwritten is
    // still finite.
    std::vector<std::vector<float>> inBuf(8, std::vector<float>(static_cast<std::size_t>(frames), 0.1f)),
        outBuf = inBuf;
    std::vector<float*> ins, outs;
    for (int c = 0; c < 8; ++c) {
        ins.push_back(inBuf[static_cast<std::size_t>(c)].data());
        outs.push_back(outBuf[static_cast<std::size_t>(c)].data());
    }
    AudioBusBuffers in{}, out{};
    in.numChannels = out.numChannels = 8;
    in.channelBuffers32 = ins.data();
    out.channelBuffers32 = outs.data();
    ProcessData data = vst3::test::OneBusBlock(in, out, frames);
    // The result is ignored; only the finiteness of the buffers is checked.
    p->ProcessRaw(data); // any result; nothing written out of bounds
    for (const auto& ch : outBuf)
        for (float v : ch)
            ASSERT_TRUE(std::isfinite(v));
}

TEST_F(Vst3Battery, ChannelContextNamesIncludingInvalidUtf16)
{
    auto p = Make();
    // An ordinary name, an empty one, one with a lone high surrogate, and one 300 characters long.
    const std::u16string names[] = {u"Drums", u"", std::u16string(u"Bad \xD800 name"), std::u16string(300, u'x')};
    bool any = false;
    for (const auto& name : names)
        any = p->SetChannelContext(name) || any;
    // Skipped only when no name was accepted.
    if (!any)
        GTEST_SKIP() << "no channel-context listener";
    p->Setup(Config(48000, 512));
    p->Activate();
    Runner runner(*p, 512);
    EXPECT_TRUE(AllClean(runner.Run(Noise(2, 2048, 4), 512)));
}

} // namespace
} // namespace tavrel::host
