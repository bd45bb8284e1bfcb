// The VST3 state through IComponent::setState and
// IEditController::setComponentState, from a host stream that delivers short
// reads, fails reads after a while, refuses seeks or cannot tell its position.
// The first three bytes of an input choose the stream's behaviour and when the
// idle work runs; the rest is what the stream holds. A restore that reports
// success must leave a state that saves, restores into the other instance and
// saves again to the same bytes.
//
// The idle work (the automatic release writes the release time) runs at points
// the input chooses, not on the process's idle thread: there, where its tick
// fell between a restore and a save would decide the result, and a finding
// would not replay. How it interleaves with a restore is for the stress tests.

#include "platform/vst3/wrapper/ModuleEntry.h"
#include "platform/vst3/wrapper/Vst3Plugin.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/Vst3HostDoubles.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tavrel::vst3 {
namespace {

using fuzz::Check;

struct Behaviour {
    bool failSeeks = false;
    bool failTell = false;
    bool okAtEnd = false;           // a read with nothing left still reports success
    bool deliverAndFail = false;    // a short read delivers and reports failure
    int32 maxPerRead = 0;           // 0: as much as asked
    int failAfterReads = 0;         // 0: never
    bool idleBeforeSave = false;    // idle work between the restore and the save
    bool idleBeforeRestore = false; // idle work in the second instance before it restores
};

class FuzzStream final : public RefCounted<IBStream> {
public:
    FuzzStream(std::vector<uint8> data, Behaviour b) : bytes(std::move(data)), b(b) {}

    tresult TAVREL_VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytesRead)
            *numBytesRead = 0;
        if (buffer == nullptr || numBytes < 0)
            return kInvalidArgument;
        if (b.failAfterReads > 0 && ++reads > b.failAfterReads)
            return kResultFalse;
        const std::size_t left = pos < bytes.size() ? bytes.size() - pos : 0;
        std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(numBytes));
        if (b.maxPerRead > 0)
            n = std::min<std::size_t>(n, static_cast<std::size_t>(b.maxPerRead));
        if (n > 0)
            std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        if (numBytesRead)
            *numBytesRead = static_cast<int32>(n);
        if (n == 0 && numBytes > 0)
            return b.okAtEnd ? kResultOk : kResultFalse;
        return n < static_cast<std::size_t>(numBytes) && b.deliverAndFail ? kResultFalse : kResultOk;
    }
    tresult TAVREL_VST3_CALL write(void*, int32, int32*) override { return kResultFalse; }
    tresult TAVREL_VST3_CALL seek(int64 to, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekCur   ? static_cast<int64>(pos)
                           : mode == kIBSeekEnd ? static_cast<int64>(bytes.size())
                                                : 0;
        if (b.failSeeks || mode < kIBSeekSet || mode > kIBSeekEnd || base + to < 0)
            return kResultFalse;
        pos = static_cast<std::size_t>(base + to);
        if (result)
            *result = static_cast<int64>(pos);
        return kResultOk;
    }
    tresult TAVREL_VST3_CALL tell(int64* where) override
    {
        if (b.failTell || where == nullptr)
            return kResultFalse;
        *where = static_cast<int64>(pos);
        return kResultOk;
    }
    void Rewind() { pos = 0; }

private:
    std::vector<uint8> bytes;
    Behaviour b;
    std::size_t pos = 0;
    int reads = 0;
};

struct Instance {
    Instance()
    {
        auto factory = Ref<IPluginFactory>::Adopt(GetPluginFactory());
        void* obj = nullptr;
        Check(factory->createInstance(PluginClassId().data(), IComponent::iid.data(), &obj) == kResultOk,
              "instance created");
        component = Ref<IComponent>::Adopt(static_cast<IComponent*>(obj));
        wrapper = static_cast<Vst3Plugin*>(static_cast<ComponentFacet*>(component.get()));
        Check(component->initialize(nullptr) == kResultOk, "instance initialised");
        wrapper->Plugin().StopIdleTimer();
    }
    ~Instance() { component->terminate(); }
    IEditController* Controller() { return static_cast<IEditController*>(wrapper); }
    // One run of the idle work, as the idle thread makes it.
    void Idle()
    {
        auto& plugin = wrapper->Plugin();
        const auto hold = plugin.HoldIdleWork();
        plugin.HandleIdle();
    }
    std::vector<uint8> Save()
    {
        auto s = Ref<test::MemoryStream>::Adopt(new test::MemoryStream());
        Check(component->getState(s.get()) == kResultOk, "getState succeeds");
        return s->bytes;
    }

    Ref<IComponent> component;
    Vst3Plugin* wrapper = nullptr;
};

} // namespace
} // namespace tavrel::vst3

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrel::vst3;
    tavrel::fuzz::UsePrivateConfigHome();
    if (size < 3)
        return 0;
    Behaviour b;
    b.failSeeks = data[0] & 1;
    b.failTell = data[0] & 2;
    b.okAtEnd = data[0] & 4;
    b.deliverAndFail = data[0] & 8;
    b.maxPerRead = data[1];
    b.failAfterReads = data[2];
    b.idleBeforeSave = data[0] & 16;
    b.idleBeforeRestore = data[0] & 32;
    std::vector<uint8> bytes(data + 3, data + size);

    // Instances live for the run (costly to construct); a host restores
    // states into the same instance many times too.
    static Instance restored;
    static Instance clean;
    auto stream = Ref<FuzzStream>::Adopt(new FuzzStream(bytes, b));
    const tresult r = restored.component->setState(stream.get());
    tavrel::fuzz::Check(r == kResultOk || r == kResultFalse, "setState answers true or false");
    stream->Rewind();
    tavrel::fuzz::Check(restored.Controller()->setComponentState(stream.get()) == kResultOk,
                        "the controller keeps no state");

    // With automatic release on, this moves the release time the state set.
    if (b.idleBeforeSave)
        restored.Idle();

    if (r == kResultOk) {
        const auto saved = restored.Save();
        if (b.idleBeforeRestore)
            clean.Idle();
        auto again = Ref<test::MemoryStream>::Adopt(new test::MemoryStream(saved));
        tavrel::fuzz::Check(clean.component->setState(again.get()) == kResultOk, "a saved state restores");
        tavrel::fuzz::Check(clean.Save() == saved, "a restored state saves the same bytes");
    }
    return 0;
}
