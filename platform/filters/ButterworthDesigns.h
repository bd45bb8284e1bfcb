#pragma once

#include "platform/filters/Cascade.h"

// Butterworth designs of order 1 to 8. Each starts from the analog Butterworth
// low-pass prototype of order N, |H(j w)|^2 = 1 / (1 + w^2N), whose poles lie
// on the unit circle at -sin(phi_k) + j cos(phi_k), phi_k = pi (2k + 1) / 2N.
// The prototype is moved to the wanted corner or band in the pre-warped
// analog domain (W = tan(pi f / Fs)), split into real second-order sections
// (one first-order section for odd N) and mapped section by section by the
// bilinear transform s = (1 - z^-1) / (1 + z^-1). So each digital response
// equals its analog counterpart at W = tan(pi f / Fs) exactly:
//
//   low-pass     1 / (1 + X^2N),                         X = W / Wc
//   high-pass    1 / (1 + X^2N),                         X = Wc / W
//   band-pass    1 / (1 + X^2N),                         X = (W^2 - W0^2) / (B W)
//   shelves      (G + X^2N) / (1/G + X^2N)   (|H|^2),    X as above, G = 10^(gain/20)
//
// The shelves are the prototype with its poles on a circle of radius
// G^(-1/2N) and its zeros on one of radius G^(1/2N): full gain G inside the
// shelf, unity outside and half the gain in dB at the corner.
//
// Band designs take a centre f0 and a width in Hz: W0 = tan(pi f0 / Fs) and
// B = W0 * width / f0, which keeps the peak at f0 exactly and makes the band
// between the -3 dB points (band-pass) width Hz wide wherever the pre-warp is
// still near linear.
//
// Orders are clamped to 1..8, frequencies into the designable range and a
// band's width to 1e-4..10 times its centre.
namespace tavrel::filters {

Cascade CalcButterworthLowPass(int order, double normalisedCorner) noexcept;
Cascade CalcButterworthHighPass(int order, double normalisedCorner) noexcept;
Cascade CalcButterworthBandPass(int order, double normalisedCentre, double normalisedWidth) noexcept;
Cascade CalcButterworthLowShelf(int order, double normalisedCorner, double gainDb) noexcept;
Cascade CalcButterworthHighShelf(int order, double normalisedCorner, double gainDb) noexcept;
Cascade CalcButterworthBandShelf(int order, double normalisedCentre, double normalisedWidth, double gainDb) noexcept;

} // namespace tavrel::filters
