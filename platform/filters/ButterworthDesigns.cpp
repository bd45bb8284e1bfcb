#include "platform/filters/ButterworthDesigns.h"

#include "platform/filters/DesignLimits.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace tavrel::filters {

namespace {

using namespace limits;
using Complex = std::complex<double>;

// (n2 s^2 + n1 s + n0) / (d2 s^2 + d1 s + d0); n2 = d2 = 0 for first order.
struct AnalogSection {
    double n2, n1, n0, d2, d1, d0;
};

// The bilinear transform s = (1 - z^-1) / (1 + z^-1) of one section. A
// first-order section is multiplied out by (1 + z^-1) only, so that no
// cancelling pole and zero at z = -1 enter the state.
BiquadCoefficients Bilinear(const AnalogSection& s) noexcept
{
    if (s.n2 == 0.0 && s.d2 == 0.0) {
        const double a0 = s.d1 + s.d0;
        return {(s.n1 + s.n0) / a0, (s.n0 - s.n1) / a0, 0.0, (s.d0 - s.d1) / a0, 0.0};
    }
    const double a0 = s.d2 + s.d1 + s.d0;
    return {(s.n2 + s.n1 + s.n0) / a0, 2.0 * (s.n0 - s.n2) / a0, (s.n2 - s.n1 + s.n0) / a0, 2.0 * (s.d0 - s.d2) / a0,
            (s.d2 - s.d1 + s.d0) / a0};
}

double Prewarp(double normalised) noexcept { return std::tan(std::numbers::pi * ClampFrequency(normalised)); }

// 2 sin(phi_k): the prototype pole pair k contributes s^2 + damping s + 1.
double Damping(int order, int k) noexcept { return 2.0 * std::sin(std::numbers::pi * (2.0 * k + 1.0) / (2.0 * order)); }

// Upper prototype pole of pair k, of radius 1.
Complex PrototypePole(int order, int k) noexcept
{
    const double phi = std::numbers::pi * (2.0 * k + 1.0) / (2.0 * order);
    return {-std::sin(phi), std::cos(phi)};
}

// Shelf radii: zeros at g, poles at 1 / g, g = G^(1/2N).
double ShelfRadius(int order, double gainDb) noexcept
{
    return std::pow(10.0, ClampGainDb(gainDb) / 20.0 / (2.0 * order));
}

// The prototype section with zeros of radius rz and poles of radius rp
// (pair k, or the real root for k = -1) moved to corner wc: s -> s / wc.
AnalogSection LowShelfSection(int order, int k, double rz, double rp, double wc) noexcept
{
    if (k < 0)
        return {0.0, 1.0, rz * wc, 0.0, 1.0, rp * wc};
    const double c = Damping(order, k);
    return {1.0, c * rz * wc, rz * rz * wc * wc, 1.0, c * rp * wc, rp * rp * wc * wc};
}

// The same section moved by s -> wc / s.
AnalogSection HighShelfSection(int order, int k, double rz, double rp, double wc) noexcept
{
    if (k < 0)
        return {0.0, rz, wc, 0.0, rp, wc};
    const double c = Damping(order, k);
    return {rz * rz, c * rz * wc, wc * wc, rp * rp, c * rp * wc, wc * wc};
}

// The two roots of s^2 - p B s + W0^2 = 0: where the low-pass to band-pass
// map s' = (s^2 + W0^2) / (B s) sends a prototype root p.
// The larger root comes from the formula, the smaller from r1 r2 = W0^2: for
// a band wide against its centre the formula's difference would cancel to 0
// and put a pole on the unit circle.
void BandRoots(Complex p, double w0, double b, Complex& r1, Complex& r2) noexcept
{
    const Complex pb = p * b;
    Complex root = std::sqrt(pb * pb - 4.0 * w0 * w0);
    if (std::real(std::conj(pb) * root) < 0.0)
        root = -root;
    r1 = (pb + root) / 2.0;
    r2 = w0 * w0 / r1;
}

// Monic quadratic with roots r and conj(r): s^2 - 2 Re(r) s + |r|^2.
void ConjugateQuadratic(Complex r, double& c2, double& c1, double& c0) noexcept
{
    c2 = 1.0;
    c1 = -2.0 * r.real();
    c0 = std::norm(r);
}

struct Band {
    double w0;
    double b;
};

Band BandOf(double normalisedCentre, double normalisedWidth) noexcept
{
    const double centre = ClampFrequency(normalisedCentre);
    const double w0 = Prewarp(centre);
    return {w0, w0 * Clamp(normalisedWidth / centre, kMinRelativeWidth, kMaxRelativeWidth)};
}

// Low-pass prototype (rz = 0: zeros at infinity) or shelf prototype mapped to
// a band. Each prototype pair yields two sections, the real root one.
Cascade BandCascade(int order, double normalisedCentre, double normalisedWidth, bool shelf, double gainDb) noexcept
{
    const int n = ClampOrder(order);
    const Band band = BandOf(normalisedCentre, normalisedWidth);
    const double rz = shelf ? ShelfRadius(n, gainDb) : 0.0;
    const double rp = shelf ? 1.0 / rz : 1.0;
    Cascade out;
    for (int k = 0; k < n / 2; ++k) {
        const Complex p = PrototypePole(n, k);
        Complex pole1, pole2;
        BandRoots(p * rp, band.w0, band.b, pole1, pole2);
        AnalogSection s1{}, s2{};
        ConjugateQuadratic(pole1, s1.d2, s1.d1, s1.d0);
        ConjugateQuadratic(pole2, s2.d2, s2.d1, s2.d0);
        if (shelf) {
            Complex zero1, zero2;
            BandRoots(p * rz, band.w0, band.b, zero1, zero2);
            ConjugateQuadratic(zero1, s1.n2, s1.n1, s1.n0);
            ConjugateQuadratic(zero2, s2.n2, s2.n1, s2.n0);
        } else {
            // One zero at 0 and one at infinity in each: B s.
            s1.n1 = s2.n1 = band.b;
        }
        out.Add(Bilinear(s1));
        out.Add(Bilinear(s2));
    }
    if (n % 2 == 1) {
        // The real prototype root -r maps to s^2 + r B s + W0^2.
        const double w0Squared = band.w0 * band.w0;
        const AnalogSection s = shelf ? AnalogSection{1.0, rz * band.b, w0Squared, 1.0, rp * band.b, w0Squared}
                                      : AnalogSection{0.0, band.b, 0.0, 1.0, band.b, w0Squared};
        out.Add(Bilinear(s));
    }
    return out;
}

template <typename SectionOf>
Cascade PairCascade(int order, SectionOf sectionOf) noexcept
{
    const int n = ClampOrder(order);
    Cascade out;
    for (int k = 0; k < n / 2; ++k)
        out.Add(Bilinear(sectionOf(n, k)));
    if (n % 2 == 1)
        out.Add(Bilinear(sectionOf(n, -1)));
    return out;
}

} // namespace

Cascade CalcButterworthLowPass(int order, double normalisedCorner) noexcept
{
    const double wc = Prewarp(normalisedCorner);
    return PairCascade(order, [wc](int n, int k) {
        if (k < 0)
            return AnalogSection{0.0, 0.0, wc, 0.0, 1.0, wc};
        return AnalogSection{0.0, 0.0, wc * wc, 1.0, Damping(n, k) * wc, wc * wc};
    });
}

Cascade CalcButterworthHighPass(int order, double normalisedCorner) noexcept
{
    const double wc = Prewarp(normalisedCorner);
    return PairCascade(order, [wc](int n, int k) {
        if (k < 0)
            return AnalogSection{0.0, 1.0, 0.0, 0.0, 1.0, wc};
        return AnalogSection{1.0, 0.0, 0.0, 1.0, Damping(n, k) * wc, wc * wc};
    });
}

Cascade CalcButterworthBandPass(int order, double normalisedCentre, double normalisedWidth) noexcept
{
    return BandCascade(order, normalisedCentre, normalisedWidth, false, 0.0);
}

Cascade CalcButterworthLowShelf(int order, double normalisedCorner, double gainDb) noexcept
{
    const double wc = Prewarp(normalisedCorner);
    const double rz = ShelfRadius(ClampOrder(order), gainDb);
    return PairCascade(order, [=](int n, int k) { return LowShelfSection(n, k, rz, 1.0 / rz, wc); });
}

Cascade CalcButterworthHighShelf(int order, double normalisedCorner, double gainDb) noexcept
{
    const double wc = Prewarp(normalisedCorner);
    const double rz = ShelfRadius(ClampOrder(order), gainDb);
    return PairCascade(order, [=](int n, int k) { return HighShelfSection(n, k, rz, 1.0 / rz, wc); });
}

Cascade CalcButterworthBandShelf(int order, double normalisedCentre, double normalisedWidth, double gainDb) noexcept
{
    return BandCascade(order, normalisedCentre, normalisedWidth, true, gainDb);
}

} // namespace tavrel::filters
