#pragma once

#include <string_view>

namespace tavrel::framework {

// Hosts the plug-in treats differently, recognised from the name a host gives.
enum class Host {
    Unknown,
    Reaper,
    ProTools,
    Cubase,
    Nuendo,
    WaveLab,
    WaveLabElements,
    Logic,
    GarageBand,
    AbletonLive,
    StudioOne,
    Bitwig,
    FLStudio,
    Ardour,
    Mixbus,
    Audacity,
    Renoise,
    Tracktion,
    Reason,
    VST3TestHost,
};

// Looks a host name up in the host table (case-insensitive substring match,
// most specific names first, so "WaveLab Elements" is not taken for WaveLab).
Host LookUpHost(std::string_view hostName);
const char* HostName(Host host);

} // namespace tavrel::framework
