/*
 * ParseChannelIO splits the text on white space and skips any word without a dash. It keeps a
 * configuration only when the parts on both sides of the first dash parse as '.'-separated bus
 * counts.
 */
#include "platform/framework/ChannelIO.h"

#include <sstream>

namespace tavrel::framework {

namespace {

// "2.1" -> {2, 1}; false unless every bus is a count from 0 to 999.
bool ParseBuses(const std::string& side, std::vector<int>& buses)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = side.find('.', start);
        const std::string bus = side.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (bus.empty() || bus.size() > 3 || bus.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // The check above limits bus to one to three digits, so std::stoi cannot fail or overflow
        // here.
        buses.push_back(std::stoi(bus));
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

} // namespace

std::vector<ChannelIOConfig> ParseChannelIO(const std::string& text)
{
    std::vector<ChannelIOConfig> configs;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const std::size_t dash = word.find('-');
        if (dash == std::string::npos)
            continue;
        ChannelIOConfig config;
        // A second dash lands in the output side and fails the digit check there, so the whole
        // word is dropped, including any buses already parsed.
        if (ParseBuses(word.substr(0, dash), config.inputBuses) && ParseBuses(word.substr(dash + 1), config.outputBuses))
            configs.push_back(std::move(config));
    }
    return configs;
}

} // namespace tavrel::framework
