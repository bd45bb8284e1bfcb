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
        return Step(coefs.b0, coefs.b1, coefs.b2, coefs.a1, coefs.a2, x1, x2, y1, y2, x);
    }

    // Runs f over inF into outF and g over inG into outG, count samples each,
    // side by side in the two lanes of Pair: a two-double vector type whose
    // arithmetic acts on each lane exactly as on a double. Each lane takes the
    // steps of ProcessSample in the same order, so every output keeps the bits
    // ProcessSample gives; two recursions at the latency of one. An output
    // may be its own input.
    template <typename Pair>
    static void ProcessPair(BiquadFilter& f, BiquadFilter& g, const double* inF, const double* inG, double* outF,
                            double* outG, int count) noexcept
    {
        const Pair b0 = {f.coefs.b0, g.coefs.b0};
        const Pair b1 = {f.coefs.b1, g.coefs.b1};
        const Pair b2 = {f.coefs.b2, g.coefs.b2};
        const Pair a1 = {f.coefs.a1, g.coefs.a1};
        const Pair a2 = {f.coefs.a2, g.coefs.a2};
        Pair px1 = {f.x1, g.x1};
        Pair px2 = {f.x2, g.x2};
        Pair py1 = {f.y1, g.y1};
        Pair py2 = {f.y2, g.y2};
        for (int j = 0; j < count; ++j) {
            const Pair y = Step(b0, b1, b2, a1, a2, px1, px2, py1, py2, Pair{inF[j], inG[j]});
            outF[j] = y[0];
            outG[j] = y[1];
        }
        f.x1 = px1[0];
        f.x2 = px2[0];
        f.y1 = py1[0];
        f.y2 = py2[0];
        g.x1 = px1[1];
        g.x2 = px2[1];
        g.y1 = py1[1];
        g.y2 = py2[1];
    }

    void Reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    // A non-finite or absurd sample leaves history that would otherwise
    // recirculate for ever or ring for seconds; callers clear it once per
    // block when this is false.
    bool StateIsSane() const noexcept;

private:
    // One direct form I step on a double or on lanes of them, one order of
    // operations for both.
    // xn1 = x[n-1], xn2 = x[n-2], yn1 = y[n-1], yn2 = y[n-2].
    template <typename Sample>
    static Sample Step(Sample b0, Sample b1, Sample b2, Sample a1, Sample a2, Sample& xn1, Sample& xn2, Sample& yn1,
                       Sample& yn2, Sample x) noexcept
    {
        const Sample sum = KeepFirstNaN(KeepFirstNaN(b0 * x, b1 * xn1), b2 * xn2);
        const Sample y = sum - a1 * yn1 - a2 * yn2;
        xn2 = xn1;
        xn1 = x;
        yn2 = yn1;
        yn1 = y;
        return y;
    }

    // a + b, with a's NaN where both are NaN. The processor gives the first
    // operand's NaN then, but the compiler may swap the operands of a sum, and
    // swaps them differently for a double and for lanes of two: the NaN that
    // comes out (its sign, for one) would depend on that choice. A difference
    // keeps its order, so the subtractions need no such help.
    template <typename Sample>
    static Sample KeepFirstNaN(Sample a, Sample b) noexcept
    {
        return a == a ? a + b : a;
    }

    BiquadCoefficients coefs;
    double x1 = 0.0; // x[n-1]
    double x2 = 0.0; // x[n-2]
    double y1 = 0.0; // y[n-1]
    double y2 = 0.0; // y[n-2]
};

} // namespace tavrel::filters
