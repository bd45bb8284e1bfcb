#include "editor/ParamDescriptions.h"
#include "plugin/TavrelBorvikRv3.h"

#include <gtest/gtest.h>

namespace {

class ParamDescriptionsTest : public ::testing::Test {
protected:
    std::string Description(int i)
    {
        std::string text;
        BuildParamDescription(*plugin.GetParam(i), text, i);
        return text;
    }
    TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
};

TEST_F(ParamDescriptionsTest, TextsToTheCharacter)
{
    EXPECT_EQ(Description(0), R"({"id":0, "name":"Clipper Gain", "type":"float", "min":-6.000000, "max":24.000000, )"
                              R"("default":0.000000, "step":0.100000, "rate":"control","displayType":0,"label":"dB"})");
    EXPECT_EQ(Description(1), R"({"id":1, "name":"Clipper Type", "type":"enum", "min":0.000000, "max":4.000000, )"
                              R"("default":1.000000, "step":1.000000, "rate":"control","displayType":0,"label":""})");
    EXPECT_NE(Description(7).find(R"("min":-15.000000, "max":0.000000, "default":-0.200000, )"), std::string::npos);
    EXPECT_NE(Description(6).find(R"("type":"float", )"), std::string::npos);
    EXPECT_NE(Description(6).find(R"("step":1.000000, )"), std::string::npos);
    EXPECT_NE(Description(6).find(R"("label":"ms")"), std::string::npos);
    EXPECT_NE(Description(13).find(R"("type":"bool", )"), std::string::npos);
    EXPECT_NE(Description(13).find(R"("label":"")"), std::string::npos);
}

TEST_F(ParamDescriptionsTest, ListMessageIsCompactAndComplete)
{
    const std::string text = BuildParamListMessage(plugin).dump();
    EXPECT_EQ(text.rfind(R"({"id":"params","params":[{"default":0.0,"displayType":0,"id":0,"label":"dB",)"
                         R"("max":24.0,"min":-6.0,"name":"Clipper Gain","rate":"control","step":0.1,"type":"float"},)",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    const auto list = BuildParamListMessage(plugin)["params"];
    ASSERT_EQ(list.size(), 15u);
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(list[static_cast<std::size_t>(k)]["id"], k);
    EXPECT_EQ(list[7]["default"].dump(), "-0.2");
}

TEST(ParamDescriptionsFallback, ADescriptionThatDoesNotReadBackIsStillListed)
{
    tavrel::framework::PluginBase base(tavrel::framework::InstanceInfo{}, [] {
        tavrel::framework::Config c;
        c.nParams = 2;
        return c;
    }());
    base.GetParam(0)->InitDouble("Say \"hi\"\\", 0.0, -1.0, 1.0, 0.1, "dB");
    base.GetParam(1)->InitDouble("Wide", 0.0, -1e300 * 10, 1.0, 0.1, "dB"); // minimum -inf prints as -inf
    const auto list = BuildParamListMessage(base)["params"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Say \"hi\"\\");
    EXPECT_EQ(list[1]["name"], "Wide");
}

} // namespace
