/*
 * Exercises the VST3 wrapper through the same interfaces a host uses: the module's factory, the
 * component, the audio processor, the edit controller and the info listener. The test doubles
 * stand in for the host's memory streams, parameter-change queues, component handler and attribute
 * lists. The `Instance` helper creates and initialises one object and terminates it on
 * destruction. `Setup` must run before any audio block, and `Flush` sends a process call with no
 * audio so that only parameter changes, tempo and output changes pass. Groups of tests cover the
 * state stream and damaged input, the factory's class description, parameters and buses,
 * processing bounds and bypass, reaching the host from the right thread, and track names.
 */
#include "platform/vst3/wrapper/ModuleEntry.h"
#include "platform/vst3/wrapper/Vst3Plugin.h"
#include "plugin/TavrelBorvikRv3.h"
#include "tests/support/Vst3HostDoubles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>

namespace tavrel::vst3 {
namespace {

using test::AttributeList;
using test::Handler;
using test::MemoryStream;
using test::ParamChanges;

// One instance as a host holds it: created by the factory, initialised.
struct Instance {
    // Asks the factory for the `IComponent` interface and takes the reference it returns. Uses
    // EXPECT rather than ASSERT, so a failed creation is reported and the constructor still goes
    // on.
    Instance()
    {
        // `Adopt` takes over the reference `GetPluginFactory` hands out, and the `Ref` releases it
        // when the constructor ends. The instance made from the factory stays alive through
        // `component`.
        auto factory = Ref<IPluginFactory>::Adopt(GetPluginFactory());
        void* obj = nullptr;
        EXPECT_EQ(factory->createInstance(PluginClassId().data(), IComponent::iid.data(), &obj), kResultOk);
        component = Ref<IComponent>::Adopt(static_cast<IComponent*>(obj));
        // The cast goes through `ComponentFacet` to reach the `Vst3Plugin` that contains that
        // facet. A direct cast from `IComponent*` is not used here.
        wrapper = static_cast<Vst3Plugin*>(static_cast<ComponentFacet*>(component.get()));
        // A null host context is passed, so the wrapper must initialise without any host
        // application interface.
        EXPECT_EQ(component->initialize(nullptr), kResultOk);
    }
    // Pairs with `initialize` in the constructor. `component` then drops the last reference this
    // test holds.
    ~Instance() { component->terminate(); }

    // Gives the concrete plug-in behind the wrapper, so tests can set and read values without
    // going through VST3 calls.
    TavrelBorvikRv3& Plugin() { return static_cast<TavrelBorvikRv3&>(wrapper->Plugin()); }
    // The controller and the processor are the same wrapper object seen through another base. Both
    // pointers stay valid only as long as `component` holds the object.
    IEditController* Controller() { return static_cast<IEditController*>(wrapper); }
    IAudioProcessor* Processor() { return static_cast<IAudioProcessor*>(wrapper); }

    // Serialises the component state into a fresh in-memory stream and returns a copy of its
    // bytes. Two saves of equal state can then be compared byte for byte.
    std::vector<uint8> Save()
    {
        auto stream = Ref<MemoryStream>::Adopt(new MemoryStream());
        EXPECT_EQ(component->getState(stream.get()), kResultOk);
        return stream->bytes;
    }

    // Runs the steps a host takes before audio, in host order: bus arrangement, processing setup,
    // activation, then processing on. A failed ASSERT inside this void helper ends only the
    // helper, not the calling test.
    void Setup(int maxFrames, int channels = 2, double rate = 48000)
    {
        // Only one input and one output bus are set, both with the same arrangement: mono for one
        // channel, stereo otherwise.
        SpeakerArrangement arr = channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
        ASSERT_EQ(Processor()->setBusArrangements(&arr, 1, &arr, 1), kResultOk);
        // `maxFrames` is the largest block promised to the wrapper. Later tests pass larger blocks
        // on purpose.
        ProcessSetup setup{kRealtime, kSample32, maxFrames, rate};
        ASSERT_EQ(Processor()->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
        ASSERT_EQ(Processor()->setProcessing(true), kResultOk);
    }

    // Owns the host-side reference. `wrapper` is a plain pointer into the same object and must not
    // outlive it.
    Ref<IComponent> component;
    Vst3Plugin* wrapper = nullptr;
};

// A flush: no audio, only parameter changes in and out.
tresult Flush(Instance& p, IParameterChanges* in, IParameterChanges* out = nullptr, ProcessContext* context = nullptr)
{
    // Value-initialising zeroes the frame count and the bus pointers, so this call carries no
    // audio. Only the change queues and the optional context are filled in.
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.inputParameterChanges = in;
    data.outputParameterChanges = out;
    data.processContext = context;
    return p.Processor()->process(&data);
}

// Reads four bytes at `at` in host byte order. `memcpy` avoids an unaligned read. The caller must
// make sure `at + 4` does not go past the end.
int32 Word(const std::vector<uint8>& bytes, std::size_t at)
{
    int32 v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// ---- State stream ------------------------------------------------------------------

TEST(Vst3StateStream, SaveAndRestoreRoundTripWithTheBypassWord)
{
    // Runs once with and once without bypass, so the final word is checked as both 0 and 1.
    for (bool bypassed : {false, true}) {
        SCOPED_TRACE(bypassed ? "bypassed" : "not bypassed");
        Instance a;
        // Sets two normalized values on the plug-in directly. Later checks compare every
        // parameter, not only these two.
        a.Plugin().SetParameterFromHost(ToIndex(ParamId::LimiterType), 0.25);
        a.Plugin().SetParameterFromHost(ToIndex(ParamId::ClipperGain), 0.7);
        a.Plugin().SetBypassed(bypassed);
        const auto bytes = a.Save();
        // count, the JSON text, the bypass word: nothing else.
        ASSERT_GE(bytes.size(), 8u);
        // The leading word counts only the text. The 8 extra bytes are that word plus the bypass
        // word: a 50-byte text gives a 58-byte stream.
        EXPECT_EQ(static_cast<std::size_t>(Word(bytes, 0)) + 8, bytes.size());
        // The text starts straight after the count word, so its first character sits at offset 4.
        EXPECT_EQ(bytes[4], '{');
        EXPECT_EQ(Word(bytes, bytes.size() - 4), bypassed ? 1 : 0);

        // A second, fresh instance, so that only the stream can carry the values over.
        Instance b;
        auto stream = Ref<MemoryStream>::Adopt(new MemoryStream(bytes));
        ASSERT_EQ(b.component->setState(stream.get()), kResultOk);
        for (int i = 0; i < kNumParams; ++i) {
            // Plug-in values must match exactly, and the controller's normalized view must follow
            // the restored values too.
            EXPECT_EQ(b.Plugin().GetParam(i)->Value(), a.Plugin().GetParam(i)->Value()) << i;
            EXPECT_DOUBLE_EQ(b.Controller()->getParamNormalized(static_cast<ParamID>(i)),
                             a.Plugin().GetParam(i)->GetNormalized())
                << i;
        }
        // Bypass is not a plug-in parameter. It comes back only from the trailing word, to the
        // controller's bypass id.
        EXPECT_EQ(b.Controller()->getParamNormalized(kBypassParamId), bypassed ? 1.0 : 0.0);
        // A normalized 0.25 gives 1.0 here, and elsewhere 1.0 gives 4.0. The cached value comes
        // from the restore reaching the plug-in's change handling, not only the stored parameter.
        EXPECT_EQ(b.Plugin().CachedValue(ParamId::LimiterType), 1.0); // re-applied through the hook
        // The processor takes the bypass word too, so the next save keeps it.
        EXPECT_EQ(b.Plugin().GetBypassed(), bypassed);
        // The restored instance must write back exactly the bytes it read, bypass word included.
        EXPECT_EQ(b.Save(), bytes);
    }
}

// A chunk damaged after its first entry: the entry's value stays (the partial
// change a state restore makes), the processing and the controller follow it,
// and the host is told the restore failed.
TEST(Vst3StateStream, DamagedChunkIsReportedAndEverythingFollowsWhatItSet)
{
    // Holds one valid entry followed by an empty object. Reading stops at the second entry, after
    // the first one has been applied.
    const std::string text = R"({"params":[{"name":"Limiter ceiling","value":-12},{}]})";
    // Builds the stream by hand: a 4-byte count in host order, the text, and then a zero bypass
    // word.
    std::vector<uint8> bytes(4);
    const auto count = static_cast<int32>(text.size());
    std::memcpy(bytes.data(), &count, 4);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), {0, 0, 0, 0});

    Instance p;
    auto stream = Ref<MemoryStream>::Adopt(new MemoryStream(bytes));
    // `kResultFalse` reports failure to the host. The checks below show the partial change is not
    // undone.
    EXPECT_EQ(p.component->setState(stream.get()), kResultFalse);
    EXPECT_EQ(p.Plugin().GetParam(ToIndex(ParamId::LimiterCeiling))->Value(), -12.0);
    EXPECT_EQ(p.Plugin().CachedValue(ParamId::LimiterCeiling), -12.0);
    EXPECT_DOUBLE_EQ(p.Controller()->getParamNormalized(ToIndex(ParamId::LimiterCeiling)),
                     p.Plugin().GetParam(ToIndex(ParamId::LimiterCeiling))->GetNormalized());
}

// Each case feeds a malformed or short stream. The stream double records every seek, and each seek
// must stay within 0 to the stream's length.
TEST(Vst3StateStream, DamagedStreamsAreRefusedWithoutSeekingOutsideThem)
{
    Instance source;
    source.Plugin().SetParameterFromHost(ToIndex(ParamId::LimiterCeiling), 0.5);
    const auto good = source.Save();
    // Drops the last 4 bytes, which are the bypass word, so the text is intact but the stream ends
    // early.
    const std::vector<uint8> chunkOnly(good.begin(), good.end() - 4);
    std::vector<uint8> claimsMore = {0x10, 0x27, 0, 0, '{', '}'}; // count 10000, two bytes present
    // All-ones bytes read as a count of -1, which must be refused rather than used as a length.
    std::vector<uint8> negative = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};

    struct Case {
        const char* name;
        std::vector<uint8> bytes;
        // Chooses how the stream double answers a read at its end: it either fails or reports
        // success with nothing read.
        MemoryStream::End end;
        tresult expected;
        bool paramsRestored;
    };
    // The last two cases differ only in the stream's end behaviour. That decides whether a missing
    // bypass word counts as a failed restore.
    const Case cases[] = {
        {"empty", {}, MemoryStream::End::FailAtEnd, kResultFalse, false},
        {"empty, lenient stream", {}, MemoryStream::End::OkAtEnd, kResultFalse, false},
        {"three bytes", {1, 0, 0}, MemoryStream::End::OkAtEnd, kResultFalse, false},
        {"count beyond the stream", claimsMore, MemoryStream::End::OkAtEnd, kResultFalse, false},
        {"negative count", negative, MemoryStream::End::OkAtEnd, kResultFalse, false},
        {"no bypass word", chunkOnly, MemoryStream::End::FailAtEnd, kResultFalse, true},
        // A stream that reports success past its end is believed, as the host's word.
        {"no bypass word, lenient stream", chunkOnly, MemoryStream::End::OkAtEnd, kResultOk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance p;
        // Moves the controller away from the value being restored. The check at the end can then
        // tell whether the controller was updated.
        p.Controller()->setParamNormalized(ToIndex(ParamId::LimiterCeiling), 0.125);
        auto stream = Ref<MemoryStream>::Adopt(new MemoryStream(c.bytes, c.end));
        EXPECT_EQ(p.component->setState(stream.get()), c.expected);
        for (int64 target : stream->seeks) {
            EXPECT_GE(target, 0);
            EXPECT_LE(target, static_cast<int64>(c.bytes.size()));
        }
        const double ceiling = p.Plugin().GetParam(ToIndex(ParamId::LimiterCeiling))->GetNormalized();
        // On a refused stream the plug-in keeps the value a fresh instance has, 74/75. The
        // controller's 0.125 set above never reaches the plug-in.
        EXPECT_DOUBLE_EQ(ceiling, c.paramsRestored ? 0.5 : 74.0 / 75.0);
        // The controller follows only a complete restore.
        EXPECT_DOUBLE_EQ(p.Controller()->getParamNormalized(ToIndex(ParamId::LimiterCeiling)),
                         c.expected == kResultOk ? 0.5 : 0.125);
    }
    // Null streams must be refused in both directions, not dereferenced.
    Instance p;
    EXPECT_NE(p.component->setState(nullptr), kResultOk);
    EXPECT_NE(p.component->getState(nullptr), kResultOk);
}

// The stream double hands over the requested bytes but reports failure. That failure is forgiven
// only for the one host name tested as WaveLab.
TEST(Vst3StateStream, FailedReadThatDeliversBytesCountsOnlyInWaveLab)
{
    Instance source;
    source.Plugin().SetParameterFromHost(ToIndex(ParamId::Delta), 1.0);
    source.Plugin().SetBypassed(true);
    const auto bytes = source.Save();
    // Ensures the final read falls short of a full 128 bytes. That is the read on which this
    // stream both delivers data and reports failure.
    ASSERT_NE(bytes.size() % 128, 0u) << "the last read must be a short one";

    for (const char* host : {"WaveLab 11", "WaveLab Elements 11", "Cubase 12"}) {
        SCOPED_TRACE(host);
        // Matches the whole name exactly, so "WaveLab Elements 11" is treated like any other host.
        const bool waveLab = std::string(host) == "WaveLab 11";
        Instance p;
        p.Plugin().SetHost(host);
        auto stream = Ref<MemoryStream>::Adopt(new MemoryStream(bytes, MemoryStream::End::DeliverAndFail));
        EXPECT_EQ(p.component->setState(stream.get()), waveLab ? kResultOk : kResultFalse);
        // For the other hosts the plug-in keeps its fresh value and bypass stays off, even though
        // the text itself could be read.
        EXPECT_EQ(p.Plugin().GetParam(ToIndex(ParamId::Delta))->Value(), waveLab ? 1.0 : 0.0);
        EXPECT_EQ(p.Controller()->getParamNormalized(kBypassParamId), waveLab ? 1.0 : 0.0);
    }
}

// The controller-side state calls accept any stream and ignore it. Component state lives only in
// the component's `getState` and `setState`.
TEST(Vst3StateStream, ControllerStateCallsDoNothing)
{
    Instance p;
    const auto before = p.Save();
    auto garbage = Ref<MemoryStream>::Adopt(new MemoryStream({1, 2, 3, 4, 5}));
    EXPECT_EQ(p.Controller()->setComponentState(garbage.get()), kResultOk);
    EXPECT_EQ(p.Controller()->setState(garbage.get()), kResultOk);
    auto out = Ref<MemoryStream>::Adopt(new MemoryStream());
    EXPECT_EQ(p.Controller()->getState(out.get()), kResultOk);
    // The controller writes nothing to its own state stream.
    EXPECT_TRUE(out->bytes.empty());
    // Garbage passed to the controller must leave the component's saved state byte-identical.
    EXPECT_EQ(p.Save(), before);
}

// ---- Module entry and factory --------------------------------------------------------

TEST(Vst3ModuleEntry, FactoryHasOneClassWithTheRightDescription)
{
    // Two calls return the same object, and each `Ref` releases the reference its call took.
    auto first = Ref<IPluginFactory>::Adopt(GetPluginFactory());
    auto second = Ref<IPluginFactory>::Adopt(GetPluginFactory());
    EXPECT_EQ(first.get(), second.get());

    PFactoryInfo info{};
    ASSERT_EQ(first->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Tavrel");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    ASSERT_EQ(first->countClasses(), 1);

    // The class id the factory must report, compared byte for byte both here and in the Unicode
    // info.
    const uint8 expectedId[16] = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E,
                                  'T',  'v',  'R',  'l',  'o',  'D',  'j',  '6'};
    auto factory2 = QueryInterface<IPluginFactory2>(first.get());
    ASSERT_TRUE(factory2);
    PClassInfo2 c{};
    ASSERT_EQ(factory2->getClassInfo2(0, &c), kResultOk);
    EXPECT_EQ(std::memcmp(c.cid, expectedId, 16), 0);
    EXPECT_STREQ(c.category, "Audio Module Class");
    EXPECT_STREQ(c.name, "TavrelBorvikRv3");
    EXPECT_STREQ(c.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(c.version, kVersionText);
    EXPECT_STREQ(c.sdkVersion, "VST 3.7.12");
    // The per-class vendor is left empty, while the factory info above names the vendor.
    EXPECT_STREQ(c.vendor, "");
    EXPECT_EQ(c.classFlags, static_cast<uint32>(kSimpleModeSupported));
    EXPECT_EQ(c.cardinality, kManyInstances);
    // Index 1 is past the single class and must be refused.
    EXPECT_NE(factory2->getClassInfo2(1, &c), kResultOk);

    auto factory3 = QueryInterface<IPluginFactory3>(first.get());
    ASSERT_TRUE(factory3);
    PClassInfoW w{};
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &w), kResultOk);
    // The wide name is converted from UTF-16 with 64 as the limit passed to `Utf16ToUtf8`.
    EXPECT_EQ(Utf16ToUtf8(w.name, 64), "TavrelBorvikRv3");
    EXPECT_EQ(std::memcmp(w.cid, expectedId, 16), 0);
}

// The factory is counted by references and shared while any reference is held. Once the count
// reaches zero, a new call must build a working one again.
TEST(Vst3ModuleEntry, FactoryLivesUntilItsLastReference)
{
    IPluginFactory* a = GetPluginFactory();
    IPluginFactory* b = GetPluginFactory();
    ASSERT_EQ(a, b);
    // Two `GetPluginFactory` calls left two references, so the first release returns 1 and the
    // second returns 0.
    EXPECT_EQ(b->release(), 1u);
    EXPECT_EQ(a->release(), 0u);
    // Gone; the next call makes a new one that works.
    auto again = Ref<IPluginFactory>::Adopt(GetPluginFactory());
    EXPECT_EQ(again->countClasses(), 1);
}

TEST(Vst3ModuleEntry, OneObjectIsComponentProcessorAndController)
{
    auto factory = Ref<IPluginFactory>::Adopt(GetPluginFactory());
    void* obj = nullptr;
    // Asking for the controller first must work as well as asking for the component, because one
    // object implements all of them.
    ASSERT_EQ(factory->createInstance(PluginClassId().data(), IEditController::iid.data(), &obj), kResultOk);
    auto controller = Ref<IEditController>::Adopt(static_cast<IEditController*>(obj));
    auto component = QueryInterface<IComponent>(controller.get());
    auto processor = QueryInterface<IAudioProcessor>(controller.get());
    ASSERT_TRUE(component && processor);
    // Querying `FUnknown` from two interfaces gives the same pointer only if they share one object
    // identity.
    auto unknownA = QueryInterface<FUnknown>(component.get());
    auto unknownB = QueryInterface<FUnknown>(processor.get());
    EXPECT_EQ(unknownA.get(), unknownB.get());
    EXPECT_TRUE(QueryInterface<IInfoListener>(component.get()));

    const uint8 wrongId[16] = {1};
    // Starts from a non-null value, so the test proves a failed `createInstance` writes null into
    // `obj`.
    obj = reinterpret_cast<void*>(1);
    EXPECT_NE(factory->createInstance(reinterpret_cast<const int8*>(wrongId), IComponent::iid.data(), &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
}

// ---- Parameters and buses ---------------------------------------------------------------

TEST(Vst3Wrapper, ParametersAsTheHostSeesThem)
{
    Instance p;
    IEditController* c = p.Controller();
    // One more than the plug-in's parameters: the bypass parameter the wrapper adds.
    ASSERT_EQ(c->getParameterCount(), kNumParams + 1);
    int bypasses = 0;
    for (int32 i = 0; i < c->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(c->getParameterInfo(i, &info), kResultOk);
        if (info.flags & ParameterInfo::kIsBypass) {
            ++bypasses;
            EXPECT_EQ(info.id, kBypassParamId);
            // The bypass id lies above every plug-in index, so it cannot collide with ids 0 to
            // `kNumParams - 1`.
            EXPECT_GE(info.id, static_cast<ParamID>(kNumParams));
            EXPECT_EQ(info.stepCount, 1);
            continue;
        }
        // Non-bypass entries are expected in index order, with the info index equal to the
        // parameter id.
        const auto* param = p.Plugin().GetParam(i);
        EXPECT_EQ(info.id, static_cast<ParamID>(i));
        EXPECT_EQ(Utf16ToUtf8(info.title), param->GetName());
        EXPECT_EQ(Utf16ToUtf8(info.units), param->GetLabel());
        // A stepped parameter reports its range as the step count; a range of 0 to 4 gives 4. A
        // continuous one reports 0.
        EXPECT_EQ(info.stepCount, param->IsStepped() ? static_cast<int>(param->GetMax() - param->GetMin()) : 0);
        EXPECT_TRUE(info.flags & ParameterInfo::kCanAutomate);
    }
    EXPECT_EQ(bypasses, 1);
    ParameterInfo none{};
    // Index `kNumParams + 1` is one past the last entry, bypass included.
    EXPECT_NE(c->getParameterInfo(kNumParams + 1, &none), kResultOk);

    struct Text {
        ParamId id;
        double normalized;
        const char* text;
    };
    // Each text shown for a normalized value must parse back to that same value within 1e-9.
    // Display and parsing must therefore agree.
    for (const Text& t : {Text{ParamId::LimiterType, 0.5, "Borvik Rv2"},
                          Text{ParamId::SyncReleaseToTempo, 0.0, "No sync"}, Text{ParamId::Delta, 1.0, "on"},
                          Text{ParamId::ClipperGain, 0.2, "0.0"}, Text{ParamId::LimiterRelease, 1.0, "500"}}) {
        String128 s{};
        ASSERT_EQ(c->getParamStringByValue(ToIndex(t.id), t.normalized, s), kResultOk);
        EXPECT_EQ(Utf16ToUtf8(s), t.text);
        double back = -1;
        ASSERT_EQ(c->getParamValueByString(ToIndex(t.id), s, &back), kResultOk) << t.text;
        EXPECT_NEAR(back, t.normalized, 1e-9) << t.text;
    }
    String128 withUnit{};
    // Spaces around the number and a trailing unit must be accepted when a value is parsed.
    CopyString16(withUnit, 128, u" -3 dB ");
    double v = -1;
    EXPECT_EQ(c->getParamValueByString(ToIndex(ParamId::LimiterCeiling), withUnit, &v), kResultOk);
    EXPECT_NEAR(v, 12.0 / 15.0, 1e-9);
    CopyString16(withUnit, 128, u"loud");
    // Text with no number is refused.
    EXPECT_NE(c->getParamValueByString(ToIndex(ParamId::LimiterCeiling), withUnit, &v), kResultOk);
}

TEST(Vst3Wrapper, BusArrangementsOneToOneOrTwoToTwo)
{
    Instance p;
    struct Case {
        SpeakerArrangement in, out;
        bool accepted;
        int channels; // afterwards
    };
    // The cases run in order on one instance. After a rejection the output width stays at the last
    // accepted layout, which is stereo.
    const Case cases[] = {
        {SpeakerArr::kMono, SpeakerArr::kMono, true, 1},
        {SpeakerArr::kStereo, SpeakerArr::kStereo, true, 2},
        {SpeakerArr::kMono, SpeakerArr::kStereo, false, 2},
        {SpeakerArr::kSpeakerR, SpeakerArr::kSpeakerR, false, 2},
        {0x3F, 0x3F, false, 2},
        {SpeakerArr::kEmpty, SpeakerArr::kEmpty, false, 2},
    };
    for (const Case& c : cases) {
        SpeakerArrangement in = c.in, out = c.out;
        // Prints the rejected arrangement in hex to show which case failed.
        EXPECT_EQ(p.Processor()->setBusArrangements(&in, 1, &out, 1) == kResultOk, c.accepted) << std::hex << c.in;
        BusInfo info{};
        ASSERT_EQ(p.component->getBusInfo(kAudio, kOutput, 0, &info), kResultOk);
        EXPECT_EQ(info.channelCount, c.channels);
    }
}

// The wrapper offers the widths of the plug-in's channel I/O, not widths of
// its own: one bus each way, of a width the I/O pairs with itself.
TEST(Vst3Wrapper, BusWidthsComeFromThePluginsChannelIO)
{
    // Each case builds its own plug-in from a channel I/O string, bypassing the factory. That
    // shows the bus widths come from that string alone.
    struct Case {
        const char* channelIO;
        int initial;       // channels before any arrangement
        bool mono, stereo; // accepted
    };
    const Case cases[] = {
        {"1-1 2-2", 2, true, true},
        {"1-1", 1, true, false},
        // Mono to stereo, a side chain and a width without an arrangement
        // have no place in one bus each way.
        {"1-2 2.1-2 6-6 2-2", 2, false, true},
        {"", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channelIO);
        framework::Config config;
        config.channelIOStr = c.channelIO;
        // A plain `new` gives a reference count the `Adopt` below takes over. This wrapper is
        // never initialised, and no initialisation is needed to read bus info or process.
        auto* wrapper = new Vst3Plugin(std::make_unique<framework::PluginBase>(framework::InstanceInfo{}, config));
        auto component = Ref<IComponent>::Adopt(static_cast<IComponent*>(static_cast<ComponentFacet*>(wrapper)));
        auto* processor = static_cast<IAudioProcessor*>(wrapper);
        auto width = [&] {
            BusInfo info{};
            EXPECT_EQ(component->getBusInfo(kAudio, kInput, 0, &info), kResultOk);
            return info.channelCount;
        };
        EXPECT_EQ(width(), c.initial);
        // Tries mono, then stereo, on the same wrapper. A rejected layout must leave the width
        // that was there before.
        for (auto [arrangement, accepted, channels] :
             {std::tuple{SpeakerArr::kMono, c.mono, 1}, std::tuple{SpeakerArr::kStereo, c.stereo, 2}}) {
            const int before = width();
            SpeakerArrangement in = arrangement, out = arrangement;
            // In VST3, `kResultTrue` has the same value as `kResultOk`, so this compares success.
            EXPECT_EQ(processor->setBusArrangements(&in, 1, &out, 1) == kResultTrue, accepted) << channels;
            EXPECT_EQ(width(), accepted ? channels : before);
        }

        // A stereo block through whatever layout is left stays inside the
        // wrapper's buffers, which are as wide as its widest bus (none here
        // without one), and a wrapper without a bus leaves silence.
        ProcessSetup setup{kRealtime, kSample32, 64, 48000};
        // A block of 64 stereo frames is announced even where no bus is two channels wide.
        ASSERT_EQ(processor->setupProcessing(&setup), kResultOk);
        std::vector<float> left(64, 0.5f), right(64, 0.5f);
        float* channels[] = {left.data(), right.data()};
        AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = outBus.numChannels = 2;
        // Input and output share the same channel arrays, so the block is processed in place and
        // `left` shows what was written.
        inBus.channelBuffers32 = outBus.channelBuffers32 = channels;
        ProcessData data = test::OneBusBlock(inBus, outBus, 64);
        ASSERT_EQ(processor->process(&data), kResultOk);
        if (width() == 0) {
            EXPECT_EQ(left, std::vector<float>(64, 0.0f)) << "no bus, no sound";
        }
    }
}

// ---- Processing ----------------------------------------------------------------------------

TEST(Vst3Wrapper, ZeroFrameCallAppliesChangesAndTempo)
{
    Instance p;
    auto changes = Ref<ParamChanges>::Adopt(new ParamChanges());
    // Two points for one parameter in one queue. Only the value at the later offset, 7, is kept.
    changes->Add(ToIndex(ParamId::LimiterType), 0, 0.0);
    changes->Add(ToIndex(ParamId::LimiterType), 7, 1.0); // the last point counts
    // The bypass id arrives in the same queue as plug-in parameters and must reach both the
    // plug-in and the controller.
    changes->Add(kBypassParamId, 0, 1.0);
    changes->Add(999, 0, 0.5); // unknown: ignored

    struct Tempo {
        uint32 state;
        double tempo;
        double expected;
    };
    double tempo = p.Plugin().GetTempo();
    // The same change queue is flushed with each context. Tempo is taken only when flagged valid
    // and above zero, so 140 without the flag, 0 and -5 all leave 90.
    for (const Tempo& t :
         {Tempo{ProcessContext::kTempoValid, 90.0, 90.0}, Tempo{0, 140.0, 90.0},
          Tempo{ProcessContext::kTempoValid, 0.0, 90.0}, Tempo{ProcessContext::kTempoValid, -5.0, 90.0}}) {
        ProcessContext context{};
        context.state = t.state;
        context.tempo = t.tempo;
        ASSERT_EQ(Flush(p, changes.get(), nullptr, &context), kResultOk);
        tempo = p.Plugin().GetTempo();
        EXPECT_EQ(tempo, t.expected) << t.tempo;
    }
    // Normalized 1.0 on the limiter type gives a cached 4.0, as in the state test's scaling.
    EXPECT_EQ(p.Plugin().CachedValue(ParamId::LimiterType), 4.0);
    EXPECT_EQ(p.Controller()->getParamNormalized(ToIndex(ParamId::LimiterType)), 1.0);
    EXPECT_TRUE(p.Plugin().GetBypassed());
    EXPECT_EQ(p.Controller()->getParamNormalized(kBypassParamId), 1.0);
}

// Only an offline render lets processing wait (for the meters); every other
// mode, and a set-up after it, is real time again.
TEST(Vst3Wrapper, ProcessModeTellsThePluginWhetherItMayWait)
{
    Instance p;
    // Alternates the modes so that a later real-time or prefetch setup is seen to clear the
    // offline flag.
    for (const auto& [mode, offline] : {std::pair{kOffline, true}, std::pair{kRealtime, false},
                                        std::pair{kOffline, true}, std::pair{kPrefetch, false}}) {
        ProcessSetup setup{mode, kSample32, 512, 48000};
        ASSERT_EQ(p.Processor()->setupProcessing(&setup), kResultOk);
        EXPECT_EQ(p.Plugin().IsRenderingOffline(), offline) << mode;
    }
}

// A host passing more channels or frames than it prepared: nothing outside
// the buffers is touched, every frame is processed, extra channels are silent.
TEST(Vst3Wrapper, MoreChannelsAndFramesThanPreparedStayInBounds)
{
    // 64 frames are prepared, but 200 frames are passed over 8 channels. Each buffer also has 16
    // guard slots holding a marker value.
    constexpr int kPrepared = 64;
    constexpr int kFrames = 200;
    constexpr int kChannels = 8;
    constexpr int kGuard = 16;
    constexpr float kCanary = 1234.5f;
    // The same check runs on 32-bit and 64-bit sample buffers, with the matching symbolic size
    // passed to `OneBusBlock`.
    for (bool use64 : {false, true}) {
        SCOPED_TRACE(use64 ? "64-bit" : "32-bit");
        Instance p;
        p.Setup(kPrepared);
        std::vector<std::vector<double>> in(kChannels), out(kChannels);
        std::vector<std::vector<float>> in32(kChannels), out32(kChannels);
        std::vector<double*> inPtr, outPtr;
        std::vector<float*> in32Ptr, out32Ptr;
        for (int c = 0; c < kChannels; ++c) {
            // Every slot starts as the marker, so any frame left unwritten, or written past the
            // end, shows up.
            in[c].assign(kFrames + kGuard, kCanary);
            out[c].assign(kFrames + kGuard, kCanary);
            in32[c].assign(kFrames + kGuard, kCanary);
            out32[c].assign(kFrames + kGuard, kCanary);
            for (int i = 0; i < kFrames; ++i)
                in[c][i] = in32[c][i] = static_cast<float>(0.5 * std::sin(0.05 * i));
            inPtr.push_back(in[c].data());
            outPtr.push_back(out[c].data());
            in32Ptr.push_back(in32[c].data());
            out32Ptr.push_back(out32[c].data());
        }
        AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = outBus.numChannels = kChannels;
        if (use64) {
            inBus.channelBuffers64 = inPtr.data();
            outBus.channelBuffers64 = outPtr.data();
        } else {
            inBus.channelBuffers32 = in32Ptr.data();
            outBus.channelBuffers32 = out32Ptr.data();
        }
        // 200 frames against a setup of 64: processing must still cover every frame without using
        // more than the space it prepared.
        ProcessData data = test::OneBusBlock(inBus, outBus, kFrames, use64 ? kSample64 : kSample32);
        ASSERT_EQ(p.Processor()->process(&data), kResultOk);
        for (int c = 0; c < kChannels; ++c) {
            for (int i = 0; i < kFrames; ++i) {
                const double v = use64 ? out[c][i] : out32[c][i];
                ASSERT_TRUE(std::isfinite(v)) << c << "/" << i;
                // Every frame of every channel must be written, including those past the prepared
                // 64.
                ASSERT_NE(v, kCanary) << "frame " << i << " of channel " << c << " not written";
                // The bus is stereo, so channels 2 to 7 must come out as exact zeros.
                if (c >= 2) {
                    ASSERT_EQ(v, 0.0) << "extra channel " << c;
                }
            }
            // The guard slots of both output and input must still hold the marker.
            for (int i = kFrames; i < kFrames + kGuard; ++i) {
                ASSERT_EQ(use64 ? out[c][i] : out32[c][i], kCanary) << "written past the end of channel " << c;
                ASSERT_EQ(use64 ? in[c][i] : in32[c][i], kCanary);
            }
        }
    }
}

// Bypass taken while the audio runs: from that block on the output is the
// input delayed by the latency, the first latency frames of it from the
// blocks processed before, in blocks of a size that wraps the delay line.
TEST(Vst3Wrapper, BypassTakenMidStreamPlaysTheInputDelayedByTheLatency)
{
    // The block size is the one the comment above says wraps the delay line.
    constexpr int kBlock = 509;
    Instance p;
    auto lookahead = Ref<ParamChanges>::Adopt(new ParamChanges());
    // Full lookahead is flushed before `Setup` so a large latency is in force while audio runs.
    // The check below requires more than 100 frames.
    lookahead->Add(ToIndex(ParamId::LimiterLookahead), 0, 1.0);
    ASSERT_EQ(Flush(p, lookahead.get()), kResultOk);
    p.Setup(kBlock);
    std::vector<float> in[2], out[2];
    // 80 blocks are run, with bypass taken at the start of block 60.
    const int total = kBlock * 80;
    for (int c = 0; c < 2; ++c) {
        in[c].resize(static_cast<std::size_t>(total));
        out[c].resize(static_cast<std::size_t>(total));
        for (int i = 0; i < total; ++i)
            in[c][static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(0.01 * i * (c + 1)) + 1e-3 * (i % 13));
    }
    // The latency is read just before bypass is set, and the check uses that value for every later
    // frame.
    const int bypassFrom = kBlock * 60;
    // Stays 0 until block 60, so `ASSERT_GT` also fails if bypass was never reached.
    int latency = 0;
    for (int at = 0; at < total; at += kBlock) {
        if (at == bypassFrom) {
            latency = p.Plugin().GetLatency();
            p.Plugin().SetBypassed(true);
        }
        float* inPtr[2] = {in[0].data() + at, in[1].data() + at};
        float* outPtr[2] = {out[0].data() + at, out[1].data() + at};
        AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = inPtr;
        outBus.channelBuffers32 = outPtr;
        ProcessData data = test::OneBusBlock(inBus, outBus, kBlock, kSample32);
        ASSERT_EQ(p.Processor()->process(&data), kResultOk);
    }
    ASSERT_GT(latency, 100);
    // Needs exact equality. The input adds a term that repeats every 13 frames to its sines, so
    // the check does not rest on a plain sine alone.
    for (int c = 0; c < 2; ++c)
        for (int i = bypassFrom; i < total; ++i)
            ASSERT_EQ(out[c][static_cast<std::size_t>(i)], in[c][static_cast<std::size_t>(i - latency)])
                << "channel " << c << ", frame " << i - bypassFrom << " of the bypass";
}

// ---- Informing the host -----------------------------------------------------------------------

TEST(Vst3Wrapper, PluginEditsReachTheHostOnAPathItAcceptsFromThatThread)
{
    Instance p; // initialised on this thread: the host's main thread
    auto handler = Ref<Handler>::Adopt(new Handler());
    // The handler double records each call together with its kind, id, value and thread.
    ASSERT_EQ(p.Controller()->setComponentHandler(handler.get()), kResultOk);

    // The editor, on the main thread: a gesture straight to the handler.
    p.Plugin().BeginInformHostOfParamChangeFromUI(ToIndex(ParamId::Delta));
    // The editor's gesture arrives as begin, perform and end, in that order, straight to the
    // handler.
    p.Plugin().SendParameterValueFromUI(ToIndex(ParamId::Delta), 1.0);
    p.Plugin().EndInformHostOfParamChangeFromUI(ToIndex(ParamId::Delta));
    // `Calls` returns everything recorded so far, so counts grow over the test.
    const auto calls = handler->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "begin");
    EXPECT_EQ(calls[1].what, "perform");
    EXPECT_EQ(calls[1].value, 1.0);
    EXPECT_EQ(calls[2].what, "end");

    // A bare value from the page (it sends no gestures) gets one of its own.
    p.Plugin().SendParameterValueFromUI(ToIndex(ParamId::Delta), 0.0);
    // One bare value adds a full gesture of its own: three more calls, six in all.
    const auto bare = handler->Calls();
    ASSERT_EQ(bare.size(), 6u);
    EXPECT_EQ(bare[3].what, "begin");
    EXPECT_EQ(bare[4].what, "perform");
    EXPECT_EQ(bare[4].value, 0.0);
    EXPECT_EQ(bare[5].what, "end");
    EXPECT_EQ(bare[5].id, static_cast<ParamID>(ToIndex(ParamId::Delta)));

    // Another thread (the idle timer's): nothing to the handler; the next
    // process call hands the latest value out as an output change.
    std::thread other([&] {
        // Two changes from a non-main thread. Only the later value, 0.5, is meant to reach the
        // host.
        p.Plugin().InformHostOfParamChange(ToIndex(ParamId::LimiterRelease), 0.25);
        p.Plugin().InformHostOfParamChange(ToIndex(ParamId::LimiterRelease), 0.5);
    });
    other.join();
    // Nothing new reaches the handler from that thread.
    EXPECT_EQ(handler->Calls().size(), 6u);
    auto out = Ref<ParamChanges>::Adopt(new ParamChanges());
    ASSERT_EQ(Flush(p, nullptr, out.get()), kResultOk);
    // One parameter carries the value, not one entry per change.
    EXPECT_EQ(out->getParameterCount(), 1);
    EXPECT_EQ(out->Last(ToIndex(ParamId::LimiterRelease)), 0.5);
    auto next = Ref<ParamChanges>::Adopt(new ParamChanges());
    ASSERT_EQ(Flush(p, nullptr, next.get()), kResultOk);
    // The pending value is handed out once. A second flush finds nothing to send.
    EXPECT_EQ(next->getParameterCount(), 0);
    p.Controller()->setComponentHandler(nullptr);
}

// The latency is reported on the audio thread; the host hears of it on its
// UI thread only, at its next call there, once for any number of changes.
TEST(Vst3Wrapper, LatencyChangeReachesTheHostOnItsUiThreadOnly)
{
    Instance p; // initialised on this thread: the host's UI thread
    auto handler = Ref<Handler>::Adopt(new Handler());
    p.Controller()->setComponentHandler(handler.get());
    // Collects the thread of each restart call the handler has seen. It also checks that every
    // restart carries the latency-changed flag.
    const auto restarts = [&] {
        std::vector<std::thread::id> threads;
        for (const auto& call : handler->Calls())
            if (call.what == "restart") {
                EXPECT_EQ(static_cast<int32>(call.id), kLatencyChanged);
                threads.push_back(call.thread);
            }
        return threads;
    };
    std::thread audio([&] {
        // Two latency changes from another thread. The host must see them as a single restart.
        p.wrapper->InformHostOfLatencyChange(441);
        p.wrapper->InformHostOfLatencyChange(442);
        p.Controller()->getParamNormalized(0); // a host call on another thread passes nothing on
    });
    audio.join();
    // Waits so that any background delivery would have happened. The empty list below then shows
    // only a host call on the UI thread delivers it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // no thread of ours passes it on either
    EXPECT_TRUE(restarts().empty());

    // The first UI-thread call passes the restart on. The second finds nothing left, so exactly
    // one restart is recorded, on this thread.
    p.Controller()->getParamNormalized(0);
    p.Controller()->getParamNormalized(0);
    EXPECT_EQ(restarts(), std::vector<std::thread::id>{std::this_thread::get_id()});

    // Each UI-thread entry passes on a change made before it.
    p.wrapper->InformHostOfLatencyChange(10);
    // Both `setParamNormalized` and `getParamStringByValue` count as UI-thread entries. Each
    // passes on the change made just before it, bringing the total to three.
    p.Controller()->setParamNormalized(0, 0.5);
    p.wrapper->InformHostOfLatencyChange(20);
    String128 text{};
    p.Controller()->getParamStringByValue(0, 0.5, text);
    EXPECT_EQ(restarts().size(), 3u);
    // Clears the handler so the wrapper stops calling the test double before the double is
    // released.
    p.Controller()->setComponentHandler(nullptr);
}

TEST(Vst3Wrapper, TrackNamesBecomeValidUtf8)
{
    Instance p;
    // The controller also offers the host's track-info interface, which the tests reach by
    // querying.
    auto listener = QueryInterface<IInfoListener>(p.Controller());
    ASSERT_TRUE(listener);
    struct Case {
        std::u16string name;
        std::string expected;
    };
    // The cases cover plain text, non-ASCII text, lone high and low surrogates replaced by U+FFFD,
    // and a 400-character name cut to 255 bytes.
    const Case cases[] = {
        {u"Drums", "Drums"},
        {u"B\u00e4ss \U0001F3B8", "B\xC3\xA4ss \xF0\x9F\x8E\xB8"},
        {std::u16string(u"Bad ") + char16(0xD800) + u" name", "Bad \xEF\xBF\xBD name"},
        {std::u16string(1, char16(0xDC00)), "\xEF\xBF\xBD"},
        {std::u16string(400, u'x'), std::string(255, 'x')},
    };
    for (const Case& c : cases) {
        auto list = Ref<AttributeList>::Adopt(new AttributeList());
        list->setString(ChannelContext::kChannelNameKey, c.name.c_str());
        // Each call replaces the track name the plug-in holds with the converted one.
        EXPECT_EQ(listener->setChannelContextInfos(list.get()), kResultOk);
        EXPECT_EQ(p.Plugin().GetTrackName(), c.expected);
    }
    // A null attribute list is refused.
    EXPECT_NE(listener->setChannelContextInfos(nullptr), kResultOk);
}

} // namespace
} // namespace tavrel::vst3
