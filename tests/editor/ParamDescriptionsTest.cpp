/*
 * Checks the JSON that BuildParamDescription and BuildParamListMessage produce for the real
 * plug-in and for a two-parameter PluginBase, comparing dump() output character by character. The
 * expected texts list keys in alphabetical order with no spaces, which is how nlohmann::json
 * serialises an object compactly. The last test also parses the output back, to show that escaped
 * texts and non-finite numbers still leave valid JSON.
 */
#include "editor/ParamDescriptions.h"
#include "plugin/TavrelBorvikRv3.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ParamDescriptions, EachDescriptionToTheCharacter)
{
    const TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
    const struct {
        int index;
        const char* text;
    } rows[] = {
        {0, R"({"default":0.0,"displayType":0,"id":0,"label":"dB","max":24.0,"min":-6.0,"name":"Clipper Gain",)"
            R"("rate":"control","step":0.1,"type":"float"})"},
        {1, R"({"default":1.0,"displayType":0,"id":1,"label":"","max":4.0,"min":0.0,"name":"Clipper Type",)"
            R"("rate":"control","step":1.0,"type":"enum"})"},
        {6, R"({"default":100.0,"displayType":0,"id":6,"label":"ms","max":500.0,"min":1.0,"name":"Limiter Release",)"
            R"("rate":"control","step":1.0,"type":"float"})"},
        {7, R"({"default":-0.2,"displayType":0,"id":7,"label":"dB","max":0.0,"min":-15.0,"name":"Limiter ceiling",)"
            R"("rate":"control","step":0.1,"type":"float"})"},
        {13, R"({"default":0.0,"displayType":0,"id":13,"label":"","max":1.0,"min":0.0,"name":"Delta",)"
             R"("rate":"control","step":1.0,"type":"bool"})"},
    };
    // The index is supplied by the caller and comes out as "id".
    for (const auto& row : rows)
        EXPECT_EQ(BuildParamDescription(*plugin.GetParam(row.index), row.index).dump(), row.text) << row.index;
}

TEST(ParamDescriptions, ListMessageIsCompactAndComplete)
{
    const TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
    const std::string text = BuildParamListMessage(plugin).dump();
    // rfind with position 0 matches only at the start, so this checks that the list opens with
    // parameter 0's full description.
    EXPECT_EQ(text.rfind(R"({"id":"params","params":[{"default":0.0,"displayType":0,"id":0,"label":"dB",)"
                         R"("max":24.0,"min":-6.0,"name":"Clipper Gain","rate":"control","step":0.1,"type":"float"},)",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    const auto list = BuildParamListMessage(plugin)["params"];
    ASSERT_EQ(list.size(), 15u);
    // Entries appear in index order, 0 to 14.
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(list[static_cast<std::size_t>(k)]["id"], k);
    // -0.2 is written as the shortest text that reads back to the same double.
    EXPECT_EQ(list[7]["default"].dump(), "-0.2");
}

// Texts are escaped, and a number that is not finite does not cost the
// parameter its place in the list.
TEST(ParamDescriptions, AwkwardTextsAndNumbersAreStillValidJson)
{
    tavrel::framework::PluginBase base(tavrel::framework::InstanceInfo{}, [] {
        tavrel::framework::Config c;
        c.nParams = 2;
        return c;
    }());
    // The arguments run name, default, min, max, step, label, as the expected text shows; the
    // quotes, backslash and tab must come out escaped.
    base.GetParam(0)->InitDouble("Say \"hi\"\\", 0.0, -1.0, 1.0, 0.1, "d\"B\t");
    // A minimum of negative infinity is written as null, as nlohmann::json writes any non-finite
    // number, and the parameter keeps its place in the list.
    base.GetParam(1)->InitDouble("Wide", 0.0, -std::numeric_limits<double>::infinity(), 1.0, 0.1, "dB");
    const std::string text = BuildParamListMessage(base).dump();
    EXPECT_NE(text.find(R"("label":"d\"B\t","max":1.0,"min":-1.0,"name":"Say \"hi\"\\",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("min":null,"name":"Wide")"), std::string::npos) << text;

    const auto list = nlohmann::json::parse(text)["params"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Say \"hi\"\\");
    EXPECT_EQ(list[0]["label"], "d\"B\t");
    EXPECT_EQ(list[1]["id"], 1);
}

} // namespace
