#pragma once

#include "TavrelVersion.h"
#include "platform/framework/PluginBase.h"

// The 15 host parameters, by their position in the parameter list. The editor
// page binds its controls by the same numbers, so they never change.
enum class ParamId : int {
    ClipperGain = 0,
    ClipperType = 1,
    ClipperOversampling = 2,
    ClipperEnabled = 3,
    LimiterGain = 4,
    LimiterType = 5,
    LimiterRelease = 6,
    LimiterCeiling = 7,
    SyncReleaseToTempo = 8,
    AutoRelease = 9,
    LimiterOversampling = 10,
    LimiterEnabled = 11,
    GainCompensation = 12,
    Delta = 13,
    LimiterLookahead = 14,
};

inline constexpr int kNumParams = 15;
inline constexpr const char* kPluginName = "TavrelBorvikRv3";
inline constexpr const char* kMakerName = "Tavrel";
// The maker and plug-in codes every format derives its identifiers from.
inline constexpr int kMfrId = tavrel::framework::FourCharCode("TvRl");
inline constexpr int kUniqueId = tavrel::framework::FourCharCode("oDj6");
// One input feeding one output: mono to mono or stereo to stereo. Every format
// offers its buses from this text, so its widest bus is the most channels a
// block can carry.
inline constexpr const char* kChannelIO = "1-1 2-2";

constexpr int ToIndex(ParamId id) { return static_cast<int>(id); }

// The configuration every module hands the framework (bundle and app group
// identifiers are the macOS module's only).
tavrel::framework::Config MakePluginConfig(bool macOSModule = false);

// Sets up each parameter object with its kind, range, default and display texts.
void InitParameters(tavrel::framework::PluginBase& plugin);

// Note length in quarter notes of "Sync release to Tempo" values 1 to 21.
extern const double tempoSyncFactors[21];
