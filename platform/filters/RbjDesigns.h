#pragma once

#include "platform/filters/Biquad.h"

// Robert Bristow-Johnson's Audio EQ Cookbook designs: each is the analog
// prototype named below, mapped by the bilinear transform with its frequency
// pre-warped, so the digital filter meets the prototype exactly at f0.
// Notation: s is normalised to the corner, s = j tan(pi f / Fs) / tan(pi f0 / Fs).
//
// Every design takes the normalised frequency f0 / Fs and clamps its inputs
// into the range where the cookbook formulas stay finite and the poles stay
// inside the unit circle (corner just above 0 and just below Nyquist, Q and
// bandwidth positive). A NaN input is clamped too, never passed on.
namespace tavrel::filters {

// Bandwidth in octaves between the -3 dB points (band-pass, notch) or the
// half-gain points (peaking), converted to the prototype's Q as the cookbook
// does: 1/Q = 2 sinh(ln 2 / 2 * BW * w0 / sin w0).
double BandwidthToQ(double normalisedFrequency, double bandwidthOctaves) noexcept;

// H(s) = 1 / (s^2 + s/Q + 1)
BiquadCoefficients CalcLowPass(double normalisedFrequency, double q) noexcept;
// H(s) = s^2 / (s^2 + s/Q + 1)
BiquadCoefficients CalcHighPass(double normalisedFrequency, double q) noexcept;
// H(s) = (s/Q) / (s^2 + s/Q + 1): constant 0 dB peak gain.
BiquadCoefficients CalcBandPass(double normalisedFrequency, double bandwidthOctaves) noexcept;
// H(s) = (s^2 + 1) / (s^2 + s/Q + 1): the notch.
BiquadCoefficients CalcBandStop(double normalisedFrequency, double bandwidthOctaves) noexcept;
// H(s) = (s^2 - s/Q + 1) / (s^2 + s/Q + 1)
BiquadCoefficients CalcAllPass(double normalisedFrequency, double q) noexcept;
// H(s) = A (s^2 + (sqrt(A)/Q) s + A) / (A s^2 + (sqrt(A)/Q) s + 1), A = 10^(gain/40);
// shelfSlope is the cookbook's S (1 = steepest slope without overshoot).
BiquadCoefficients CalcLowShelf(double gainDb, double normalisedFrequency, double shelfSlope) noexcept;
// H(s) = A (A s^2 + (sqrt(A)/Q) s + 1) / (s^2 + (sqrt(A)/Q) s + A): 0 dB at DC,
// gainDb / 2 at the corner, gainDb at Nyquist.
BiquadCoefficients CalcHighShelf(double gainDb, double normalisedFrequency, double shelfSlope) noexcept;
// H(s) = (s^2 + s (A/Q) + 1) / (s^2 + s / (A Q) + 1): the peaking filter.
BiquadCoefficients CalcBandShelf(double gainDb, double normalisedFrequency, double bandwidthOctaves) noexcept;

} // namespace tavrel::filters
