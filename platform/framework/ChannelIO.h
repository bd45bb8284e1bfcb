#pragma once

#include <string>
#include <vector>

namespace tavrel::framework {

// One channel configuration: the channel count of each input bus and of each
// output bus, in order.
struct ChannelIOConfig {
    std::vector<int> inputBuses;
    std::vector<int> outputBuses;
};

// Parses a channel-I/O text such as "1-1 2-2": configurations separated by
// spaces, "inputs-outputs" each, buses of one side separated by '.'
// ("2.1-2" is a stereo input with a mono side chain). A configuration that is
// not of that form is left out.
std::vector<ChannelIOConfig> ParseChannelIO(const std::string& text);

} // namespace tavrel::framework
