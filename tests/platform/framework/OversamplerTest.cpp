/*
 * Tests the oversampler and its half-band stage from outside, feeding sines, noise and impulses
 * through ProcessBlock. The callbacks copy, record, synthesise or scale the oversampled slices.
 * Results are measured at the host rate with a least-squares tone fit, an RMS or an impulse
 * centroid. Factor index i means a factor of 2^i, clamped to indices 0 through 4. Beyond response,
 * images, aliases and delay, the tests pin how blocks are cut into slices and pieces, that
 * processing allocates nothing, how state survives factor changes and resets, bit-exactness
 * against a scalar cascade, and how far one bad sample spreads.
 */
#include "platform/framework/HalfBand.h"
#include "platform/framework/Oversampler.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace tavrel::framework {
namespace {

// Every test runs at this host rate; a frequency divided by it gives cycles per host sample, e.g.
// 1000 Hz is 1/48.
constexpr double kHostRate = 48000.0;
constexpr double kPi = std::numbers::pi;

using Channels = std::vector<std::vector<double>>;

// Gathers each channel's data pointer in order, the double** layout ProcessBlock takes; the
// pointers stay valid only while the channels are not resized.
std::vector<double*> Pointers(Channels& channels)
{
    std::vector<double*> pointers;
    for (auto& channel : channels)
        pointers.push_back(channel.data());
    return pointers;
}

// Unit-amplitude sine whose phase advances 2*pi*frequency/rate per sample, e.g. 12000 Hz at 48000
// steps a quarter cycle each sample.
std::vector<double> Sine(double frequency, double rate, std::size_t length, double phase = 0.0)
{
    std::vector<double> x(length);
    for (std::size_t n = 0; n < length; ++n)
        x[n] = std::sin(2.0 * kPi * frequency / rate * static_cast<double>(n) + phase);
    return x;
}

// Uniform noise in [-1, 1) from a fixed seed, so equal seeds give equal samples and every run
// repeats.
std::vector<double> Noise(std::size_t length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(length);
    for (double& v : x)
        v = dist(rng);
    return x;
}

// Least-squares fit of a sinusoid of known frequency (cycles per sample) to
// x[begin, end): returns its complex amplitude and leaves the residual RMS.
std::complex<double> FitTone(const std::vector<double>& x, std::size_t begin, std::size_t end, double frequency,
                             double* residualRms = nullptr)
{
    // Normal equations for x ~ a*cos + b*sin: cc, ss and cs form the 2x2 Gram matrix, xc and xs
    // the projections of x onto each column.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (std::size_t n = begin; n < end; ++n) {
        const double c = std::cos(2.0 * kPi * frequency * static_cast<double>(n));
        const double s = std::sin(2.0 * kPi * frequency * static_cast<double>(n));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[n] * c;
        xs += x[n] * s;
    }
    // Cramer's rule on the 2x2 system; the tests only fit frequencies well inside (0, 0.5) cycles
    // per sample, where cos and sin stay independent and det is not near zero.
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    if (residualRms != nullptr) {
        double sum = 0.0;
        for (std::size_t n = begin; n < end; ++n) {
            const double r = x[n] - a * std::cos(2.0 * kPi * frequency * static_cast<double>(n)) -
                             b * std::sin(2.0 * kPi * frequency * static_cast<double>(n));
            sum += r * r;
        }
        *residualRms = std::sqrt(sum / static_cast<double>(end - begin));
    }
    // Returned as a + ib, so its magnitude is the tone's amplitude: a unit sine with zero phase
    // fits as (0, 1), magnitude 1.
    return {a, b};
}

// RMS over [begin, end); callers always pass end greater than begin.
double Rms(const std::vector<double>& x, std::size_t begin, std::size_t end)
{
    double sum = 0.0;
    for (std::size_t n = begin; n < end; ++n)
        sum += x[n] * x[n];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

// Sample by sample within tolerance: the filters flush decayed states
// (below 1e-30) once per processed piece, so where blocks are cut can change the
// output by that much.
void ExpectClose(const std::vector<double>& actual, const std::vector<double>& expected)
{
    // ASSERT rather than EXPECT stops at the first differing sample, so a failure reports one
    // sample instead of thousands; 1e-20 is an absolute bound, far above the 1e-30 flush
    // threshold.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t n = 0; n < actual.size(); ++n)
        ASSERT_NEAR(actual[n], expected[n], 1e-20) << "sample " << n;
}

// Amplitude ratio in decibels, e.g. 0.5 gives about -6.02 dB and 1e-3 gives -60 dB.
double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Runs a mono signal through the oversampler with a callback that copies its
// inputs to its outputs, in blocks of blockSize frames.
std::vector<double> RoundTrip(Oversampler& oversampler, const std::vector<double>& signal, int blockSize = 512)
{
    // The copy is processed in place: each block's pointer is passed as both input and output of
    // ProcessBlock.
    std::vector<double> out(signal);
    // Mono: copies only channel 0 of each slice, so the round trip measures the filters alone.
    auto identity = [](double** in, double** out, int frames) {
        for (int i = 0; i < frames; ++i)
            out[0][i] = in[0][i];
    };
    for (std::size_t start = 0; start < out.size(); start += blockSize) {
        // The last block may be short, e.g. 3000 samples in blocks of 4096 make one block of 3000.
        const int frames = static_cast<int>(std::min<std::size_t>(blockSize, out.size() - start));
        double* channel = out.data() + start;
        oversampler.ProcessBlock(&channel, &channel, frames, 1, 1, identity);
    }
    return out;
}

// Indices 0 to 4, i.e. factors 1, 2, 4, 8 and 16.
constexpr int kFactorIndices[] = {0, 1, 2, 3, 4};
constexpr std::size_t kLength = 8192;
// Measurements start here so the start-up transient from the filters' zero state stays out of the
// fit.
constexpr std::size_t kSettled = 2048; // the filters' states decay within a few hundred samples

TEST(HalfBandTest, DesignMeetsItsAttenuationAndStaysFlat)
{
    // Rows: transition band and requested attenuation, as the oversampler's stages use them.
    struct Row {
        double transition;
        double attenuationDb;
    };
    for (const Row row : {Row{0.0833, 95.0}, Row{0.2917, 95.0}, Row{0.3958, 95.0}, Row{0.2, 60.0}}) {
        SCOPED_TRACE("transition " + std::to_string(row.transition));
        const HalfBandCoefficients c = DesignHalfBand(row.transition, row.attenuationDb);
        // The attenuation promised for this many coefficients; requiring count - 1 to fall short
        // makes the design's count the smallest that meets the request.
        const double promised = HalfBandAttenuation(c.count, row.transition);
        EXPECT_GE(promised, row.attenuationDb);
        EXPECT_LT(HalfBandAttenuation(c.count - 1, row.transition), row.attenuationDb) << "not the shortest design";

        // Impulse response of the interpolator (2 H), then its response on a grid.
        HalfBandFilter filter;
        filter.SetCoefficients(c);
        // An impulse upsampled into 4096 outputs gives the interpolator's impulse response, long
        // enough for the direct DFT sums below.
        std::vector<double> impulse(2048, 0.0);
        impulse[0] = 1.0;
        std::vector<double> h(4096);
        filter.Upsample(impulse.data(), h.data(), 2048);
        double worstStop = -1000.0;
        double worstPass = 0.0;
        for (int j = 0; j <= 200; ++j) {
            // 201 grid points across the passband [0, 0.25 - t/2] and the stopband [0.25 + t/2,
            // 0.5] in cycles per output sample; e.g. t = 0.2 spans passband 0 to 0.15 and stopband
            // 0.35 to 0.5.
            const double passFrequency = (0.25 - row.transition / 2) * j / 200.0;
            const double stopFrequency = 0.25 + row.transition / 2 + (0.25 - row.transition / 2) * j / 200.0;
            std::complex<double> pass = 0, stop = 0;
            for (std::size_t n = 0; n < h.size(); ++n) {
                // Weighting by 0.5 undoes the interpolator's gain of 2, so each sum is H's
                // response at that frequency.
                pass += h[n] * std::polar(0.5, -2.0 * kPi * passFrequency * static_cast<double>(n));
                stop += h[n] * std::polar(0.5, -2.0 * kPi * stopFrequency * static_cast<double>(n));
            }
            // Passband error counts in either direction from 0 dB; the stopband keeps its highest
            // (least negative) level.
            worstPass = std::max(worstPass, std::abs(Db(std::abs(pass))));
            worstStop = std::max(worstStop, Db(std::abs(stop)));
        }
        // The measured stopband peak must lie within 0.5 dB of the promise, so a design much
        // better than promised also fails.
        EXPECT_NEAR(-worstStop, promised, 0.5);
        EXPECT_LT(worstPass, 1e-3);
    }
}

TEST(OversamplerTest, RoundTripIsFlatUpTo20kHz)
{
    for (const int index : kFactorIndices) {
        // 20 Hz up to 20 kHz, the last about 0.417 cycles per host sample.
        for (const double frequency : {20.0, 1000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0}) {
            SCOPED_TRACE("factor index " + std::to_string(index) + ", " + std::to_string(frequency) + " Hz");
            Oversampler oversampler(index);
            const std::vector<double> out = RoundTrip(oversampler, Sine(frequency, kHostRate, kLength));
            // Fitted only over settled samples, with frequency in cycles per host sample; a gain
            // of 1 is 0 dB.
            const double gain = std::abs(FitTone(out, kSettled, kLength, frequency / kHostRate));
            EXPECT_NEAR(Db(gain), 0.0, 0.1);
        }
    }
}

TEST(OversamplerTest, UpsamplerImagesAreAtLeast90dBDown)
{
    for (const int index : {1, 2, 3, 4}) {
        for (const double frequency : {1000.0, 10000.0, 17000.0, 20000.0}) {
            SCOPED_TRACE("factor index " + std::to_string(index) + ", " + std::to_string(frequency) + " Hz");
            Oversampler oversampler(index);
            const int factor = oversampler.GetFactor();
            // The callback sees the oversampled input slices; appending them in call order
            // rebuilds the whole upsampled signal, and zeros go out since only the upsampler is
            // checked.
            std::vector<double> upsampled; // the slices in order form the upsampled signal
            auto record = [&](double** in, double** out, int frames) {
                upsampled.insert(upsampled.end(), in[0], in[0] + frames);
                std::fill(out[0], out[0] + frames, 0.0);
            };
            std::vector<double> signal = Sine(frequency, kHostRate, kLength);
            for (std::size_t start = 0; start < kLength; start += 512) {
                double* channel = signal.data() + start;
                oversampler.ProcessBlock(&channel, &channel, 512, 1, 1, record);
            }
            // Each host sample becomes factor oversampled ones, e.g. 8192 at factor 16 gives
            // 131072.
            ASSERT_EQ(upsampled.size(), kLength * factor);
            double residual = 0.0;
            const std::complex<double> tone =
                FitTone(upsampled, kSettled * factor, upsampled.size(), frequency / (kHostRate * factor), &residual);
            EXPECT_NEAR(std::abs(tone), 1.0, 0.012); // within 0.1 dB
            // Residual relative to the tone's RMS, amplitude over root 2, e.g. 0.707 for amplitude
            // 1.
            EXPECT_LT(Db(residual / (std::abs(tone) / std::sqrt(2.0))), -90.0);
        }
    }
}

TEST(OversamplerTest, DownsamplerAliasesIntoTheAudioBandAreAtLeast90dBDown)
{
    // Tones above the host Nyquist written by the callback that fold to these
    // host-rate frequencies: k x 48 kHz +- alias, for every k the factor allows.
    for (const int index : {1, 2, 3, 4}) {
        // Index to factor: 1 gives 2, 4 gives 16.
        const int factor = 1 << index;
        for (const double alias : {500.0, 10000.0, 20000.0}) {
            for (int k = 1; k <= factor / 2; ++k) {
                for (const double sign : {-1.0, 1.0}) {
                    // E.g. factor 4 and alias 500: k=1 gives 47500 and 48500, k=2 gives 95500,
                    // while 96500 reaches the oversampled Nyquist of 96000 and is skipped.
                    const double frequency = k * kHostRate + sign * alias;
                    if (frequency >= factor * kHostRate / 2)
                        continue;
                    SCOPED_TRACE("factor index " + std::to_string(index) + ", tone " + std::to_string(frequency) +
                                 " Hz");
                    Oversampler oversampler(index);
                    // Phase step per oversampled sample; sample keeps counting across slices and
                    // blocks, so the synthesised tone is continuous.
                    const double step = 2.0 * kPi * frequency / (kHostRate * factor);
                    std::size_t sample = 0;
                    auto tone = [&](double**, double** out, int frames) {
                        for (int i = 0; i < frames; ++i, ++sample)
                            out[0][i] = std::sin(step * static_cast<double>(sample));
                    };
                    // The host input is silent, so anything in the output after downsampling is
                    // the callback's tone folded into the host band.
                    std::vector<double> signal(kLength, 0.0);
                    for (std::size_t start = 0; start < kLength; start += 512) {
                        double* channel = signal.data() + start;
                        oversampler.ProcessBlock(&channel, &channel, 512, 1, 1, tone);
                    }
                    // Relative to the RMS of a unit sine, root 0.5.
                    EXPECT_LT(Db(Rms(signal, kSettled, kLength) / std::sqrt(0.5)), -90.0);
                }
            }
        }
    }
}

TEST(OversamplerTest, GroupDelayMatchesTheMeasuredOneAndStaysShort)
{
    for (const int index : kFactorIndices) {
        SCOPED_TRACE("factor index " + std::to_string(index));
        Oversampler oversampler(index);
        std::vector<double> impulse(kLength, 0.0);
        impulse[0] = 1.0;
        // The impulse's round-trip sum near 1 shows a DC gain of 1, which the centroid below needs
        // as its divisor.
        const std::vector<double> out = RoundTrip(oversampler, impulse);
        // The centroid of the impulse response is the group delay at DC.
        double sum = 0.0, moment = 0.0;
        for (std::size_t n = 0; n < out.size(); ++n) {
            sum += out[n];
            moment += static_cast<double>(n) * out[n];
        }
        EXPECT_NEAR(sum, 1.0, 1e-9);
        // The measured centroid must equal the reported delay within 1e-6 host samples, and the
        // delay must stay at or below 5.
        EXPECT_NEAR(moment / sum, oversampler.GetGroupDelay(), 1e-6);
        EXPECT_LE(oversampler.GetGroupDelay(), 5.0);
    }
}

TEST(OversamplerTest, CallbackSeesFactorSlicesOfTheHostFrameCount)
{
    for (const int index : {1, 2, 3, 4}) {
        SCOPED_TRACE("factor index " + std::to_string(index));
        // Constructed for two channels in and two out.
        Oversampler oversampler(index, 2, 2);
        Channels io(2, std::vector<double>(100, 0.25));
        std::vector<double*> pointers = Pointers(io);
        struct Call {
            double* in0;
            double* in1;
            double* out0;
            double* out1;
            int frames;
        };
        std::vector<Call> calls;
        // Room for up to 16 calls, the largest factor.
        calls.reserve(16);
        oversampler.ProcessBlock(pointers.data(), pointers.data(), 100, 2, 2,
                                 [&](double** in, double** out, int frames) {
                                     calls.push_back({in[0], in[1], out[0], out[1], frames});
                                     for (int ch = 0; ch < 2; ++ch)
                                         std::copy(in[ch], in[ch] + frames, out[ch]);
                                 });
        // One call per slice: a 100-frame block yields factor calls of 100 frames each.
        ASSERT_EQ(static_cast<int>(calls.size()), oversampler.GetFactor());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].frames, 100);
            // Slices are consecutive spans of one buffer per channel: slice i starts i*100 samples
            // after slice 0.
            EXPECT_EQ(calls[i].in0, calls[0].in0 + i * 100);
            EXPECT_EQ(calls[i].in1, calls[0].in1 + i * 100);
            EXPECT_EQ(calls[i].out0, calls[0].out0 + i * 100);
            EXPECT_EQ(calls[i].out1, calls[0].out1 + i * 100);
        }
        // The callback's input and output buffers differ from each other and from the caller's
        // channel 0.
        for (double* p : {calls[0].in0, calls[0].in1, calls[0].out1}) {
            EXPECT_NE(p, calls[0].out0);
            EXPECT_NE(p, io[0].data());
        }
    }
}

TEST(OversamplerTest, FactorOnePassesTheCallersOwnBuffers)
{
    // The default constructor gives factor 1, as the next line checks.
    Oversampler oversampler;
    EXPECT_EQ(oversampler.GetFactor(), 1);
    Channels in(2, std::vector<double>(64, 0.0));
    Channels out(2, std::vector<double>(64, 0.0));
    std::vector<double*> inPointers = Pointers(in);
    std::vector<double*> outPointers = Pointers(out);
    int callCount = 0;
    // At factor 1 the caller's own pointer arrays go straight to the callback, in a single call.
    oversampler.ProcessBlock(inPointers.data(), outPointers.data(), 64, 2, 2, [&](double** i, double** o, int frames) {
        ++callCount;
        EXPECT_EQ(i, inPointers.data());
        EXPECT_EQ(o, outPointers.data());
        EXPECT_EQ(frames, 64);
    });
    EXPECT_EQ(callCount, 1);
}

TEST(OversamplerTest, LongBlocksArePiecesOfThePreparedSize)
{
    // Factors 1 and 4.
    for (const int index : {0, 2}) {
        SCOPED_TRACE("factor index " + std::to_string(index));
        Oversampler oversampler(index, 1, 1);
        // Prepared for 100 frames, a 250-frame block goes in pieces of 100, 100 and 50, each piece
        // making factor calls; at factor 4 that is twelve calls.
        oversampler.Reset(100);
        EXPECT_EQ(oversampler.GetPreparedFrames(), 100);
        std::vector<double> io(250, 0.5);
        double* channel = io.data();
        std::vector<int> frameCounts;
        std::vector<double*> factorOneInputs;
        oversampler.ProcessBlock(&channel, &channel, 250, 1, 1, [&](double** in, double** out, int frames) {
            frameCounts.push_back(frames);
            if (index == 0)
                factorOneInputs.push_back(in[0]);
            std::copy(in[0], in[0] + frames, out[0]);
        });
        const int factor = oversampler.GetFactor();
        std::vector<int> expected;
        for (const int piece : {100, 100, 50})
            expected.insert(expected.end(), factor, piece);
        EXPECT_EQ(frameCounts, expected);
        if (index == 0) {
            // At factor 1 each piece is the caller's buffer offset by 0, 100 and 200.
            EXPECT_EQ(factorOneInputs, (std::vector<double*>{io.data(), io.data() + 100, io.data() + 200}));
        }
    }
}

TEST(OversamplerTest, OutputDoesNotDependOnBlockSizesAndChannelsStayApart)
{
    for (const int index : {1, 4}) {
        SCOPED_TRACE("factor index " + std::to_string(index));
        // Different seeds per channel, so crosstalk between channels would show.
        const Channels source = {Noise(3000, 1), Noise(3000, 2)};

        // Reference: each channel alone, one long block.
        Channels expected;
        for (const auto& channel : source) {
            Oversampler mono(index, 1, 1);
            // Prepared for 4096, the 3000 samples go in one block, the reference for the uneven
            // blocks below.
            mono.Reset(4096);
            expected.push_back(RoundTrip(mono, channel, 4096));
        }

        // Stereo, in place, in blocks of uneven sizes (some longer than prepared).
        Oversampler stereo(index, 2, 2);
        stereo.Reset(300);
        Channels io = source;
        auto identity = [](double** in, double** out, int frames) {
            for (int ch = 0; ch < 2; ++ch)
                std::copy(in[ch], in[ch] + frames, out[ch]);
        };
        std::size_t start = 0;
        for (int i = 0; start < io[0].size(); ++i) {
            // Sizes cycle 1, 7, 300, 129, 700, 2; 700 exceeds the prepared 300, so it goes in
            // pieces of 300, 300 and 100.
            const int sizes[] = {1, 7, 300, 129, 700, 2};
            const int frames = static_cast<int>(std::min<std::size_t>(sizes[i % 6], io[0].size() - start));
            double* pointers[] = {io[0].data() + start, io[1].data() + start};
            stereo.ProcessBlock(pointers, pointers, frames, 2, 2, identity);
            start += frames;
        }
        // Within tolerance, not bit for bit, since decayed states are flushed once per piece and
        // the pieces differ.
        ExpectClose(io[0], expected[0]);
        ExpectClose(io[1], expected[1]);
    }
}

TEST(OversamplerTest, ProcessBlockAllocatesNothing)
{
    for (const int index : kFactorIndices) {
        SCOPED_TRACE("factor index " + std::to_string(index));
        Oversampler oversampler(index);
        // Six identical noise channels of 1200 samples each.
        Channels io(6, Noise(1200, 3));
        std::vector<double*> pointers = Pointers(io);
        auto identity = [](double** in, double** out, int frames) {
            for (int ch = 0; ch < 6; ++ch)
                std::copy(in[ch], in[ch] + frames, out[ch]);
        };
        // The oversampler and buffers are made before the scope opens, so the count checked covers
        // just the two ProcessBlock calls.
        tavrel::test::AllocationScope scope;
        oversampler.ProcessBlock(pointers.data(), pointers.data(), 512, 6, 6, identity);
        // 1200 frames exceed the prepared size, so this call also runs the piece loop.
        oversampler.ProcessBlock(pointers.data(), pointers.data(), 1200, 6, 6, identity); // in pieces
        EXPECT_EQ(scope.Count(), 0u);
    }
}

TEST(OversamplerTest, ChangedFactorResetsAndSameFactorKeepsState)
{
    // A unit impulse; clean is its response from a fresh factor-4 oversampler.
    std::vector<double> probe(1024, 0.0);
    probe[0] = 1.0;
    Oversampler fresh(2);
    const std::vector<double> clean = RoundTrip(fresh, probe);

    // Noise at factor 2 leaves the filters in a nonzero state.
    Oversampler oversampler(1);
    oversampler.Reset(1024);
    RoundTrip(oversampler, Noise(700, 4));

    // A new factor clears state, so the probe then gives exactly the fresh response.
    oversampler.SetOverSampling(2); // changed: cleared and prepared for 512 frames
    EXPECT_EQ(oversampler.GetFactorIndex(), 2);
    EXPECT_EQ(oversampler.GetFactor(), 4);
    EXPECT_EQ(oversampler.GetPreparedFrames(), 512);
    EXPECT_EQ(RoundTrip(oversampler, probe), clean);

    oversampler.Reset(1024);
    RoundTrip(oversampler, Noise(700, 5));
    // The same factor keeps the noise's tail in the filters, so the probe's response differs from
    // clean.
    oversampler.SetOverSampling(2); // unchanged: neither cleared nor resized
    EXPECT_EQ(oversampler.GetPreparedFrames(), 1024);
    EXPECT_NE(RoundTrip(oversampler, probe), clean);

    // Reset clears state even at another size; only close, since the probe now goes in 256-frame
    // pieces rather than 512 and flushes fall differently.
    oversampler.Reset(256); // clears again
    ExpectClose(RoundTrip(oversampler, probe), clean);

    // Out-of-range indices clamp: 9 to 4, -1 to 0.
    oversampler.SetOverSampling(9);
    EXPECT_EQ(oversampler.GetFactorIndex(), 4);
    oversampler.SetOverSampling(-1);
    EXPECT_EQ(oversampler.GetFactorIndex(), 0);
}

TEST(OversamplerTest, StaysInsideWhatTheCallerGives)
{
    int calls = 0;
    auto count = [&](double**, double**, int) { ++calls; };
    Oversampler oversampler(2, 2, 2);
    std::vector<double> sample(16, 1.0);
    double* one = sample.data();
    // Zero and negative frame counts make no callback calls.
    oversampler.ProcessBlock(&one, &one, 0, 1, 1, count);
    oversampler.ProcessBlock(&one, &one, -5, 1, 1, count);
    EXPECT_EQ(calls, 0);

    // Prepared sizes stay usable: at least one frame, at most 8192 (longer
    // blocks go in pieces, so a host's huge maximum does not allocate gigabytes).
    oversampler.Reset(0);
    // A prepared size of 0 is raised to 1 frame.
    EXPECT_EQ(oversampler.GetPreparedFrames(), 1);
    // A 3-frame block then runs as three 1-frame pieces, each with factor calls, so calls reaches
    // 3 * factor from 0.
    oversampler.ProcessBlock(&one, &one, 3, 1, 1, [&](double**, double** out, int frames) {
        EXPECT_EQ(frames, 1);
        out[0][0] = 0.0;
        ++calls;
    });
    EXPECT_EQ(calls, 3 * oversampler.GetFactor());
    // A huge prepared size is capped at 8192 frames.
    oversampler.Reset(1 << 24);
    EXPECT_EQ(oversampler.GetPreparedFrames(), 8192);

    // More channels than constructed: the extra ones are neither read nor written.
    Channels io(4, std::vector<double>(64, 0.5));
    // Four channels given to an oversampler constructed for two.
    std::vector<double*> pointers = Pointers(io);
    oversampler.ProcessBlock(pointers.data(), pointers.data(), 64, 4, 4, [](double** in, double** out, int frames) {
        for (int ch = 0; ch < 2; ++ch)
            std::copy(in[ch], in[ch] + frames, out[ch]);
    });
    // Channels 2 and 3 come back exactly as they were.
    EXPECT_EQ(io[2], std::vector<double>(64, 0.5));
    EXPECT_EQ(io[3], std::vector<double>(64, 0.5));

    // A missing channel reads as silence and is not written.
    oversampler.Reset(64);
    // A null channel 0 reads as zeros and is not written; channel 1 is a real buffer.
    double* partial[] = {nullptr, io[1].data()};
    oversampler.ProcessBlock(partial, partial, 64, 2, 2, [](double** in, double** out, int frames) {
        for (int i = 0; i < frames; ++i) {
            EXPECT_EQ(in[0][i], 0.0);
            out[0][i] = out[1][i] = 0.0;
        }
    });
}

// The cascade one channel at a time with the scalar filter: the reference that
// the oversampler's two-channel lanes must match bit for bit. Channels that a
// block leaves out keep their state; states are sanitised once per block and
// stage, as the oversampler does.
class ScalarReference {
public:
    // Per channel, one filter per stage up to kMaxFactorIndex with the oversampler's own
    // coefficients, kept apart for the up and down paths so their states never mix.
    ScalarReference(int factorIndex, int channels) : factorIndex(factorIndex)
    {
        std::array<HalfBandFilter, Oversampler::kMaxFactorIndex> cascade;
        for (int s = 0; s < Oversampler::kMaxFactorIndex; ++s)
            cascade[s].SetCoefficients(Oversampler::StageCoefficients(s));
        up.assign(channels, cascade);
        down.assign(channels, cascade);
    }

    // Same contract as Oversampler::ProcessBlock for blocks up to the prepared size.
    template <typename Callback>
    void Process(double** io, int frames, int channels, Callback callback)
    {
        const int factor = 1 << factorIndex;
        Channels upsampled(channels);
        for (int ch = 0; ch < channels; ++ch) {
            // Stages run 0 upward, each doubling the length, e.g. 7 frames at factor 8 become 14,
            // 28, then 56.
            std::vector<double> x(io[ch], io[ch] + frames);
            for (int s = 0; s < factorIndex; ++s) {
                std::vector<double> y(2 * x.size());
                up[ch][s].Upsample(x.data(), y.data(), static_cast<int>(x.size()));
                // Flushed after each stage's whole block, matching where the oversampler flushes,
                // else bit-exactness would fail on tiny values.
                up[ch][s].Sanitise();
                x = std::move(y);
            }
            upsampled[ch] = std::move(x);
        }
        // factor * frames samples per channel for the callback to write.
        Channels processed(channels, std::vector<double>(static_cast<std::size_t>(factor) * frames));
        for (int i = 0; i < factor; ++i) {
            std::vector<double*> in, out;
            for (int ch = 0; ch < channels; ++ch) {
                // Slice i is frames samples starting at i * frames, the layout the oversampler's
                // slices have.
                in.push_back(upsampled[ch].data() + static_cast<std::size_t>(i) * frames);
                out.push_back(processed[ch].data() + static_cast<std::size_t>(i) * frames);
            }
            callback(in.data(), out.data(), frames);
        }
        for (int ch = 0; ch < channels; ++ch) {
            std::vector<double> x = processed[ch];
            // Down stages in reverse order, each halving the length, e.g. 56 to 28, 14 and 7.
            for (int s = factorIndex - 1; s >= 0; --s) {
                std::vector<double> y(x.size() / 2);
                down[ch][s].Downsample(x.data(), y.data(), static_cast<int>(y.size()));
                down[ch][s].Sanitise();
                x = std::move(y);
            }
            // Written back in place, as ProcessBlock does.
            std::copy(x.begin(), x.end(), io[ch]);
        }
    }

private:
    int factorIndex;
    // Only the channels a block passes are touched, so the rest keep their state for a later
    // block.
    std::vector<std::array<HalfBandFilter, Oversampler::kMaxFactorIndex>> up, down;
};

// A callback that is not the identity: a gain that differs per channel and per
// slice, so that a slice or channel mixed up shows.
void Scale(double** in, double** out, int frames, int channels, int& slice)
{
    // Gain 0.5 + 0.125 per channel, offset 0.001 per slice, e.g. channel 2 in slice 3 gives x *
    // 0.75 - 0.003.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            out[ch][i] = in[ch][i] * (0.5 + 0.125 * ch) - 0.001 * slice;
    // The caller's counter advances once per call, so each side numbers its own slices.
    ++slice;
}

TEST(OversamplerTest, PairedChannelsMatchTheScalarCascadeBitForBit)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> sample(-1.5, 1.5);
    // Both builds of the filter loops: for AVX (where the processor has it)
    // and for the baseline.
    for (const bool baseline : {false, true}) {
        for (const int index : {1, 2, 3, 4}) {
            for (int maxChannels = 1; maxChannels <= 6; ++maxChannels) {
                SCOPED_TRACE("factor index " + std::to_string(index) + ", " + std::to_string(maxChannels) +
                             " channels" + (baseline ? ", baseline" : ""));
                Oversampler oversampler(index, maxChannels, maxChannels);
                // Forces the baseline loops, which must match the reference just as the AVX ones
                // do.
                if (baseline)
                    oversampler.UseBaselineInstructions();
                ScalarReference reference(index, maxChannels);
                // Odd block sizes, and blocks that serve fewer channels than constructed
                // (a channel left out, then back, must go on from where it was).
                for (int block = 0; block < 12; ++block) {
                    // Sizes cycle 1, 7, 511, 129, 333, 3.
                    const int frames = std::array{1, 7, 511, 129, 333, 3}[block % 6];
                    // Blocks 2, 6 and 10 serve 1 + block % maxChannels channels, e.g. 3 of 4 at
                    // block 6, leaving the rest out.
                    const int channels = block % 4 == 2 ? 1 + block % maxChannels : maxChannels;
                    Channels source(maxChannels, std::vector<double>(frames));
                    for (auto& channel : source)
                        for (double& v : channel)
                            v = sample(rng);
                    Channels actual = source;
                    Channels expected = source;
                    std::vector<double*> a = Pointers(actual);
                    std::vector<double*> e = Pointers(expected);
                    // Separate counters, so each side's slice numbers start at 0 in every block.
                    int sliceA = 0;
                    int sliceE = 0;
                    oversampler.ProcessBlock(
                        a.data(), a.data(), frames, channels, channels,
                        [&](double** in, double** out, int n) { Scale(in, out, n, channels, sliceA); });
                    reference.Process(e.data(), frames, channels,
                                      [&](double** in, double** out, int n) { Scale(in, out, n, channels, sliceE); });
                    // Exact equality per channel, including channels left out of this block, which
                    // must still hold their source samples on both sides.
                    for (int ch = 0; ch < maxChannels; ++ch)
                        ASSERT_EQ(actual[ch], expected[ch]) << "block " << block << ", channel " << ch;
                }
            }
        }
    }
}

TEST(OversamplerTest, ABadSampleSpoilsOnlyTheRestOfItsBlockInItsChannel)
{
    constexpr int kBlock = 256;
    // Sample 868: offset 100 in block index 3.
    constexpr int kBad = 3 * kBlock + 100; // in the fourth block
    const double kBadValues[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), 1e30};
    for (const int index : {1, 4}) {
        for (const double bad : kBadValues) {
            SCOPED_TRACE("factor index " + std::to_string(index) + ", bad sample " + std::to_string(bad));
            const Channels clean = {Sine(1000.0, kHostRate, 4096), Sine(700.0, kHostRate, 4096)};
            // A fresh oversampler per run, so both runs start from the same zero state.
            auto run = [&](const Channels& source) {
                Oversampler oversampler(index, 2, 2);
                oversampler.Reset(kBlock);
                Channels io = source;
                for (int start = 0; start < 4096; start += kBlock) {
                    double* pointers[] = {io[0].data() + start, io[1].data() + start};
                    oversampler.ProcessBlock(pointers, pointers, kBlock, 2, 2,
                                             [](double** in, double** out, int frames) {
                                                 for (int ch = 0; ch < 2; ++ch)
                                                     std::copy(in[ch], in[ch] + frames, out[ch]);
                                             });
                }
                return io;
            };
            Channels hit = clean;
            hit[0][kBad] = bad;
            const Channels expected = run(clean);
            const Channels actual = run(hit);

            // Channel 1 must be bit-identical: the bad value never reaches the other lane.
            EXPECT_EQ(actual[1], expected[1]) << "the other lane must not notice";
            // Everything before the bad sample is untouched.
            for (int n = 0; n < kBad; ++n)
                ASSERT_EQ(actual[0][n], expected[0][n]) << "sample " << n;
            // From the next block on: finite, and back on the clean signal once the
            // filters have settled from their cleared state.
            for (int n = 4 * kBlock; n < 4096; ++n) {
                // From the next block on, every sample is finite and below 2.
                ASSERT_TRUE(std::isfinite(actual[0][n])) << "sample " << n;
                ASSERT_LT(std::fabs(actual[0][n]), 2.0) << "sample " << n;
            }
            // Two blocks later, from sample 1536, the output is back within 1e-6 of the clean run.
            for (int n = 6 * kBlock; n < 4096; ++n)
                ASSERT_NEAR(actual[0][n], expected[0][n], 1e-6) << "sample " << n;
        }
    }
}

} // namespace
} // namespace tavrel::framework
