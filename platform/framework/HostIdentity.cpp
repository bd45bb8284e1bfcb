/*
 * Maps the name a host reports to a Host value, and a Host back to a display name, through one
 * shared table. LookUpHost lowercases the name and returns the first entry whose pattern occurs
 * anywhere in it, so table order settles names that match several patterns. HostName returns the
 * display name of the first entry with that Host.
 */
#include "platform/framework/HostIdentity.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tavrel::framework {
namespace {

struct HostEntry {
    const char* pattern; // lower case
    Host host;
    const char* name;
};

// Order matters: a longer name that contains a shorter one comes first.
constexpr HostEntry kHostTable[] = {
    {"wavelab elements", Host::WaveLabElements, "WaveLab Elements"},
    {"wavelab", Host::WaveLab, "WaveLab"},
    {"reaper", Host::Reaper, "Reaper"},
    {"protools", Host::ProTools, "Pro Tools"},
    {"pro tools", Host::ProTools, "Pro Tools"},
    {"cubase", Host::Cubase, "Cubase"},
    {"nuendo", Host::Nuendo, "Nuendo"},
    {"logic", Host::Logic, "Logic"},
    {"garageband", Host::GarageBand, "GarageBand"},
    {"live", Host::AbletonLive, "Ableton Live"},
    {"studio one", Host::StudioOne, "Studio One"},
    {"bitwig", Host::Bitwig, "Bitwig"},
    {"fl studio", Host::FLStudio, "FL Studio"},
    {"mixbus", Host::Mixbus, "Mixbus"},
    {"ardour", Host::Ardour, "Ardour"},
    {"audacity", Host::Audacity, "Audacity"},
    {"renoise", Host::Renoise, "Renoise"},
    {"tracktion", Host::Tracktion, "Tracktion"},
    {"waveform", Host::Tracktion, "Tracktion"},
    {"reason", Host::Reason, "Reason"},
    {"vst3plugintesthost", Host::VST3TestHost, "VST3 Test Host"},
    {"validator", Host::VST3TestHost, "VST3 Test Host"},
};

} // namespace

Host LookUpHost(std::string_view hostName)
{
    std::string lower(hostName);
    // The byte goes through unsigned char because std::tolower on a negative char is undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& entry : kHostTable) {
        // For example "REAPER64" becomes "reaper64", which contains "reaper", giving Host::Reaper.
        if (lower.find(entry.pattern) != std::string::npos)
            return entry.host;
    }
    return Host::Unknown;
}

const char* HostName(Host host)
{
    for (const auto& entry : kHostTable) {
        if (entry.host == host)
            return entry.name;
    }
    // Host::Unknown has no table entry, so it ends here.
    return "Unknown";
}

} // namespace tavrel::framework
