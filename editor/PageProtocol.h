#pragma once

// Tags of the page protocol. Control tags travel in "SCVFD", message tags in
// "SAMFD"; the page tells the two apart by the function called.
enum class ToPageTag : int {
    PlugInfo = -2,
    Json = -1,
    ClipperReduction = 98,
    LimiterReduction = 99,
    LimiterOutputPeak = 100,
    ClipperInputPeak = 101,
    IntegratedLoudness = 102,
    LoudnessRange = 103,
    TruePeak = 104,
};

// Message tags ("msgTag") of the arbitrary messages the page sends.
enum class FromPageTag : int {
    Resize = -99,
    ResetLoudness = 99,
    DebugJson = 104,
    Preferences = 999,
};

// Longest script handed to the web view; longer call texts are cut.
inline constexpr int kMaxScriptLength = 0x100000;
