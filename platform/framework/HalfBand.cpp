#include "platform/framework/HalfBand.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrel::framework {

namespace {

struct EllipticParameters {
    double k; // selectivity: tan^2 of half the passband edge angle
    double q; // elliptic nome of the complementary modulus
};

EllipticParameters ComputeElliptic(double transition)
{
    transition = std::clamp(transition, 1e-3, 0.49);
    const double k = std::pow(std::tan((1.0 - 2.0 * transition) * std::numbers::pi / 4.0), 2.0);
    const double rootComplement = std::sqrt(std::sqrt(1.0 - k * k));
    const double e = 0.5 * (1.0 - rootComplement) / (1.0 + rootComplement);
    const double e4 = e * e * e * e;
    // Series of the nome in e; the terms left out are far below double precision
    // for any transition we use.
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    return {k, q};
}

double Coefficient(int index, int order, const EllipticParameters& p)
{
    // Theta-function series of the pole positions; they converge fast since q is
    // small, so a dozen terms reach double precision.
    constexpr int kTerms = 12;
    double numerator = 0.0;
    for (int m = 0; m < kTerms; ++m) {
        const double sign = (m % 2 == 0) ? 1.0 : -1.0;
        numerator += sign * std::pow(p.q, m * (m + 1)) * std::sin((2 * m + 1) * std::numbers::pi * index / order);
    }
    double denominator = 0.0;
    for (int m = 1; m < kTerms; ++m) {
        const double sign = (m % 2 == 0) ? 1.0 : -1.0;
        denominator += sign * std::pow(p.q, m * m) * std::cos(2 * m * std::numbers::pi * index / order);
    }
    const double w = 2.0 * std::pow(p.q, 0.25) * numerator / (1.0 + 2.0 * denominator);
    const double ww = w * w;
    const double x = std::sqrt((1.0 - ww * p.k) * (1.0 - ww / p.k)) / (1.0 + ww);
    return (1.0 - x) / (1.0 + x);
}

} // namespace

double HalfBandAttenuation(int coefficientCount, double transition)
{
    const EllipticParameters p = ComputeElliptic(transition);
    const int order = 2 * coefficientCount + 1;
    const double t = 4.0 * std::pow(p.q, order * 0.5);
    return -10.0 * std::log10(t / (1.0 + t));
}

HalfBandCoefficients DesignHalfBand(double transition, double attenuationDb)
{
    int count = 1;
    while (count < HalfBandCoefficients::kMaxCount && HalfBandAttenuation(count, transition) < attenuationDb)
        ++count;

    const EllipticParameters p = ComputeElliptic(transition);
    HalfBandCoefficients result;
    result.count = count;
    for (int i = 0; i < count; ++i)
        result.values[i] = Coefficient(i + 1, 2 * count + 1, p);
    return result;
}

double HalfBandGroupDelay(const HalfBandCoefficients& coefficients)
{
    // At DC every section has unit gain and zero phase, so H's delay is the mean
    // of its two paths. A section (a + z^-2) / (1 + a z^-2) delays DC by
    // 2 (1 - a) / (1 + a) samples; the second path adds one sample.
    double path0 = 0.0;
    double path1 = 1.0;
    for (int i = 0; i < coefficients.count; ++i) {
        const double a = coefficients.values[i];
        const double delay = 2.0 * (1.0 - a) / (1.0 + a);
        (i % 2 == 0 ? path0 : path1) += delay;
    }
    return 0.5 * (path0 + path1);
}

} // namespace tavrel::framework
