/*
 * Tests that the page-call functions turn plugin values and messages into call text for an
 * attached web view. The fixture attaches a RecordingWebView to a plugin before each test and
 * detaches it after, and each test reads the newest recorded script. Buffer sizes in the expected
 * text are the base64 length plus one.
 */
#include "editor/PageCalls.h"
#include "plugin/TavrelBorvikRv3.h"
#include "platform/framework/Base64.h"
#include "support/RecordingWebView.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

class PageCallsTest : public ::testing::Test {
protected:
    void SetUp() override { plugin.AttachWebView(&view); }
    // view is destroyed before plugin, so detaching here keeps the plugin from pointing at a dead
    // view.
    void TearDown() override { plugin.AttachWebView(nullptr); }
    const std::string& Last() { return view.scripts.back(); }

    TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
    tavrel::test::RecordingWebView view;
};

TEST_F(PageCallsTest, ParameterValuesAreConstrainedAndNormalised)
{
    struct Row {
        int index;
        double value;
        bool normalized;
        const char* text;
    };
    // Plain values are mapped through the parameter to 0..1, with 0.5 and 900 on parameter 6
    // clamped to 0 and 1. Normalised values go out unchanged, even 1.5.
    const Row rows[] = {
        {6, 100, false, "SPVFD(6, 0.198397)"}, {6, 0.5, false, "SPVFD(6, 0.000000)"},
        {6, 900, false, "SPVFD(6, 1.000000)"}, {1, 2.5, false, "SPVFD(1, 0.750000)"},
        {1, 0.3, true, "SPVFD(1, 0.300000)"},  {1, 1.5, true, "SPVFD(1, 1.500000)"},
    };
    for (const auto& row : rows) {
        PostParamValueToPage(plugin, row.index, row.value, row.normalized);
        EXPECT_EQ(Last(), row.text);
    }
    const auto count = view.scripts.size();
    PostParamValueToPage(plugin, 15, 3.0, false); // no parameter to constrain by: nothing sent
    EXPECT_EQ(view.scripts.size(), count);
}

TEST_F(PageCallsTest, ControlValuesAndMidiAsTheyAre)
{
    PostControlValueToPage(plugin, 98, -3.25);
    EXPECT_EQ(Last(), "SCVFD(98, -3.250000)");
    PostMidiMessageToPage(plugin, 144, 60, 100);
    EXPECT_EQ(Last(), "SMMFD(144, 60, 100)");
    PostControlMessageToPage(plugin, 5, 7, 3, "abc");
    // The third argument becomes the buffer size: three bytes encode to four base64 characters,
    // plus one gives 5.
    EXPECT_EQ(Last(), "SCMFD(5, 7, 5, \"YWJj\")");
}

TEST_F(PageCallsTest, ArbitraryMessagesCarryTheBase64BufferSize)
{
    PostArbitraryMessageToPage(plugin, 102, 6, "-23.00");
    EXPECT_EQ(Last(), "SAMFD(102, 9, \"" + tavrel::framework::Base64Encode("-23.00", 6) + "\")");
    PostArbitraryMessageToPage(plugin, 102, 0, nullptr);
    EXPECT_EQ(Last(), "SAMFD(102, 1, \"\")");
    // Sizes step with every three bytes: 1 to 3 bytes give 4 characters (size 5), and 4 bytes give
    // 8 (size 9).
    for (auto [n, size] : {std::pair{1, 5}, {2, 5}, {3, 5}, {4, 9}}) {
        PostArbitraryMessageToPage(plugin, 1, n, "abcd");
        EXPECT_NE(Last().find(", " + std::to_string(size) + ", "), std::string::npos) << n;
    }
}

TEST_F(PageCallsTest, JsonGoesOutCompactUnderTheJsonTag)
{
    PostJsonToPage(plugin, nlohmann::json{{"a", 1}});
    // The compact text of {"a":1} is 9 bytes, so 12 base64 characters plus one gives 13.
    EXPECT_EQ(Last(), "SAMFD(-1, 13, \"eyJhIjoxfQ==\")");
    const auto count = view.scripts.size();
    // A lone 0xff byte is not valid UTF-8, so serialising throws and nothing is sent.
    EXPECT_THROW(PostJsonToPage(plugin, nlohmann::json{{"a", "\xff"}}), nlohmann::json::type_error);
    EXPECT_EQ(view.scripts.size(), count);
}

TEST_F(PageCallsTest, DroppedWithoutAWebView)
{
    plugin.AttachWebView(nullptr);
    PostControlValueToPage(plugin, 98, 1.0);
    PostArbitraryMessageToPage(plugin, 100, 3, "abc");
    EXPECT_TRUE(view.scripts.empty());
}

TEST_F(PageCallsTest, OverlongCallsAreCutToTheScriptLimit)
{
    // 800000 bytes encode to 1066668 characters.
    const std::string big(800000, 'x'); // base64 of it is longer than the limit
    PostArbitraryMessageToPage(plugin, 1, static_cast<int>(big.size()), big.data());
    EXPECT_EQ(Last().size(), 0x100000u);
}

} // namespace
