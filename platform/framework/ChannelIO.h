#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace tavrel::framework {

// One channel configuration: the channel count of each input bus and of each
// output bus, in order.
struct ChannelIOConfig {
    std::vector<int> inputBuses;
    std::vector<int> outputBuses;
};

namespace detail {

// "2.1" -> {2, 1}; false unless every bus is a count from 0 to 999.
constexpr bool ParseBuses(std::string_view side, std::vector<int>& buses)
{
    while (true) {
        const std::size_t dot = side.find('.');
        const std::string_view bus = side.substr(0, dot);
        if (bus.empty() || bus.size() > 3)
            return false;
        int count = 0;
        for (const char c : bus) {
            if (c < '0' || c > '9')
                return false;
            count = count * 10 + (c - '0');
        }
        buses.push_back(count);
        if (dot == std::string_view::npos)
            return true;
        side.remove_prefix(dot + 1);
    }
}

} // namespace detail

// Parses a channel-I/O text such as "1-1 2-2": configurations separated by
// white space, "inputs-outputs" each, buses of one side separated by '.'
// ("2.1-2" is a stereo input with a mono side chain). A configuration that is
// not of that form is left out. Usable at compile time, so that a plug-in can
// check its buffers against its own channel I/O before it ever runs.
constexpr std::vector<ChannelIOConfig> ParseChannelIO(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    std::vector<ChannelIOConfig> configs;
    while (true) {
        const std::size_t start = text.find_first_not_of(kSpace);
        if (start == std::string_view::npos)
            return configs;
        text.remove_prefix(start);
        const std::string_view word = text.substr(0, text.find_first_of(kSpace));
        text.remove_prefix(word.size());
        const std::size_t dash = word.find('-');
        if (dash == std::string_view::npos)
            continue;
        ChannelIOConfig config;
        if (detail::ParseBuses(word.substr(0, dash), config.inputBuses) &&
            detail::ParseBuses(word.substr(dash + 1), config.outputBuses))
            configs.push_back(std::move(config));
    }
}

// The most channels any bus of any configuration carries; 0 when none parses.
constexpr int MaxBusChannels(std::string_view text)
{
    int widest = 0;
    for (const ChannelIOConfig& config : ParseChannelIO(text)) {
        for (const int bus : config.inputBuses)
            widest = std::max(widest, bus);
        for (const int bus : config.outputBuses)
            widest = std::max(widest, bus);
    }
    return widest;
}

} // namespace tavrel::framework
