/*
 * Checks each filter design's cascade against closed-form references: the cookbook designs against
 * their analog prototypes at the pre-warped frequency, and the Butterworth designs against their
 * magnitude formula through the bilinear transform. Make builds a parameter vector from a design's
 * defaults, writing only the values that design has, and the two Q helpers turn a bandwidth in
 * octaves or a shelf slope into the Q the prototype needs. Further tests run a sine through a
 * SmoothedFilter to tie processing to Response, sweep absurd settings for stable sections, and
 * check parameter indices and defaults.
 */
#include "platform/filters/FilterDesign.h"
#include "platform/filters/SmoothedFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

using namespace tavrel::filters;
using Complex = std::complex<double>;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTolDb = 0.01;
// Below this the closed form is compared as "at least this deep": the digital
// response of a deep stop band is rounding noise around a zero.
constexpr double kDeepDb = -100.0;

// A zero magnitude gives minus infinity, which falls in ExpectDbNear's deep branch.
double Db(double magnitude) { return 20.0 * std::log10(magnitude); }

// Analog prototypes of the cookbook, evaluated at the pre-warped frequency
// s = j tan(pi f / fs) / tan(pi f0 / fs).
Complex RbjPrototype(Design d, double f0, double q, double gainDb, double f, double fs)
{
    // At f = f0 the two tangents cancel and s = j exactly, so the prototype's corner lands on f0
    // after the warp.
    const Complex s(0.0, std::tan(kPi * f / fs) / std::tan(kPi * f0 / fs));
    // A is the square root of the linear gain, as in the cookbook: +6 dB gives A ≈ 1.413 and a
    // full shelf gain A² ≈ 1.995.
    const double A = std::pow(10.0, gainDb / 40.0);
    const Complex den = s * s + s / q + 1.0;
    switch (d) {
    case Design::RbjLowPass: return 1.0 / den;
    case Design::RbjHighPass: return s * s / den;
    case Design::RbjBandPass: return (s / q) / den;
    case Design::RbjBandStop: return (s * s + 1.0) / den;
    case Design::RbjAllPass: return (s * s - s / q + 1.0) / den;
    // At s = 0 this is A·A/1 = A², the full gain below the corner; as s grows it tends to 1.
    case Design::RbjLowShelf: return A * (s * s + std::sqrt(A) / q * s + A) / (A * s * s + std::sqrt(A) / q * s + 1.0);
    // The mirror of the low shelf: 1 at s = 0, tending to A² as s grows.
    case Design::RbjHighShelf: return A * (A * s * s + std::sqrt(A) / q * s + 1.0) / (s * s + std::sqrt(A) / q * s + A);
    // At s = j the real parts cancel, leaving (A/q)/(1/(A q)) = A², the peak gain at f0.
    case Design::RbjBandShelf: return (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0);
    default: return 0.0;
    }
}

// The Butterworth magnitude |H|^2 = 1 / (1 + X^2N) (or the shelf's
// (G + X^2N) / (1/G + X^2N)) at W = tan(pi f / fs).
double ButterworthMagnitude(Design d, int n, double f0, double widthHz, double gainDb, double f, double fs)
{
    const double w = std::tan(kPi * f / fs);
    const double wc = std::tan(kPi * f0 / fs);
    // The width in Hz is scaled by the same ratio as the corner; for f0 2000 Hz and width 1200 Hz,
    // b = 0.6·wc.
    const double b = wc * widthHz / f0;
    double x = 0.0;
    switch (d) {
    case Design::ButterworthLowPass:
    case Design::ButterworthLowShelf: x = w / wc; break;
    case Design::ButterworthHighPass:
    case Design::ButterworthHighShelf: x = wc / w; break;
    // The band transform X = (W² − Wc²)/(B W) is 0 at the centre, where band designs give their
    // full response, and grows in size on either side.
    default: x = (w * w - wc * wc) / (b * w); break;
    }
    const double x2n = std::pow(std::fabs(x), 2.0 * n);
    const bool shelf =
        d == Design::ButterworthLowShelf || d == Design::ButterworthHighShelf || d == Design::ButterworthBandShelf;
    // X = 0 gives 1, X = 1 gives 1/√2 (−3 dB), and large X falls by 20·N dB per decade of X.
    if (!shelf)
        return std::sqrt(1.0 / (1.0 + x2n));
    const double g = std::pow(10.0, gainDb / 20.0);
    // With g the linear gain, X = 0 gives √(g/(1/g)) = g and large X gives 1; the low shelf uses X
    // = W/Wc, so its gain sits at DC.
    return std::sqrt((g + x2n) / (1.0 / g + x2n));
}

// Starts from the design's defaults and writes only the values whose identifier the design has;
// the rest, such as Q for a Butterworth low-pass, are dropped. The order goes in as a double like
// every other entry.
Params Make(Design d, double fs, double f0, double q, double bwOct, double bwHz, double gainDb, double slope, int order)
{
    Params p = DefaultParams(d);
    const std::pair<ParamId, double> values[] = {{ParamId::SampleRate, fs},
                                                 {ParamId::Frequency, f0},
                                                 {ParamId::Q, q},
                                                 {ParamId::BandwidthOctaves, bwOct},
                                                 {ParamId::BandwidthHz, bwHz},
                                                 {ParamId::GainDb, gainDb},
                                                 {ParamId::Slope, slope},
                                                 {ParamId::Order, static_cast<double>(order)}};
    for (auto [id, v] : values)
        if (const int i = FindParamIndex(d, id); i >= 0)
            p[i] = v;
    return p;
}

// The cookbook's Q for a bandwidth in octaves (digital band edges).
double QFromOctaves(double f0, double bw, double fs)
{
    // The cookbook bandwidth formula, 1/Q = 2 sinh(ln 2 / 2 · BW · w0 / sin w0); one octave at
    // 1000 Hz and 44.1 kHz gives Q ≈ 1.41.
    const double w0 = 2.0 * kPi * f0 / fs;
    return 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0 * bw * w0 / std::sin(w0)));
}

// The cookbook's Q of a shelf for a slope S.
double QFromSlope(double gainDb, double slope)
{
    // A slope of 1 empties the bracket and gives Q = 1/√2 for any gain; slope 0.5 at −12 dB gives
    // Q ≈ 0.47.
    const double A = std::pow(10.0, gainDb / 40.0);
    return 1.0 / std::sqrt((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
}

const char* Name(Design d)
{
    // Indexed by the enumerator's value, so the entries must follow the order of Design.
    static const char* names[] = {"RBJ LP",   "RBJ HP", "RBJ BP", "RBJ BS", "RBJ AP", "RBJ LS", "RBJ HS",
                                  "RBJ peak", "BW LP",  "BW HP",  "BW BP",  "BW LS",  "BW HS",  "BW band shelf"};
    return names[static_cast<int>(d)];
}

void ExpectDbNear(double actual, double expected, const std::string& row)
{
    // An expected response below −100 dB only requires the actual one to be below −99 dB; above
    // that the two must agree within kTolDb.
    if (Db(expected) < kDeepDb) {
        EXPECT_LT(Db(actual), kDeepDb + 1.0) << row;
    } else {
        EXPECT_NEAR(Db(actual), Db(expected), kTolDb) << row;
    }
}

// The same fourteen designs, in the same order, as the names in Name.
constexpr Design kAllDesigns[] = {
    Design::RbjLowPass,           Design::RbjHighPass,         Design::RbjBandPass,         Design::RbjBandStop,
    Design::RbjAllPass,           Design::RbjLowShelf,         Design::RbjHighShelf,        Design::RbjBandShelf,
    Design::ButterworthLowPass,   Design::ButterworthHighPass, Design::ButterworthBandPass, Design::ButterworthLowShelf,
    Design::ButterworthHighShelf, Design::ButterworthBandShelf};

} // namespace

TEST(FilterDesign, CookbookDesignsMatchTheirAnalogPrototypes)
{
    struct Setting {
        double f0, q, bwOct, gainDb, slope;
    };
    const Setting settings[] = {
        {1000.0, 0.7071, 1.0, 6.0, 1.0}, {5000.0, 4.0, 0.3, -12.0, 0.5}, {60.0, 0.5, 2.5, 18.0, 1.0}};
    for (double fs : {44100.0, 192000.0}) {
        for (Design d : {Design::RbjLowPass, Design::RbjHighPass, Design::RbjBandPass, Design::RbjBandStop,
                         Design::RbjAllPass, Design::RbjLowShelf, Design::RbjHighShelf, Design::RbjBandShelf}) {
            for (const Setting& s : settings) {
                const Params p = Make(d, fs, s.f0, s.q, s.bwOct, 0.0, s.gainDb, s.slope, 2);
                const Cascade c = DesignCascade(d, p);
                // Designs that take a bandwidth in octaves or a slope have no Q of their own, so
                // the prototype's Q is derived from those settings; the others use s.q as given.
                const bool octaves = FindParamIndex(d, ParamId::BandwidthOctaves) >= 0;
                const bool slope = FindParamIndex(d, ParamId::Slope) >= 0;
                const double q =
                    octaves ? QFromOctaves(s.f0, s.bwOct, fs) : (slope ? QFromSlope(s.gainDb, s.slope) : s.q);
                // Below, near and above the corner, and close to Nyquist, where the warp is
                // strongest.
                for (double f : {0.25 * s.f0, 0.9 * s.f0, s.f0 * 1.7, 0.45 * fs}) {
                    const std::string row = std::string(Name(d)) + " fs " + std::to_string(fs) + " f0 " +
                                            std::to_string(s.f0) + " at " + std::to_string(f);
                    const Complex expected = RbjPrototype(d, s.f0, q, s.gainDb, f, fs);
                    ExpectDbNear(std::abs(c.Response(f / fs)), std::abs(expected), row);
                    if (d == Design::RbjAllPass) { // the all-pass is told apart by its phase
                        EXPECT_NEAR(std::arg(c.Response(f / fs)), std::arg(expected), 1e-9) << row;
                    }
                }
            }
        }
    }
}

TEST(FilterDesign, ButterworthDesignsMatchTheClosedFormThroughTheBilinearTransform)
{
    const Design designs[] = {Design::ButterworthLowPass,  Design::ButterworthHighPass,  Design::ButterworthBandPass,
                              Design::ButterworthLowShelf, Design::ButterworthHighShelf, Design::ButterworthBandShelf};
    for (double fs : {44100.0, 192000.0}) {
        for (Design d : designs) {
            for (int order : {1, 2, 5, 8}) {
                for (double gainDb : {9.0, -15.0}) {
                    const double f0 = 2000.0;
                    const double width = 1200.0;
                    const Cascade c = DesignCascade(d, Make(d, fs, f0, 0.0, 0.0, width, gainDb, 0.0, order));
                    // Band designs, those with a width in Hz, use one section per order; the
                    // others pair their poles, so order 1 gives 1 section, order 5 gives 3 and
                    // order 8 gives 4.
                    EXPECT_EQ(c.count, FindParamIndex(d, ParamId::BandwidthHz) >= 0 ? order : (order + 1) / 2);
                    // From 20 Hz to near Nyquist, with the centre f0 itself among them.
                    for (double f : {20.0, 0.5 * f0, 0.8 * f0, f0, 1.3 * f0, 3.0 * f0, 0.45 * fs}) {
                        const std::string row = std::string(Name(d)) + " order " + std::to_string(order) + " fs " +
                                                std::to_string(fs) + " gain " + std::to_string(gainDb) + " at " +
                                                std::to_string(f);
                        ExpectDbNear(std::abs(c.Response(f / fs)),
                                     ButterworthMagnitude(d, order, f0, width, gainDb, f, fs), row);
                    }
                }
            }
        }
    }
}

TEST(FilterDesign, ProcessingFollowsTheDesignedResponse)
{
    // A sine of a whole number of periods, measured over the second half by
    // correlation, against |H| of the coefficients: the direct form II
    // running code is the cascade the designs describe.
    const double fs = 48000.0;
    // At f = fs/64 a period is 64 samples, so the 16384 samples of the second half hold exactly
    // 256 periods and the correlation has no leakage; fs/16 divides just as evenly. The first half
    // lets the filter settle.
    const int frames = 1 << 15;
    for (Design d : kAllDesigns) {
        // A transition of 0 makes SetParams apply at once, so no glide mixes into the measurement.
        SmoothedFilter filter(d, 0);
        filter.SetParams(Make(d, fs, 1200.0, 1.3, 1.5, 900.0, 7.0, 0.8, 5));
        for (double f : {fs / 64.0, fs / 16.0}) {
            std::vector<double> x(frames);
            for (int n = 0; n < frames; ++n)
                x[static_cast<std::size_t>(n)] = std::sin(2.0 * kPi * f / fs * n);
            // Clears the state left by the previous frequency.
            filter.Reset();
            // Processing is in place: from here on x holds the output.
            filter.Process(x.data(), frames);
            Complex acc;
            for (int n = frames / 2; n < frames; ++n)
                acc += x[static_cast<std::size_t>(n)] * std::polar(1.0, -2.0 * kPi * f / fs * n);
            // Correlating an amplitude-A sine with e^(−jθ) over whole periods gives A·N/2, so
            // 2|acc|/N recovers A.
            const double measured = 2.0 * std::abs(acc) / (frames / 2);
            EXPECT_NEAR(Db(measured), Db(std::abs(filter.Response(f / fs))), kTolDb) << Name(d) << " at " << f;
        }
    }
}

TEST(FilterDesign, EveryDesignIsStableFromDcToBeyondNyquist)
{
    // Stable sections: both poles inside the unit circle, |a2| < 1 and
    // |a1| < 1 + a2, for corners at, near and beyond the ends of the band,
    // absurd widths and gains, and NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Design d : kAllDesigns) {
        // Corners at 0, at and beyond the 24000 Hz Nyquist of 48 kHz, negative, huge, and NaN.
        for (double f0 : {0.0, 0.001, 1.0, 10.0, 23990.0, 23999.99, 24000.0, 1e9, -5.0, nan}) {
            for (double width : {0.0, 1e-3, 1.0, 5e4, nan}) {
                for (int order : {0, 1, 2, 8, 9, 1000}) {
                    // The one width value fills Q, both bandwidths and the slope at once, with a
                    // 60 dB gain on top.
                    const Params p = Make(d, 48000.0, f0, width, width, width, 60.0, width, order);
                    const Cascade c = DesignCascade(d, p);
                    // Even order 0 and order 1000 must yield between 1 and kMaxSections sections.
                    ASSERT_GE(c.count, 1);
                    ASSERT_LE(c.count, kMaxSections);
                    for (int s = 0; s < c.count; ++s) {
                        const BiquadCoefficients& k = c.sections[static_cast<std::size_t>(s)];
                        const std::string row = std::string(Name(d)) + " f0 " + std::to_string(f0) + " width " +
                                                std::to_string(width) + " order " + std::to_string(order);
                        ASSERT_TRUE(std::isfinite(k.b0) && std::isfinite(k.b1) && std::isfinite(k.b2)) << row;
                        ASSERT_LT(std::fabs(k.a2), 1.0) << row;
                        ASSERT_LT(std::fabs(k.a1), 1.0 + k.a2) << row;
                    }
                }
            }
        }
    }
}

TEST(FilterDesign, ParametersByIdentifier)
{
    struct Row {
        Design design;
        ParamId id;
        int index;
    };
    // An index of −1 means the design has no such parameter.
    const Row rows[] = {
        {Design::RbjLowPass, ParamId::Q, 2},
        {Design::RbjLowPass, ParamId::GainDb, -1},
        {Design::RbjBandPass, ParamId::BandwidthOctaves, 2},
        {Design::RbjLowShelf, ParamId::Slope, 3},
        {Design::RbjBandShelf, ParamId::GainDb, 2},
        {Design::ButterworthLowPass, ParamId::Order, 1},
        {Design::ButterworthLowPass, ParamId::Q, -1},
        {Design::ButterworthBandShelf, ParamId::BandwidthHz, 3},
        {Design::ButterworthBandShelf, ParamId::GainDb, 4},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FindParamIndex(row.design, row.id), row.index)
            << Name(row.design) << " id " << static_cast<int>(row.id);
    // The sample rate comes first in each of these designs.
    for (Design d : kAllDesigns)
        EXPECT_EQ(FindParamIndex(d, ParamId::SampleRate), 0) << Name(d);

    // Defaults by index: 44100 at the rate's index 0, 2 and 1000 at indices 1 and 2, and 0 dB at
    // index 4, which the table above gives as the gain.
    const Params p = DefaultParams(Design::ButterworthBandShelf);
    EXPECT_EQ(p[0], 44100.0);
    EXPECT_EQ(p[1], 2.0);
    EXPECT_EQ(p[2], 1000.0);
    EXPECT_EQ(p[4], 0.0);
    EXPECT_EQ(Describe(Design::RbjBandPass).kind, Kind::BandPass);
    EXPECT_EQ(Describe(Design::RbjBandShelf).kind, Kind::BandShelf);
}
