#include "macos/eqBand.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"
#include "tests/dsp/Block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

using tavrel::filters::ParamId;
using tavrel::test::Block;
using tavrel::test::Noise;

namespace {

constexpr double kRate = 44100.0;
constexpr int kSettle = 4096; // beyond the 30 ms glide of the first push

// Opens the band's filters and modulation state to the tests.
struct Probe : eqBand {
    using eqBand::auditionFilters;
    using eqBand::detune;
    using eqBand::filters;
    double Param(int t, int ch, ParamId id) const { return filters[t][ch]->GetParam(id); }
    double AuditionParam(int t, int ch, ParamId id) const { return auditionFilters[t][ch]->GetParam(id); }
    // Where the glide towards the value set last has got to.
    double GlidingParam(int t, int ch, ParamId id) const
    {
        const auto& f = *filters[t][ch];
        return f.GetCurrentParams()[static_cast<std::size_t>(f.FindParamIndex(id))];
    }
};

double Db(double x) { return 20.0 * std::log10(x); }

void Fill(Block& b, unsigned seed)
{
    // Copied into place: the block's pointers must stay valid.
    for (std::size_t ch = 0; ch < b.data.size(); ++ch) {
        const std::vector<double> noise = Noise(b.Frames(), seed + static_cast<unsigned>(ch));
        std::copy(noise.begin(), noise.end(), b.data[ch].begin());
    }
}

// A block of noise through the band comes back unchanged (up to rounding).
void ExpectUnchanged(eqBand& band, unsigned seed, int frames)
{
    Block block(2, frames);
    Fill(block, seed);
    const auto before = block.data;
    band.process(block.Ptr(), frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            ASSERT_NEAR(block.data[ch][i], before[ch][i], 1e-12) << "channel " << ch << " frame " << i;
}

// Level in dB of a sine at f through the band (one channel), measured by
// correlation over the last half of a run that starts after the glide.
double SineDb(eqBand& band, double f)
{
    const int frames = 1 << 15;
    std::vector<double> x(static_cast<std::size_t>(kSettle + frames));
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = std::sin(2.0 * std::numbers::pi * f / kRate * static_cast<double>(n));
    double* ch = x.data();
    band.process(&ch, static_cast<int>(x.size()));
    std::complex<double> acc;
    for (std::size_t n = x.size() - frames / 2; n < x.size(); ++n)
        acc += x[n] * std::polar(1.0, -2.0 * std::numbers::pi * f / kRate * static_cast<double>(n));
    return Db(2.0 * std::abs(acc) / (frames / 2));
}

} // namespace

TEST(EqBand, DisabledOrBypassedLeavesTheBlockBitIdentical)
{
    struct Row {
        bool enabled;
        bool bypass;
        int type;
    };
    for (const Row& row : {Row{false, false, 0}, Row{false, false, 14}, Row{true, true, 0}, Row{true, true, 14}}) {
        SCOPED_TRACE(testing::Message() << "enabled " << row.enabled << " bypass " << row.bypass << " type "
                                        << row.type);
        eqBand band;
        band.setType(row.type);
        band.setFrequency(300);
        band.setGain(9.0);
        band.setSaturate(true);
        band.setEnabled(row.enabled);
        band.setBypass(row.bypass);
        Block block(2, 256);
        Fill(block, 1);
        const auto before = block.data;
        band.process(block.Ptr(), 256);
        EXPECT_EQ(block.data, before);
        for (double hz : {20.0, 300.0, 15000.0})
            EXPECT_EQ(band.getMagnitudeResponse(hz), 1.0);
    }
}

TEST(EqBand, PeakingAtZeroDecibelsIsFlat)
{
    eqBand band; // type 4, 1000 Hz, Q 0.707, 0 dB
    band.setEnabled(true);
    for (double hz : {10.0, 1000.0, 21000.0})
        EXPECT_NEAR(band.getMagnitudeResponse(hz), 1.0, 1e-12) << hz;
    ExpectUnchanged(band, 2, 2048);
}

TEST(EqBand, TiltLowersTheLowsAndRaisesTheHighsByHalfItsGain)
{
    eqBand band;
    band.setChannels(1);
    band.setType(14);
    band.setGain(6.0);
    band.setEnabled(true);
    EXPECT_NEAR(Db(band.getMagnitudeResponse(20.0)), -3.0, 0.05);
    EXPECT_NEAR(Db(band.getMagnitudeResponse(20000.0)), 3.0, 0.05);
    EXPECT_NEAR(SineDb(band, kRate / 1024.0), Db(band.getMagnitudeResponse(kRate / 1024.0)), 0.01);
    EXPECT_NEAR(SineDb(band, kRate / 4.0), Db(band.getMagnitudeResponse(kRate / 4.0)), 0.01);
}

TEST(EqBand, MidOrSideOnlyFiltersThatSignalAndDecodesBack)
{
    // A 200 Hz low-pass on the mid (mode 1) or the side (mode 2): the other
    // signal, L - R or L + R, passes untouched.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "stereo mode " << mode);
        const double keptSign = mode == 1 ? -1.0 : 1.0;
        eqBand band;
        band.setType(0);
        band.setFrequency(200);
        band.setStereoMode(mode);
        band.setEnabled(true);
        Block block(2, 1024);
        Fill(block, 3);
        const auto in = block.data;
        band.process(block.Ptr(), 1024);
        double filteredChange = 0.0;
        for (int i = 0; i < 1024; ++i) {
            ASSERT_NEAR(block.data[0][i] + keptSign * block.data[1][i], in[0][i] + keptSign * in[1][i], 1e-12) << i;
            filteredChange = std::max(filteredChange, std::fabs((block.data[0][i] - keptSign * block.data[1][i]) -
                                                                (in[0][i] - keptSign * in[1][i])));
        }
        EXPECT_GT(filteredChange, 0.1);

        // With a flat band, encoding and decoding give L and R back.
        eqBand flat;
        flat.setStereoMode(mode);
        flat.setEnabled(true);
        ExpectUnchanged(flat, 4, 512);
    }
}

TEST(EqBand, AuditionOfTheSideSendsItToBothChannels)
{
    eqBand band;
    band.setType(4);
    band.setFrequency(2000);
    band.setStereoMode(2);
    band.setAudition(true);
    band.setEnabled(true);
    Block block(2, 777);
    Fill(block, 5);
    std::vector<double> side(777);
    for (int i = 0; i < 777; ++i)
        side[i] = (block.data[0][i] - block.data[1][i]) * 0.5;
    band.process(block.Ptr(), 777);
    EXPECT_EQ(block.data[0], block.data[1]);

    // It is the side through the second bank's band-pass.
    eqBand reference;
    reference.setChannels(1);
    reference.setType(4);
    reference.setFrequency(2000);
    reference.setAudition(true);
    reference.setEnabled(true);
    double* ch = side.data();
    reference.process(&ch, 777);
    EXPECT_EQ(block.data[1], side);
}

// Audition plays the companion filter: the second bank, or for the tilt the
// high-pass (gain above 0) or low-pass at 700 Hz. The reported response is
// the one heard.
TEST(EqBand, AuditionPlaysTheCompanionFilter)
{
    struct Row {
        int type;
        double gain;
        double hz;
        bool passes; // within 1 dB, else at least 20 dB down
    };
    // Whole periods in the measured half, so that the measure is exact.
    const double low = kRate / 512.0; // 86 Hz
    const double lower = kRate / 1024.0;
    const double high = kRate / 4.0;
    const double mid = kRate / 8.0; // 5.5 kHz
    const Row rows[] = {
        {0, 0.0, low, false},    {0, 0.0, high, true},   // low-pass band: its high-pass heard
        {2, 0.0, low, true},     {2, 0.0, high, false},  // high-pass band: its low-pass heard
        {14, 6.0, lower, false}, {14, 6.0, mid, true},   // tilt up: the high-pass
        {14, -6.0, lower, true}, {14, -6.0, mid, false}, // tilt down: the low-pass
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " gain " << row.gain << " at " << row.hz << " Hz");
        eqBand band;
        band.setChannels(1);
        band.setType(row.type);
        band.setFrequency(1000);
        band.setGain(row.gain);
        band.setAudition(true);
        band.setEnabled(true);
        const double heard = SineDb(band, row.hz);
        if (row.passes)
            EXPECT_NEAR(heard, 0.0, 1.0);
        else
            EXPECT_LT(heard, -20.0);
        EXPECT_NEAR(Db(band.getMagnitudeResponse(row.hz)), heard, 0.05);
    }
}

// In dynamic mode the envelope follows the signal at the band's rate: one
// sample of 0.5 leaves a peak of 0.5 (1 - k), k = exp(-1 / (rate T)) with
// T = (1 / frequency) / 1000, and the frequency pushed rises by three times
// that peak in per cent.
TEST(EqBand, DynamicModeFollowsTheEnvelopeAtTheBandsRate)
{
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        Probe band;
        band.setSampleRate(22050);
        band.setSampleRate(rate);
        band.setFrequency(20);
        band.setDynamic(true);
        band.setEnabled(true);
        Block impulse(2, 64);
        impulse.data[0][0] = impulse.data[1][0] = 0.5;
        band.process(impulse.Ptr(), 64);
        const double k = std::exp(-1.0 / (rate * (1.0 / 20.0) / 1000.0));
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(band.Param(4, ch, ParamId::Frequency), 20.0 + 0.2 * band.detune[ch] + 0.6 * 0.5 * (1.0 - k),
                        1e-12)
                << "channel " << ch;
    }
}

// A change glides over floor(rate x 30 ms) samples and lands on the last one.
TEST(EqBand, ParameterChangesGlideOverThirtyMilliseconds)
{
    const std::pair<int, int> rows[] = {{44100, 1323}, {48000, 1440}};
    for (const auto& [rate, transition] : rows) {
        SCOPED_TRACE(rate);
        Probe band;
        band.setSampleRate(rate);
        band.setType(0);
        band.setEnabled(true);
        Block warm(2, kSettle);
        band.process(warm.Ptr(), kSettle);
        band.setFrequency(2000);
        Block most(2, transition - 1);
        band.process(most.Ptr(), transition - 1);
        EXPECT_LT(band.GlidingParam(0, 0, ParamId::Frequency), 2000.0);
        EXPECT_GT(band.GlidingParam(0, 0, ParamId::Frequency), 1900.0);
        Block last(2, 1);
        band.process(last.Ptr(), 1);
        EXPECT_EQ(band.GlidingParam(0, 0, ParamId::Frequency), 2000.0);
    }
}

TEST(EqBand, ButterworthOrdersFollowQ)
{
    struct Row {
        double q;
        double order;
    };
    // 20 would ask for order 20: held at the kit's largest, 8.
    const Row rows[] = {{0.707, 1.0}, {1.5, 2.0}, {2.5, 3.0}, {0.2, 1.0}, {20.0, 8.0}, {-3.0, 1.0}};
    for (int type : {1, 3, 5, 7, 9, 11}) {
        for (const Row& row : rows) {
            Probe band;
            band.setType(type);
            band.setQ(row.q);
            band.setEnabled(true);
            band.getMagnitudeResponse(100.0); // pushes what setType marked
            EXPECT_EQ(band.Param(type, 0, ParamId::Order), row.order) << "type " << type << " Q " << row.q;
            EXPECT_EQ(band.AuditionParam(type, 1, ParamId::Order), row.order) << "type " << type << " Q " << row.q;
        }
    }
}

TEST(EqBand, BandwidthsComeFromQ)
{
    Probe band;
    band.setType(10);
    band.setQ(1.0);
    EXPECT_NEAR(band.Param(10, 0, ParamId::BandwidthOctaves), 0.4787, 1e-4);         // band-pass: from 3 Q
    EXPECT_NEAR(band.AuditionParam(10, 0, ParamId::BandwidthOctaves), 1.3885, 1e-4); // band-stop: from Q
    band.setType(12);
    band.setQ(2.0);
    band.setQ(1.0);
    EXPECT_NEAR(band.Param(12, 1, ParamId::BandwidthOctaves), 1.3885, 1e-4);
    // Types 5 and 11: the bandwidth in Hz is the frequency.
    band.setType(11);
    band.setFrequency(3100);
    EXPECT_EQ(band.Param(11, 0, ParamId::BandwidthHz), 3100.0);
}

TEST(EqBand, GettersReportMissingQuantitiesAsMinus999)
{
    eqBand band;
    band.setQ(1.25);
    band.setGain(4.5);
    for (int type = 0; type < eqBand::kTypeCount; ++type) {
        band.setType(type);
        const bool noQ = type == 1 || type == 3 || type == 7 || type == 9;
        const bool noGain = type <= 3 || (type >= 10 && type <= 13);
        EXPECT_EQ(band.getQ(), noQ ? -999.0 : 1.25) << type;
        EXPECT_EQ(band.getGain(), noGain ? -999.0 : 4.5) << type;
    }
}

TEST(EqBand, SaturationIsUnityForSmallSignalsAndBounded)
{
    struct Row {
        double drive;
        double in;
        double out;
        double tol;
    };
    const Row rows[] = {{1.0, 0.001, 0.001, 1e-9}, {1.0, 10.0, 6.758, 1e-3}, {4.0, 0.001, 0.001, 1e-8}};
    for (const Row& row : rows) {
        eqBand band;
        band.setChannels(1);
        band.setSaturate(true);
        band.setDrive(row.drive);
        band.setEnabled(true);
        std::vector<double> x(kSettle, row.in);
        double* ch = x.data();
        band.process(&ch, kSettle);
        EXPECT_NEAR(x.back(), row.out, row.tol) << row.drive << " " << row.in;
    }
    // No drive, however bad, divides by zero; from drive 1 up no output
    // passes 7.943 (below 1 the bound is 7.943 / drive).
    for (double drive : {1.0, 0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), 1e300, 1e-300}) {
        eqBand band;
        band.setChannels(1);
        band.setSaturate(true);
        band.setDrive(drive);
        band.setEnabled(true);
        std::vector<double> x = {1e9, -1e9, 0.5, 1e-3};
        double* ch = x.data();
        band.process(&ch, 4);
        for (double v : x) {
            EXPECT_TRUE(std::isfinite(v)) << drive;
            if (drive >= 1.0) {
                EXPECT_LE(std::fabs(v), 7.94325339772664) << drive;
            }
        }
    }
}

TEST(EqBand, DynamicModeInSilencePushesTheDetunedValues)
{
    for (int type : {4, 14}) {
        Probe band;
        band.setSampleRate(48000);
        band.setType(type);
        band.setFrequency(2000);
        band.setQ(2.0);
        band.setGain(6.0);
        band.setDynamic(true);
        band.setEnabled(true);
        Block silence(2, 64);
        band.process(silence.Ptr(), 64);
        for (int ch = 0; ch < 2; ++ch) {
            const double d = band.detune[ch];
            SCOPED_TRACE(testing::Message() << "type " << type << " ch " << ch << " detune " << d);
            EXPECT_GE(d, 0.0);
            EXPECT_LE(d, 5.0);
            const double hz = (type == 14 ? 700.0 : 2000.0) + 2000.0 * 0.01 * d;
            EXPECT_DOUBLE_EQ(band.Param(type, ch, ParamId::Frequency), hz);
            EXPECT_DOUBLE_EQ(band.Param(type, ch, ParamId::GainDb), 6.0 + 6.0 * 0.01 * d);
            if (type == 4) {
                const double q = 2.0 + 2.0 * 0.01 * d;
                const double octaves = 2.0 / std::log(2.0) * std::asinh(1.0 / (2.0 * q));
                EXPECT_NEAR(band.Param(type, ch, ParamId::BandwidthOctaves), octaves, 1e-12);
            } else {
                EXPECT_EQ(band.Param(type, ch, ParamId::Slope), 0.7);
            }
        }
    }
}

// A change made while the band runs one channel reaches the second channel
// too once it runs two: both filter a sine alike.
TEST(EqBand, AChangeMadeInMonoReachesTheSecondChannel)
{
    struct Row {
        const char* what;
        int type;
        void (*change)(eqBand&);
        ParamId id;
    };
    const Row rows[] = {
        {"frequency", 4, [](eqBand& b) { b.setFrequency(3000); }, ParamId::Frequency},
        {"Q", 0, [](eqBand& b) { b.setQ(4.0); }, ParamId::Q},
        {"gain", 4, [](eqBand& b) { b.setGain(12.0); }, ParamId::GainDb},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Probe band;
        band.setSampleRate(static_cast<int>(kRate));
        band.setEnabled(true);
        band.setType(row.type);
        band.setChannels(1);
        row.change(band);
        Block mono(1, 64, 0.25);
        band.process(mono.Ptr(), 64);
        band.setChannels(2);
        Block stereo(2, 64, 0.25);
        band.process(stereo.Ptr(), 64);
        EXPECT_EQ(band.Param(row.type, 1, row.id), band.Param(row.type, 0, row.id));
    }
}

TEST(EqBand, OutOfRangeRequestsAreClamped)
{
    Probe band;
    band.setChannels(3);
    band.setType(15);
    EXPECT_EQ(band.getType(), 14);
    band.setType(-4);
    EXPECT_EQ(band.getType(), 0);
    band.setOrder(12);
    EXPECT_EQ(band.Param(1, 0, ParamId::Order), 8.0);
    band.setEnabled(true);
    Block block(2, 128, 0.25); // two buffers: a third channel would be read past them
    band.process(block.Ptr(), 128);
    band.setSampleRate(0);
    EXPECT_TRUE(std::isfinite(band.getMagnitudeResponse(1000.0)));
}

TEST(EqBand, RecoversAfterNonFiniteInput)
{
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (int type : {4, 5, 14}) {
        for (double b : bad) {
            SCOPED_TRACE(testing::Message() << "type " << type << " sample " << b);
            eqBand poisoned;
            eqBand fresh;
            for (eqBand* band : {&poisoned, &fresh}) {
                band->setType(type);
                band->setFrequency(900);
                band->setGain(5.0);
                band->setStereoMode(1);
                band->setEnabled(true);
                Block warm(2, kSettle);
                band->process(warm.Ptr(), kSettle);
            }
            Block spoilt(2, 64);
            spoilt.data[1][7] = b;
            poisoned.process(spoilt.Ptr(), 64);
            Block quiet(2, 64);
            fresh.process(quiet.Ptr(), 64);

            Block a(2, 256);
            Fill(a, 8);
            Block c(2, 256);
            Fill(c, 8);
            poisoned.process(a.Ptr(), 256);
            fresh.process(c.Ptr(), 256);
            EXPECT_EQ(a.data, c.data);
        }
    }

    // Dynamic mode: the envelope followers start over instead of holding an
    // infinity for good, so a steady 0.5 again raises the frequency pushed by
    // three times its level in per cent.
    Probe band;
    band.setSampleRate(44100);
    band.setFrequency(1500);
    band.setDynamic(true);
    band.setEnabled(true);
    Block spoilt(2, 64);
    spoilt.data[0][3] = std::numeric_limits<double>::infinity();
    band.process(spoilt.Ptr(), 64);
    Block steady(2, 64, 0.5);
    band.process(steady.Ptr(), 64);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(band.Param(4, ch, ParamId::Frequency), 1500.0 + 15.0 * band.detune[ch] + 45.0 * 0.5, 1e-9);
    Block after(2, 512);
    Fill(after, 9);
    band.process(after.Ptr(), 512);
    for (const auto& ch : after.data)
        for (double v : ch)
            ASSERT_TRUE(std::isfinite(v));
}

TEST(EqBand, ProcessAllocatesNothing)
{
    eqBand band;
    band.setType(5);
    band.setDynamic(true);
    band.setSaturate(true);
    band.setStereoMode(1);
    band.setEnabled(true);
    Block block(2, 512);
    Fill(block, 10);
    band.process(block.Ptr(), 512);
    tavrel::test::AllocationScope scope;
    band.process(block.Ptr(), 512);
    EXPECT_EQ(scope.Count(), 0u);
}
