#include "platform/framework/Base64.h"
#include "platform/framework/ByteChunk.h"
#include "platform/framework/DiagnosticLog.h"
#include "platform/framework/HostIdentity.h"
#include "platform/framework/Param.h"
#include "platform/framework/PerUserFolder.h"
#include "platform/framework/PluginBase.h"
#include "support/RecordingWebView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

namespace tavrel::framework {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesToTheFirstForeignCharacter)
{
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [plain, encoded] : rows) {
        EXPECT_EQ(Base64Encode(plain.data(), plain.size()), encoded);
        const auto decoded = Base64Decode(encoded.data(), encoded.size());
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), plain);
    }
    const std::string broken = "Zm9v\nYmFy";
    EXPECT_EQ(Base64Decode(broken.data(), broken.size()).size(), 3u);
    EXPECT_TRUE(Base64Decode(nullptr, 10).empty());
}

TEST(ByteChunk, GrowsInStepsAndReadsOnlyWhatIsThere)
{
    ByteChunk chunk;
    chunk.Put(std::int32_t{614});
    EXPECT_EQ(chunk.Size(), 4u);
    std::int32_t v = 0;
    EXPECT_EQ(chunk.Get(v, 0), 4);
    EXPECT_EQ(v, 614);
    EXPECT_EQ(chunk.Get(v, 1), -1);
    EXPECT_EQ(chunk.Get(v, -1), -1);
    EXPECT_EQ(chunk.Get(v, 4), -1);
}

// A host's stream arrives in small reads; a chunk that grew by a fixed step
// copied everything it held on every step, quadratic in the state's length.
TEST(ByteChunk, CollectingInSmallPiecesReallocatesLogarithmicallyAndKeepsEveryByte)
{
    ByteChunk chunk;
    std::uint8_t piece[128];
    std::size_t reallocations = 0, lastCapacity = 0;
    constexpr std::size_t kPieces = (1u << 20) / sizeof piece;
    for (std::size_t i = 0; i < kPieces; ++i) {
        for (std::size_t k = 0; k < sizeof piece; ++k)
            piece[k] = static_cast<std::uint8_t>(i * 7 + k);
        chunk.PutBytes(piece, sizeof piece);
        if (chunk.Capacity() != lastCapacity) {
            ++reallocations;
            lastCapacity = chunk.Capacity();
        }
    }
    ASSERT_EQ(chunk.Size(), kPieces * sizeof piece);
    EXPECT_LE(reallocations, 9u); // 4 KiB doubling up to 1 MiB; fixed steps took 256
    EXPECT_EQ(chunk.Capacity() % ByteChunk::kGrowStep, 0u);
    for (std::size_t i = 0; i < kPieces; i += 997)
        EXPECT_EQ(chunk.Data()[i * sizeof piece + 5], static_cast<std::uint8_t>(i * 7 + 5)) << "piece " << i;

    ByteChunk small;
    small.Put(std::int32_t{614});
    EXPECT_EQ(small.Capacity(), ByteChunk::kGrowStep); // a usual state still allocates once
    small.Resize(2);
    EXPECT_EQ(small.Size(), 2u);
}

TEST(IParam, KindsConstrainAndDisplay)
{
    IParam gain;
    gain.InitDouble("Gain", 0.0, -6.0, 24.0, 0.1, "dB");
    EXPECT_EQ(gain.GetDisplayText(1.2345), "1.2");
    EXPECT_EQ(gain.GetStepCount(), 0);
    gain.Set(std::nan(""));
    EXPECT_EQ(gain.Value(), -6.0);
    gain.SetNormalized(2.0);
    EXPECT_EQ(gain.Value(), 24.0);

    IParam sw;
    sw.InitBool("Switch", true);
    EXPECT_EQ(sw.Value(), 1.0);
    EXPECT_EQ(sw.GetStepCount(), 1);
    EXPECT_EQ(sw.GetDisplayText(0.2), "off");
    double plain = -1;
    EXPECT_TRUE(sw.MapDisplayText("on", plain));
    EXPECT_EQ(plain, 1.0);
    EXPECT_FALSE(sw.MapDisplayText("On", plain));

    IParam ms;
    ms.InitMilliseconds("Release", 100, 1, 500);
    EXPECT_EQ(ms.GetLabel(), "ms");
    EXPECT_EQ(ms.GetDisplayText(250.7), "251");
}

TEST(HostIdentity, TableTellsSimilarNamesApart)
{
    EXPECT_EQ(LookUpHost("WaveLab Elements 12"), Host::WaveLabElements);
    EXPECT_EQ(LookUpHost("WaveLab Pro 12"), Host::WaveLab);
    EXPECT_EQ(LookUpHost("Logic Pro X"), Host::Logic);
    EXPECT_EQ(LookUpHost("Ardour"), Host::Ardour);
    EXPECT_EQ(LookUpHost("Mixbus 9"), Host::Mixbus);
    EXPECT_EQ(LookUpHost("Some Host"), Host::Unknown);
    EXPECT_EQ(LookUpHost(""), Host::Unknown);
}

TEST(PerUserFolder, FollowsXdgConfigHome)
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(PerUserFolder("P"), "/tmp/xdg-test/P");
    setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: ignored
    EXPECT_NE(PerUserFolder("P"), "relative/P");
    EXPECT_EQ(PerUserFolder("P").substr(PerUserFolder("P").size() - 10), "/.config/P");
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// A page that logs without end costs a bounded amount of memory.
TEST(DiagnosticLog, KeepsTheLastLinesCutToTheirBound)
{
    for (std::size_t i = 0; i < kDiagnosticLines + 6; ++i)
        LogDiagnostic("line " + std::to_string(i));
    LogDiagnostic(std::string(kDiagnosticLineBytes + 100, 'x'));
    const auto lines = RecentDiagnostics();
    ASSERT_EQ(lines.size(), kDiagnosticLines);
    EXPECT_EQ(lines.front(), "line 7");
    EXPECT_EQ(lines[lines.size() - 2], "line " + std::to_string(kDiagnosticLines + 5));
    EXPECT_EQ(lines.back(), std::string(kDiagnosticLineBytes, 'x'));
}

class PresetPlugin : public PluginBase {
public:
    PresetPlugin() : PluginBase(InstanceInfo{}, MakeConfig()) { GetParam(0)->InitDouble("A", 0, 0, 10, 1, ""); }
    static Config MakeConfig()
    {
        Config c;
        c.nParams = 1;
        c.nPresets = 1;
        c.vendorVersion = 0x00010102;
        return c;
    }
    bool WriteStateChunk(ByteChunk& chunk) const override
    {
        chunk.Put(GetParam(0)->Value());
        return true;
    }
    int ReadStateChunk(const ByteChunk& chunk, int pos) override
    {
        double v = 0;
        pos = chunk.Get(v, pos);
        GetParam(0)->Set(v);
        return pos;
    }
};

TEST(PluginBase, PresetSlotIsFilledOnceAndRecalled)
{
    PresetPlugin plugin;
    EXPECT_EQ(plugin.GetVersionText(), "1.1.2");
    EXPECT_FALSE(plugin.RestorePreset(0));
    plugin.GetParam(0)->Set(4);
    plugin.MakeDefaultPreset();
    plugin.GetParam(0)->Set(7);
    plugin.MakeDefaultPreset(); // already filled: unchanged
    EXPECT_EQ(plugin.GetPreset(0)->name, "Empty");
    EXPECT_TRUE(plugin.RestorePreset(0));
    EXPECT_EQ(plugin.GetParam(0)->Value(), 4.0);
    EXPECT_FALSE(plugin.RestorePreset(1));
    EXPECT_EQ(plugin.GetPreset(-1), nullptr);
}

// Without an override, a saved state compares equal only when it holds the
// bytes the plug-in would write now, and is never read past its end.
TEST(PluginBase, DefaultStateComparisonIsByteForByteWithinTheChunk)
{
    PresetPlugin plugin;
    plugin.GetParam(0)->Set(3);
    ByteChunk saved;
    saved.Put(0xABu);
    plugin.WriteStateChunk(saved);
    EXPECT_TRUE(plugin.CompareParamValues(saved, 4));
    EXPECT_FALSE(plugin.CompareParamValues(saved, 0));
    EXPECT_FALSE(plugin.CompareParamValues(saved, 5)); // fewer bytes than a state
    EXPECT_FALSE(plugin.CompareParamValues(saved, -1));
    plugin.GetParam(0)->Set(2);
    EXPECT_FALSE(plugin.CompareParamValues(saved, 4));
}

// The editor sized at a draw scale: a usable one scales the host's window
// once (truncated, as hosts have been given it); one that no display has acts
// as 1 everywhere, so neither the host nor the web view gets a window of 0,
// a negative one or the overflow of a float converted to int.
TEST(PluginBase, DrawScalesThatNoDisplayHasActAsOne)
{
    struct HostWindow final : FormatHost {
        bool ResizeEditorWindow(int width, int height) override
        {
            sizes.emplace_back(width, height);
            return true;
        }
        std::vector<std::pair<int, int>> sizes;
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        float scale;
        float usedScale;
        std::pair<int, int> window;
    } rows[] = {
        // Usable: 0.7f * 800 is 560 in float (559.99... figured in double).
        {1.5f, 1.5f, {1200, 900}},
        {2.0f, 2.0f, {1600, 1200}},
        {0.7f, 0.7f, {560, 420}},
        {16.0f, 16.0f, {12800, 9600}},
        {0.0625f, 0.0625f, {50, 37}},
        // No display has these.
        {0.0f, 1.0f, {800, 600}},
        {-1.0f, 1.0f, {800, 600}},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f, {800, 600}},
        {kInf, 1.0f, {800, 600}},
        {-kInf, 1.0f, {800, 600}},
        {1e30f, 1.0f, {800, 600}},
        {1e-30f, 1.0f, {800, 600}},
        {16.5f, 1.0f, {800, 600}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "scale " << row.scale);
        PresetPlugin plugin;
        HostWindow host;
        test::RecordingWebView view;
        plugin.SetFormatHost(&host);
        plugin.AttachWebView(&view);
        plugin.SetDrawScale(row.scale);
        EXPECT_EQ(plugin.GetDrawScale(), row.usedScale);
        plugin.EditorResizeFromUI(800, 600);
        EXPECT_EQ(host.sizes, (std::vector<std::pair<int, int>>{row.window}));
        EXPECT_EQ(view.bounds, (std::vector<float>{0, 0, 800, 600}));
        EXPECT_EQ(view.scale, row.usedScale);
        plugin.AttachWebView(nullptr);
        plugin.SetFormatHost(nullptr);
    }

    // Without configured bounds, a size near int's limits at the largest
    // scale is held to them rather than converted out of range.
    PresetPlugin plugin;
    HostWindow host;
    plugin.SetFormatHost(&host);
    plugin.SetDrawScale(16.0f);
    plugin.EditorResizeFromUI(std::numeric_limits<int>::max(), std::numeric_limits<int>::min());
    EXPECT_EQ(host.sizes,
              (std::vector<std::pair<int, int>>{{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}}));
    plugin.SetFormatHost(nullptr);
}

} // namespace
} // namespace tavrel::framework
