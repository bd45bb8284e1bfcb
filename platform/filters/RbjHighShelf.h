#pragma once

// RBJ Audio EQ Cookbook high shelf (Robert Bristow-Johnson), one channel, one
// biquad section. The analog prototype is
//   H(s) = A * (A s^2 + (sqrt(A)/Q) s + 1) / (s^2 + (sqrt(A)/Q) s + A)
// mapped by the bilinear transform with the corner pre-warped, so the digital
// filter reads 0 dB at DC, gainDb / 2 at the corner and gainDb at Nyquist.

namespace tavrel::filters {

// Normalised biquad coefficients (a0 divided out), difference equation
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// Cookbook high-shelf design. normalisedCorner is f0 / Fs (0 to 0.5),
// shelfSlope is the cookbook's S (1 = steepest slope without overshoot).
BiquadCoefficients CalcHighShelf(double gainDb, double normalisedCorner, double shelfSlope) noexcept;

// One biquad section in direct form I with persistent state. Direct form I
// keeps past inputs and outputs, so new coefficients take over mid-stream
// without a reset and without the transient a changed direct form II state
// would produce.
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

private:
    BiquadCoefficients coefs;
    double x1 = 0.0; // x[n-1]
    double x2 = 0.0; // x[n-2]
    double y1 = 0.0; // y[n-1]
    double y2 = 0.0; // y[n-2]
};

// The cookbook high shelf as a ready filter: design and state in one object.
class RbjHighShelf {
public:
    void Setup(double gainDb, double normalisedCorner, double shelfSlope) noexcept
    {
        filter.SetCoefficients(CalcHighShelf(gainDb, normalisedCorner, shelfSlope));
    }
    // Identity coefficients; the state is kept.
    void SetPassThrough() noexcept { filter.SetCoefficients(BiquadCoefficients{}); }
    double ProcessSample(double x) noexcept { return filter.ProcessSample(x); }
    void Reset() noexcept { filter.Reset(); }
    const BiquadCoefficients& Coefficients() const noexcept { return filter.Coefficients(); }

private:
    BiquadFilter filter;
};

} // namespace tavrel::filters
