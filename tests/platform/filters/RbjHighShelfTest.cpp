#include "platform/filters/RbjHighShelf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

using tavrel::filters::BiquadCoefficients;
using tavrel::filters::BiquadFilter;
using tavrel::filters::CalcHighShelf;
using tavrel::filters::RbjHighShelf;

namespace {

constexpr double kPi = std::numbers::pi;

// Magnitude in dB of the cookbook's analog prototype after the pre-warped
// bilinear transform, at a frequency in Hz:
//   H(s) = A (A s^2 + (sqrt(A)/Q) s + 1) / (s^2 + (sqrt(A)/Q) s + A),
//   s = j tan(pi f / fs) / tan(pi f0 / fs).
double AnalyticShelfDb(double gainDb, double f0, double slope, double f, double fs)
{
    const double A = std::pow(10.0, gainDb / 40.0);
    const double invQ = std::sqrt((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const std::complex<double> s(0.0, std::tan(kPi * f / fs) / std::tan(kPi * f0 / fs));
    const std::complex<double> h =
        A * (A * s * s + std::sqrt(A) * invQ * s + 1.0) / (s * s + std::sqrt(A) * invQ * s + A);
    return 20.0 * std::log10(std::abs(h));
}

// Plays a unit sine through the filter and returns the output level in dB,
// measured by correlation over the second half (the first half settles).
double MeasuredDb(RbjHighShelf& filter, double f, double fs, int frames)
{
    std::complex<double> acc;
    const int start = frames / 2;
    for (int n = 0; n < frames; ++n) {
        const double phase = 2.0 * kPi * f / fs * n;
        const double y = filter.ProcessSample(f == 0.0 ? 1.0 : std::sin(phase));
        if (n >= start)
            acc += y * std::polar(1.0, -phase);
    }
    const double amplitude = f == 0.0 ? std::abs(acc) / (frames - start) : 2.0 * std::abs(acc) / (frames - start);
    return 20.0 * std::log10(amplitude);
}

struct ResponseRow {
    double fs;
    double gainDb;
    double f; // Hz; 0 is DC
    double expectedDb;
    const char* label;
};

} // namespace

TEST(RbjHighShelf, CoefficientsMatchCookbookAt44100)
{
    // +3 dB, 4500 Hz, S = 0.7, worked by hand from the cookbook definitions.
    const double A = std::pow(10.0, 3.0 / 40.0);
    const double w0 = 2.0 * kPi * 4500.0 / 44100.0;
    const double alpha = std::sin(w0) / 2.0 * std::sqrt((A + 1.0 / A) * (1.0 / 0.7 - 1.0) + 2.0);
    const double c = std::cos(w0);
    const double a0 = (A + 1) - (A - 1) * c + 2 * std::sqrt(A) * alpha;
    const BiquadCoefficients k = CalcHighShelf(3.0, 4500.0 / 44100.0, 0.7);
    EXPECT_DOUBLE_EQ(k.b0, A * ((A + 1) + (A - 1) * c + 2 * std::sqrt(A) * alpha) / a0);
    EXPECT_DOUBLE_EQ(k.b1, -2 * A * ((A - 1) + (A + 1) * c) / a0);
    EXPECT_DOUBLE_EQ(k.b2, A * ((A + 1) + (A - 1) * c - 2 * std::sqrt(A) * alpha) / a0);
    EXPECT_DOUBLE_EQ(k.a1, 2 * ((A - 1) - (A + 1) * c) / a0);
    EXPECT_DOUBLE_EQ(k.a2, ((A + 1) - (A - 1) * c - 2 * std::sqrt(A) * alpha) / a0);

    // DC gain exactly 1 and Nyquist gain A^2 follow from the coefficients alone.
    EXPECT_NEAR((k.b0 + k.b1 + k.b2) / (1 + k.a1 + k.a2), 1.0, 1e-12);
    EXPECT_NEAR((k.b0 - k.b1 + k.b2) / (1 - k.a1 + k.a2), A * A, 1e-12);
}

TEST(RbjHighShelf, MagnitudeMatchesAnalyticResponse)
{
    const double hostRate = 44100.0;
    const double oversampled = 16.0 * 48000.0;
    const std::vector<ResponseRow> rows = {
        {hostRate, 3.0, 0.0, 0.0, "DC +3"},
        {hostRate, 3.0, 4500.0, 1.5, "corner +3"},
        {hostRate, 3.0, 0.45 * hostRate, AnalyticShelfDb(3.0, 4500.0, 0.7, 0.45 * hostRate, hostRate),
         "near Nyquist +3"},
        {hostRate, -3.0, 0.0, 0.0, "DC -3"},
        {hostRate, -3.0, 4500.0, -1.5, "corner -3"},
        {hostRate, -3.0, 0.45 * hostRate, AnalyticShelfDb(-3.0, 4500.0, 0.7, 0.45 * hostRate, hostRate),
         "near Nyquist -3"},
        {oversampled, 3.0, 0.0, 0.0, "DC +3 x16"},
        {oversampled, 3.0, 4500.0, 1.5, "corner +3 x16"},
        {oversampled, 3.0, 0.45 * oversampled, AnalyticShelfDb(3.0, 4500.0, 0.7, 0.45 * oversampled, oversampled),
         "near Nyquist +3 x16"},
        {oversampled, -3.0, 4500.0, -1.5, "corner -3 x16"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Near Nyquist the shelf is within a hair of its full gain.
        if (row.f > 0.4 * row.fs) {
            EXPECT_NEAR(row.expectedDb, row.gainDb, 0.05);
        }
        RbjHighShelf filter;
        filter.Setup(row.gainDb, 4500.0 / row.fs, 0.7);
        EXPECT_NEAR(MeasuredDb(filter, row.f, row.fs, 1 << 16), row.expectedDb, 0.01);
    }
}

TEST(RbjHighShelf, NewCoefficientsKeepTheState)
{
    // A filter that gets new coefficients mid-stream continues from its past;
    // a fresh filter with the same coefficients starts from silence.
    RbjHighShelf running;
    running.Setup(3.0, 4500.0 / 44100.0, 0.7);
    for (int n = 0; n < 100; ++n)
        running.ProcessSample(std::sin(0.3 * n));
    running.Setup(3.0, 4500.0 / 48000.0, 0.7);
    RbjHighShelf fresh;
    fresh.Setup(3.0, 4500.0 / 48000.0, 0.7);
    EXPECT_NE(running.ProcessSample(0.0), fresh.ProcessSample(0.0));

    BiquadFilter identity; // default coefficients pass the input through
    EXPECT_EQ(identity.ProcessSample(0.25), 0.25);
}

TEST(RbjHighShelf, PairRunsEachFilterAsItRunsAlone)
{
    // Two different designs with different pasts, so a lane that took the
    // other filter's coefficients or state would show. The pair writes its
    // states back: the filters carry on one sample at a time from there.
    using Lanes = double __attribute__((vector_size(16)));
    RbjHighShelf f;
    RbjHighShelf g;
    f.Setup(3.0, 4500.0 / 44100.0, 0.7);
    g.Setup(-6.0, 2000.0 / 96000.0, 0.5);
    for (int n = 0; n < 5; ++n) {
        f.ProcessSample(std::sin(0.3 * n));
        g.ProcessSample(std::cos(0.7 * n));
    }
    RbjHighShelf fAlone = f;
    RbjHighShelf gAlone = g;
    std::vector<double> a(37);
    std::vector<double> b(37);
    for (std::size_t n = 0; n < a.size(); ++n) {
        a[n] = std::sin(1.1 * static_cast<double>(n));
        b[n] = 0.5 - std::cos(0.2 * static_cast<double>(n));
    }
    std::vector<double> aOut = a;
    std::vector<double> bOut = b;
    RbjHighShelf::ProcessPair<Lanes>(f, g, aOut.data(), bOut.data(), aOut.data(), bOut.data(), 37);
    for (std::size_t n = 0; n < a.size(); ++n) {
        EXPECT_EQ(aOut[n], fAlone.ProcessSample(a[n])) << n;
        EXPECT_EQ(bOut[n], gAlone.ProcessSample(b[n])) << n;
    }
    EXPECT_EQ(f.ProcessSample(0.25), fAlone.ProcessSample(0.25));
    EXPECT_EQ(g.ProcessSample(0.25), gAlone.ProcessSample(0.25));
}
