// The built bundle as a host loads it, on Linux and on Windows alike: the class
// ID hosts store is one identifier in each platform's byte order, the host sees
// 15 parameters and a bypass, and the state bytes are the same on both, so a
// project saved on one system opens on the other.

#include "tools/host/PluginInstance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrel::host {
namespace {

using namespace vst3;

std::shared_ptr<Module> Bundle()
{
    static std::shared_ptr<Module> module = Module::Load(TAVREL_VST3_BUNDLE_PATH);
    return module;
}

// Bytes of a component state: the chunk's length, its JSON text, the bypass word.
std::vector<uint8> ComponentState(const std::string& json, int32 bypass)
{
    std::vector<uint8> bytes;
    // One allocation: growing step by step trips GCC 12's false -Wstringop-overflow.
    bytes.reserve(4 + json.size() + 4);
    auto put32 = [&bytes](uint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8>(v >> (8 * i)));
    };
    put32(static_cast<uint32>(json.size()));
    bytes.insert(bytes.end(), json.begin(), json.end());
    put32(static_cast<uint32>(bypass));
    return bytes;
}

std::string Printable(const std::vector<uint8>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(BundleIdentity, ClassIdIsOneIdentifierInThePlatformsByteOrder)
{
    ASSERT_EQ(Bundle()->Classes().size(), 1u);
    const Uid& id = Bundle()->Classes()[0].cid;
    char text[33];
    UidToText(id, text);
    EXPECT_STREQ(text, "F2AEE70D00DE4F4E5476526C6F446A36");
#if defined(_WIN32)
    // GUID order: the first word and the two halves of the second little-endian.
    const uint8 bytes[16] = {0x0D, 0xE7, 0xAE, 0xF2, 0xDE, 0x00, 0x4E, 0x4F, 'T', 'v', 'R', 'l', 'o', 'D', 'j', '6'};
#else
    const uint8 bytes[16] = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E, 'T', 'v', 'R', 'l', 'o', 'D', 'j', '6'};
#endif
    EXPECT_EQ(id, UidFromBytes(reinterpret_cast<const int8*>(bytes)));
}

TEST(BundleIdentity, FifteenParametersAndABypass)
{
    auto p = PluginInstance::Create(Bundle());
    const char* const names[] = {"Clipper Gain",          "Clipper Type", "Clipper oversampling", "Clipper enabled",
                                 "Limiter Gain",          "Limiter Type", "Limiter Release",      "Limiter ceiling",
                                 "Sync release to Tempo", "Auto release", "Limiter oversampling", "Limiter enabled",
                                 "Gain compensation",     "Delta",        "Limiter lookahead"};
    ASSERT_EQ(p->Parameters().size(), 16u);
    for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(p->Parameters()[i].id, static_cast<ParamID>(i));
        EXPECT_EQ(p->Parameters()[i].title, names[i]);
        EXPECT_FALSE(p->Parameters()[i].IsBypass()) << names[i];
    }
    ASSERT_NE(p->FindBypass(), nullptr);
    EXPECT_EQ(p->FindBypass()->title, "Bypass");
}

// The same bytes the Linux and the Windows module write for one state, and
// read back into the same bytes.
TEST(BundleIdentity, StateBytesAreTheSameOnEveryPlatformAndRoundTrip)
{
    const std::string json =
        R"({"params":[{"name":"Clipper Gain","value":6.300000000000001},{"name":"Clipper Type","value":4.0},)"
        R"({"name":"Clipper oversampling","value":0.0},{"name":"Clipper enabled","value":1.0},)"
        R"({"name":"Limiter Gain","value":0.0},{"name":"Limiter Type","value":4.0},)"
        R"({"name":"Limiter Release","value":123.4},{"name":"Limiter ceiling","value":-1.5},)"
        R"({"name":"Sync release to Tempo","value":0.0},{"name":"Auto release","value":0.0},)"
        R"({"name":"Limiter oversampling","value":2.0},{"name":"Limiter enabled","value":1.0},)"
        R"({"name":"Gain compensation","value":0.0},{"name":"Delta","value":0.0},)"
        R"({"name":"Limiter lookahead","value":1.0}],"version":"1.1.2"})";
    const std::vector<uint8> expected = ComponentState(json, 1);

    auto p = PluginInstance::Create(Bundle());
    ProcessConfig config;
    p->Setup(config);
    p->Activate();
    for (const char* s : {"Clipper Gain=6.3", "Clipper Type=Tape", "Limiter Type=Analog", "Limiter Release=123.4",
                          "Limiter ceiling=-1.5", "Sync release to Tempo=No sync", "Limiter oversampling=4X",
                          "Limiter lookahead=on", "Bypass=on"})
        p->SetParameterByText(s);
    ASSERT_EQ(p->Flush(), kResultOk);
    EXPECT_EQ(Printable(p->SaveComponentState()), Printable(expected));

    auto fresh = PluginInstance::Create(Bundle());
    ASSERT_EQ(fresh->LoadComponentState(expected), kResultOk);
    EXPECT_EQ(Printable(fresh->SaveComponentState()), Printable(expected));
}

} // namespace
} // namespace tavrel::host
