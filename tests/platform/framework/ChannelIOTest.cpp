#include "platform/framework/ChannelIO.h"

#include <gtest/gtest.h>

using tavrel::framework::MaxBusChannels;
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

// The widest bus of any configuration that parses, at compile time too (the
// plug-in checks its buffers against its channel I/O that way).
static_assert(MaxBusChannels("1-1 2-2") == 2);

TEST(ChannelIO, MaxBusChannelsCountsEveryBusOfTheConfigurationsThatParse)
{
    EXPECT_EQ(MaxBusChannels("1-1"), 1);
    EXPECT_EQ(MaxBusChannels("2-2.6 1-1"), 6); // a later output bus
    EXPECT_EQ(MaxBusChannels("4.1-2 1-1"), 4); // an input bus
    EXPECT_EQ(MaxBusChannels("9-x 2-2"), 2);   // a malformed one counts nothing
    EXPECT_EQ(MaxBusChannels(""), 0);
}

} // namespace
