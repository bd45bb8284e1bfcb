/*
 * Tests how the plug-in saves its parameters to a state chunk and reads them back. A state is a
 * 32-bit count followed by that many bytes of JSON text. WriteStateChunk appends a state to a
 * chunk. ReadStateChunk reads one from a given offset and returns the position just after it, or
 * -1. The tests check those positions, the parameter values, how many parameters a read
 * re-applies, and when preset slot 0 is filled with the current state after a failed read.
 */
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using tavrel::framework::ByteChunk;

// Counts the parameter re-applications a restore makes.
class CountingPlugin : public TavrelBorvikRv3 {
public:
    CountingPlugin() : TavrelBorvikRv3(tavrel::framework::InstanceInfo{}) {}
    // Counts the calls made from outside; "Auto release" re-applies another
    // parameter through the same hook, which is not counted again.
    void ApplyParamChange(int paramIdx) override
    {
        // Only the outermost call counts: depth is 0 only there, and a nested call made through
        // the base class sees 1 and is skipped; the decrement below restores it.
        if (depth++ == 0)
            ++applied;
        TavrelBorvikRv3::ApplyParamChange(paramIdx);
        --depth;
    }
    int applied = 0;
    int depth = 0;
};

// The count is written apart from the text, with no terminator, so a test can give a count that
// does not match the text and fake a damaged chunk.
ByteChunk ChunkWithText(const std::string& text, std::int32_t count)
{
    ByteChunk chunk;
    chunk.Put(count);
    chunk.PutBytes(text.data(), text.size());
    return chunk;
}

// The count equals the text length, so "{}" gives a count of 2 and a 6-byte chunk.
ByteChunk ChunkWithText(const std::string& text) { return ChunkWithText(text, static_cast<std::int32_t>(text.size())); }

class StateChunkTest : public ::testing::Test {
protected:
    double Value(ParamId id) { return plugin.GetParam(ToIndex(id))->Value(); }
    std::vector<double> AllValues()
    {
        std::vector<double> v;
        for (int i = 0; i < kNumParams; ++i)
            v.push_back(plugin.GetParam(i)->Value());
        return v;
    }
    CountingPlugin plugin;
};

TEST_F(StateChunkTest, DefaultStateIs618Bytes)
{
    ByteChunk chunk;
    EXPECT_TRUE(plugin.WriteStateChunk(chunk));
    ASSERT_EQ(chunk.Size(), 618u);
    const std::uint8_t countBytes[] = {0x66, 0x02, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(chunk.Data(), countBytes, 4), 0);
    // The text is the 614 bytes after the 4-byte count field, which together make up 618.
    const std::string text(reinterpret_cast<const char*>(chunk.Data()) + 4, 614);
    EXPECT_EQ(text.rfind("{\"params\":[{\"name\":\"Clipper Gain\",\"value\":0.0},", 0), 0u) << text;
    EXPECT_NE(text.find("{\"name\":\"Limiter ceiling\",\"value\":-0.2}"), std::string::npos);
    EXPECT_NE(text.find("{\"name\":\"Sync release to Tempo\",\"value\":11.0}"), std::string::npos);
    // These 20 characters are the closing bracket of the list plus the version member that ends
    // the document.
    EXPECT_EQ(text.substr(text.size() - 20), "],\"version\":\"1.1.2\"}");
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(StateChunkTest, RoundTripAtAnOffsetAndBackToBack)
{
    plugin.GetParam(ToIndex(ParamId::LimiterCeiling))->Set(-3.3);
    plugin.GetParam(ToIndex(ParamId::LimiterType))->Set(4);
    // 0.1 + 0.2 is not exactly 0.3, so the exact comparison after the read shows the text keeps
    // every bit of the double.
    plugin.GetParam(ToIndex(ParamId::ClipperGain))->Set(0.1 + 0.2);
    const auto saved = AllValues();

    ByteChunk chunk;
    // Three leading bytes make the first state start at offset 3, not 0.
    chunk.PutBytes("xyz", 3);
    plugin.WriteStateChunk(chunk);
    // The second state starts where the first one ended.
    const int second = static_cast<int>(chunk.Size());
    plugin.WriteStateChunk(chunk);
    EXPECT_EQ(std::memcmp(chunk.Data(), "xyz", 3), 0);

    CountingPlugin other;
    // Reading from the returned position picks up the second copy, and that read ends at
    // chunk.Size().
    const int after = other.ReadStateChunk(chunk, 3);
    EXPECT_EQ(after, second);
    EXPECT_EQ(other.ReadStateChunk(chunk, after), static_cast<int>(chunk.Size()));
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(other.GetParam(i)->Value(), saved[static_cast<std::size_t>(i)]) << i;
    // Each successful read re-applies every parameter once, so two reads make 2 * kNumParams
    // calls.
    EXPECT_EQ(other.applied, 2 * kNumParams);
    // A successful read leaves preset slot 0 empty.
    EXPECT_FALSE(other.GetPreset(0)->initialized);
}

TEST_F(StateChunkTest, TooFewBytesFillsTheEmptyPresetAndChangesNothing)
{
    plugin.GetParam(ToIndex(ParamId::Delta))->Set(1);
    ByteChunk chunk;
    chunk.PutBytes("abc", 3);
    const auto before = AllValues();
    // Three bytes cannot hold the 4-byte count, so the read fails with -1. A negative offset fails
    // the same way.
    EXPECT_EQ(plugin.ReadStateChunk(chunk, 0), -1);
    EXPECT_EQ(plugin.ReadStateChunk(chunk, -5), -1);
    EXPECT_EQ(AllValues(), before);
    EXPECT_EQ(plugin.applied, 0);
    EXPECT_FALSE(plugin.LastStateReadWhole());
    const auto* preset = plugin.GetPreset(0);
    // The failed read stored the current state, with Delta at 1, in slot 0 under the name "Empty".
    ASSERT_TRUE(preset->initialized);
    EXPECT_EQ(preset->name, "Empty");
    ByteChunk current;
    plugin.WriteStateChunk(current);
    EXPECT_EQ(preset->chunk.Size(), current.Size());
    EXPECT_EQ(std::memcmp(preset->chunk.Data(), current.Data(), current.Size()), 0);

    // A second failure leaves the slot as the first one filled it.
    plugin.GetParam(ToIndex(ParamId::Delta))->Set(0);
    // Delta is now 0, yet the slot still matches the state saved while Delta was 1, so this
    // failure does not overwrite it.
    plugin.ReadStateChunk(chunk, 0);
    EXPECT_EQ(std::memcmp(preset->chunk.Data(), current.Data(), current.Size()), 0);

    // Recall reads the slot back.
    EXPECT_TRUE(plugin.RestorePreset(0));
    EXPECT_EQ(Value(ParamId::Delta), 1.0);
    EXPECT_TRUE(plugin.LastStateReadWhole());
}

TEST_F(StateChunkTest, CountsThatDoNotFitTheChunk)
{
    ByteChunk truncated = ChunkWithText(std::string(20, ' '), 1000);
    // A count of 1000 after only 20 bytes still gives 4 + 1000 = 1004, past the 24-byte chunk, and
    // applies nothing.
    EXPECT_EQ(plugin.ReadStateChunk(truncated, 0), 1004); // beyond the end, as counted
    EXPECT_EQ(plugin.applied, 0);

    // A negative count would point before the count field; a huge one past the
    // int range. Neither may come back as a position a carrier would seek to.
    ByteChunk negative = ChunkWithText("{}", -100);
    EXPECT_EQ(plugin.ReadStateChunk(negative, 0), -1);
    ByteChunk padded;
    padded.PutBytes(std::string(16, ' ').data(), 16);
    // At offset 16, the end would be 16 + 4 + 2147483647, which exceeds int, so the read returns
    // -1.
    padded.Put(std::int32_t{2147483647});
    EXPECT_EQ(plugin.ReadStateChunk(padded, 16), -1);
    ByteChunk zero = ChunkWithText("", 0);
    // A zero count returns 4 and applies nothing, unlike "{}", which re-applies every parameter.
    EXPECT_EQ(plugin.ReadStateChunk(zero, 0), 4);
    EXPECT_EQ(plugin.applied, 0);
}

TEST_F(StateChunkTest, DocumentsWithoutEntriesReapplyEverything)
{
    // Each document has no usable entries, yet the read succeeds, changes no value, re-applies
    // every parameter once and leaves slot 0 empty.
    for (const char* text : {"null", "{}", "{\"params\":null}", "{\"params\":[]}", "{\"params\":{}}"}) {
        plugin.applied = 0;
        const auto before = AllValues();
        const ByteChunk chunk = ChunkWithText(text);
        EXPECT_EQ(plugin.ReadStateChunk(chunk, 0), static_cast<int>(chunk.Size())) << text;
        EXPECT_EQ(AllValues(), before) << text;
        EXPECT_EQ(plugin.applied, kNumParams) << text;
        EXPECT_FALSE(plugin.GetPreset(0)->initialized) << text;
    }
}

TEST_F(StateChunkTest, ValuesAreConstrainedByTheirParameter)
{
    struct Row {
        const char* name;
        const char* json;
        ParamId id;
        double expected;
    };
    // Limiter Type 7 becomes 4, 2.5 becomes 3 and -0.5 becomes 0. Limiter Release 0 becomes 1,
    // while 250.7 is kept.
    const Row rows[] = {
        {"Limiter Type", "7", ParamId::LimiterType, 4},
        {"Limiter Type", "2.5", ParamId::LimiterType, 3},
        {"Limiter Type", "-0.5", ParamId::LimiterType, 0},
        {"Limiter Release", "0", ParamId::LimiterRelease, 1},
        {"Limiter Release", "250.7", ParamId::LimiterRelease, 250.7},
    };
    for (const auto& row : rows) {
        const std::string text =
            std::string("{\"params\":[{\"name\":\"") + row.name + "\",\"value\":" + row.json + "}]}";
        plugin.ReadStateChunk(ChunkWithText(text), 0);
        EXPECT_EQ(Value(row.id), row.expected) << text;
    }
}

TEST_F(StateChunkTest, MatchingIsByExactNameInAnyOrderLastWins)
{
    // "limiter type" differs in case, so it matches nothing and Limiter Type keeps its default of
    // 3. Delta appears twice and ends at 0. The unknown name, version and extra members are
    // ignored.
    const std::string text = R"({"params":[{"name":"Delta","value":1},{"name":"limiter type","value":"x"},)"
                             R"({"name":"Limiter Gain","value":3.5},{"name":"Delta","value":0},)"
                             R"({"name":"Unknown","value":[1]}],"version":"0.0.1","extra":true})";
    plugin.GetParam(ToIndex(ParamId::Delta))->Set(1);
    plugin.ReadStateChunk(ChunkWithText(text), 0);
    EXPECT_EQ(Value(ParamId::Delta), 0.0);
    EXPECT_EQ(Value(ParamId::LimiterGain), 3.5);
    EXPECT_EQ(Value(ParamId::LimiterType), 3.0);
    EXPECT_EQ(plugin.applied, kNumParams);
}

// The values set before the damage stay, and the processing follows them.
TEST_F(StateChunkTest, ABadEntryKeepsEarlierValuesAndReappliesThem)
{
    // Each case puts a good Clipper Gain entry before the bad one. The read still ends at
    // chunk.Size(), keeps 5, re-applies all parameters, reports a partial read and fills slot 0.
    for (const char* bad : {R"({"name":"Limiter Gain","value":true})", R"({"name":"Limiter Gain","value":"3"})",
                            R"({"name":"Limiter Gain"})", R"({"value":1})", R"([1,2])", R"("entry")"}) {
        // A fresh plug-in per case means slot 0 starts empty each time.
        CountingPlugin fresh;
        const std::string text = std::string(R"({"params":[{"name":"Clipper Gain","value":5},)") + bad + "]}";
        const ByteChunk chunk = ChunkWithText(text);
        EXPECT_EQ(fresh.ReadStateChunk(chunk, 0), static_cast<int>(chunk.Size())) << bad;
        EXPECT_EQ(fresh.GetParam(ToIndex(ParamId::ClipperGain))->Value(), 5.0) << bad;
        EXPECT_EQ(fresh.applied, kNumParams) << bad;
        // The cached value shows the processing took the re-applied 5 as well.
        EXPECT_EQ(fresh.CachedValue(ParamId::ClipperGain), 5.0) << bad;
        EXPECT_FALSE(fresh.LastStateReadWhole()) << bad;
        EXPECT_TRUE(fresh.GetPreset(0)->initialized) << bad;
    }
}

TEST_F(StateChunkTest, TextEndsAtAnEmbeddedNul)
{
    std::string text = "{}";
    text += '\0';
    text += "garbage";
    const ByteChunk chunk = ChunkWithText(text);
    // The count covers the NUL and "garbage", so the read ends at chunk.Size(). Only "{}" is
    // parsed, which counts as a whole read: all parameters are re-applied and slot 0 stays empty.
    EXPECT_EQ(plugin.ReadStateChunk(chunk, 0), static_cast<int>(chunk.Size()));
    EXPECT_EQ(plugin.applied, kNumParams);
    EXPECT_FALSE(plugin.GetPreset(0)->initialized);
}

} // namespace
