#include "platform/framework/ChannelIO.h"

#include <gtest/gtest.h>

using tavrel::framework::ParseChannelIO;

namespace {

TEST(ChannelIO, ParsesConfigurationsAndLeavesOutMalformedOnes)
{
    const auto configs = ParseChannelIO("1-1 2-2  2.1-2.2.1 x-1 3- -2 1-1-1 4-4");
    ASSERT_EQ(configs.size(), 4u);
    EXPECT_EQ(configs[0].inputBuses, std::vector<int>{1});
    EXPECT_EQ(configs[0].outputBuses, std::vector<int>{1});
    EXPECT_EQ(configs[1].inputBuses, std::vector<int>{2});
    EXPECT_EQ(configs[2].inputBuses, (std::vector<int>{2, 1}));
    EXPECT_EQ(configs[2].outputBuses, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(configs[3].outputBuses, std::vector<int>{4});
    EXPECT_TRUE(ParseChannelIO("").empty());
}

} // namespace
