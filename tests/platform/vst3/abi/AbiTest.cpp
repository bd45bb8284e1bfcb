// The declarations against the facts of the binary interface: ID byte order,
// vtable slot order, string helpers and the reference-counted base.

#include "platform/vst3/abi/Vst3.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrel::vst3 {
namespace {

TEST(Vst3Ids, ByteOrderOnBothPlatformFamilies)
{
    // MakeUid takes four 32-bit words plus a flag for the Windows layout; with the flag false,
    // every word is stored most significant byte first, so 0xE831FF31 becomes E8 31 FF 31.
    const Uid unixOrder = MakeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802, false);
    const uint8 unixBytes[16] = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
    EXPECT_EQ(std::memcmp(unixOrder.bytes, unixBytes, 16), 0);
    // With the flag true, the first word is reversed (31 FF 31 E8) and the second is split into
    // two 16-bit halves, each reversed (D5 F2, then 01 43); the last eight bytes are unchanged.
    const Uid windows = MakeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802, true);
    const uint8 windowsBytes[16] = {0x31, 0xFF, 0x31, 0xE8, 0xD5, 0xF2, 0x01, 0x43,
                                    0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
    EXPECT_EQ(std::memcmp(windows.bytes, windowsBytes, 16), 0);

    // FUnknown is the same on both; the text form is the words in order on both.
    EXPECT_EQ(MakeUid(0, 0, 0xC0000000, 0x46, true), MakeUid(0, 0, 0xC0000000, 0x46, false));
    char text[33];
    UidToText(unixOrder, text, false);
    EXPECT_STREQ(text, "E831FF31F2D54301928EBBEE25697802");
    // The text form undoes the layout, so both IDs print the same 32 hex digits, written into 32
    // characters plus a terminator.
    UidToText(windows, text, true);
    EXPECT_STREQ(text, "E831FF31F2D54301928EBBEE25697802");
    EXPECT_EQ(IComponent::iid, unixOrder); // this build is Linux

    // SameUid compares a raw 16-byte pointer with an ID: null never matches, and the
    // Windows-ordered bytes do not match the Linux ID.
    EXPECT_TRUE(SameUid(unixOrder.data(), IComponent::iid));
    EXPECT_FALSE(SameUid(nullptr, IComponent::iid));
    EXPECT_FALSE(SameUid(windows.data(), IComponent::iid));
}

// Reads the function a vtable slot points at, to pin the slot order.
template <class I>
void* Slot(I* object, int index)
{
    // The first pointer-sized word of a polymorphic object points at its table of function
    // pointers, and this returns entry `index` of that table.
    return (*reinterpret_cast<void***>(object))[index];
}

// Each override records and returns its own code. IComponent methods return their slot number (3
// to 13, after the three FUnknown slots), and IAudioProcessor methods return 100 plus their slot
// number, so a wrong slot returns a wrong code.
struct Recorder final : RefCounted<IComponent, IAudioProcessor> {
    int last = -1;
    tresult initialize(FUnknown*) override { return last = 3; }
    tresult terminate() override { return last = 4; }
    tresult getControllerClassId(TUID) override { return last = 5; }
    tresult setIoMode(IoMode) override { return last = 6; }
    int32 getBusCount(MediaType, BusDirection) override { return last = 7; }
    tresult getBusInfo(MediaType, BusDirection, int32, BusInfo*) override { return last = 8; }
    tresult getRoutingInfo(RoutingInfo*, RoutingInfo*) override { return last = 9; }
    tresult activateBus(MediaType, BusDirection, int32, TBool) override { return last = 10; }
    tresult setActive(TBool) override { return last = 11; }
    tresult setState(IBStream*) override { return last = 12; }
    tresult getState(IBStream*) override { return last = 13; }
    tresult setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32) override { return last = 103; }
    tresult getBusArrangement(BusDirection, int32, SpeakerArrangement*) override { return last = 104; }
    tresult canProcessSampleSize(int32) override { return last = 105; }
    uint32 getLatencySamples() override { return static_cast<uint32>(last = 106); }
    tresult setupProcessing(ProcessSetup*) override { return last = 107; }
    tresult setProcessing(TBool) override { return last = 108; }
    tresult process(ProcessData*) override { return last = 109; }
    uint32 getTailSamples() override { return static_cast<uint32>(last = 110); }
};

TEST(Vst3Interfaces, SlotsFollowDeclarationOrderAfterTheBase)
{
    // A new object starts with one reference, which the r->release() at the end drops.
    auto* r = new Recorder();
    IComponent* c = r;
    // Call through raw slots as a C host would: slot n with `this` first.
    using Call0 = tresult (*)(void*);
    using CallState = tresult (*)(void*, IBStream*);
    EXPECT_EQ(reinterpret_cast<Call0>(Slot(c, 4))(c), 4); // terminate
    EXPECT_EQ(reinterpret_cast<CallState>(Slot(c, 12))(c, nullptr), 12);
    EXPECT_EQ(reinterpret_cast<CallState>(Slot(c, 13))(c, nullptr), 13);
    IAudioProcessor* a = r;
    using CallProcess = tresult (*)(void*, ProcessData*);
    EXPECT_EQ(reinterpret_cast<CallProcess>(Slot(a, 9))(a, nullptr), 109);
    using CallTail = uint32 (*)(void*);
    EXPECT_EQ(reinterpret_cast<CallTail>(Slot(a, 10))(a), 110u);
    // Slot 2 is release on every interface: dropping the last reference frees.
    using Release = uint32 (*)(void*);
    // The count goes from 1 to 2, so the release through slot 2 returns 1 and the following
    // r->release() returns it to zero.
    r->addRef();
    EXPECT_EQ(reinterpret_cast<Release>(Slot(a, 2))(a), 1u);
    r->release();
}

TEST(Vst3Interfaces, QueryInterfaceWalksBasesAndCounts)
{
    auto* r = new Recorder();
    struct Case {
        const Uid* id;
        void* expected;
    } cases[] = {
        {&FUnknown::iid, static_cast<FUnknown*>(static_cast<IComponent*>(r))},
        {&IPluginBase::iid, static_cast<IPluginBase*>(r)},
        {&IComponent::iid, static_cast<IComponent*>(r)},
        {&IAudioProcessor::iid, static_cast<IAudioProcessor*>(r)},
    };
    for (const auto& c : cases) {
        void* obj = nullptr;
        ASSERT_EQ(r->queryInterface(c.id->data(), &obj), kResultOk);
        EXPECT_EQ(obj, c.expected);
    }
    // One reference from construction plus one for each of the four successful queries.
    EXPECT_EQ(r->RefCountForTest(), 5u);
    void* obj = r;
    // obj starts non-null to show that a failed query clears it.
    EXPECT_EQ(r->queryInterface(IEditController::iid.data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // A null out-pointer is rejected, and the count stays at 5, so the loop below drops the four
    // query references back to 1.
    EXPECT_EQ(r->queryInterface(IComponent::iid.data(), nullptr), kInvalidArgument);
    for (int i = 0; i < 4; ++i)
        r->release();
    {
        // The holder adds a reference (count 2) and gives it back when it leaves scope (count 1).
        auto held = QueryInterface<IAudioProcessor>(static_cast<IComponent*>(r));
        ASSERT_TRUE(held);
        EXPECT_EQ(r->RefCountForTest(), 2u);
    }
    EXPECT_EQ(r->RefCountForTest(), 1u);
    EXPECT_EQ(r->release(), 0u);
}

TEST(Vst3Strings, CopiesTruncateAndTerminate)
{
    char16 small[4];
    // Four units hold three characters and the terminator.
    CopyString16(small, 4, u"abcdef");
    EXPECT_EQ(std::u16string(small), u"abc");
    // Half a surrogate pair is never left at the cut.
    CopyString16(small, 4, u"ab\U0001F600");
    EXPECT_EQ(std::u16string(small), u"ab");
    char tiny[3];
    CopyString8(tiny, 3, "hello");
    EXPECT_STREQ(tiny, "he");
    CopyString8(tiny, 0, "untouched"); // no write at all
    String128 title;
    CopyUtf8ToString16(title, 128, "Grüße \xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8(title), "Grüße \xF0\x9F\x98\x80");
}

TEST(Vst3Strings, MalformedTextBecomesReplacementCharacters)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"\xC3", u"\uFFFD"},                     // cut short
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"}, // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
    };
    // Overlong and surrogate encodings give one U+FFFD per byte, a truncated lead byte gives one,
    // and decoding picks up again at the next byte, so "b" survives.
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    // A high surrogate followed by a non-surrogate, and a low surrogate on its own, each become
    // U+FFFD, which is EF BF BD in UTF-8.
    const char16 lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    EXPECT_EQ(Utf16ToUtf8(lone), "a\xEF\xBF\xBD"
                                 "b\xEF\xBF\xBD");
    const char16 unterminated[3] = {u'x', u'y', u'z'};
    // With an explicit length, only two units are read and no terminator is needed.
    EXPECT_EQ(Utf16ToUtf8(unterminated, 2), "xy");
}

} // namespace
} // namespace tavrel::vst3
