#pragma once

#include <cmath>

// Values shared by the dynamics processors and their owner.

// Clip curve index, the value of "Clipper Type".
enum class ClipCurve : int {
    Hard = 0,  // "Hard"
    SoftA = 1, // "Soft A"
    SoftB = 2, // "Soft B"
    SoftC = 3, // "Soft C"
    Tape = 4,  // "Tape"
};

// Limiter algorithm index, the value of "Limiter Type".
enum class LimiterKind : int {
    Simple = 0,            // "Simple"
    TwoStageRelease = 1,   // "Borvik"
    ThreeStageRelease = 2, // "Borvik Rv2"
    Transparent = 3,       // "Transparent"
    Analog = 4,            // "Analog"
};

namespace tavrel::dsp {

// dB to linear and back, with the exact constants every gain and meter uses.
inline constexpr double kDbToLog = 0.1151292546497;
inline constexpr double kLogToDb = 8.685889638065037;

// A meter's linear value in dB. The audio thread hands meters on linear and
// whoever shows them converts: no logarithm runs per block.
inline double LinearToDb(double x) { return kLogToDb * std::log(std::fabs(x)); }

} // namespace tavrel::dsp
