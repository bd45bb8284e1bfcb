#pragma once

#include <complex>

namespace tavrel::filters {

// Normalised biquad coefficients (a0 divided out), transfer function
//   H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
// A first-order section has b2 = a2 = 0.
struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// H(e^jw) of one section at a normalised frequency f / Fs.
std::complex<double> BiquadResponse(const BiquadCoefficients& c, double normalisedFrequency) noexcept;

// One biquad section in direct form I with persistent state. Direct form I
// keeps past inputs and outputs, so new coefficients take over mid-stream
// without a reset and without the transient a changed direct form II state
// would produce. The clipper's emphasis filters run on it.
class BiquadFilter {
public:
    void SetCoefficients(const BiquadCoefficients& c) noexcept { coefs = c; }
    const BiquadCoefficients& Coefficients() const noexcept { return coefs; }

    double ProcessSample(double x) noexcept
    {
        const double y = coefs.b0 * x + coefs.b1 * x1 + coefs.b2 * x2 - coefs.a1 * y1 - coefs.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void Reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    // A non-finite sample leaves non-finite history that would otherwise
    // recirculate for ever; callers clear it once per block with this.
    bool StateIsFinite() const noexcept;

private:
    BiquadCoefficients coefs;
    double x1 = 0.0; // x[n-1]
    double x2 = 0.0; // x[n-2]
    double y1 = 0.0; // y[n-1]
    double y2 = 0.0; // y[n-2]
};

} // namespace tavrel::filters
