#include "dsp/TruePeakDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));
using Bits = std::int64_t __attribute__((vector_size(16)));

// libebur128 drops every coefficient (and never divides by an m) this close to 0.
constexpr double kAlmostZero = 0.000001;

// libebur128 upsamples 4x below 96 kHz, 2x below 192 kHz, and not above.
constexpr int kFourTimesBelow = 96000;
constexpr int kTwiceBelow = 192000;

// The float delay line of libebur128: each lane rounded to float and back.
inline Pair ToFloatPrecision(Pair x) noexcept
{
#ifdef __SSE2__
    // The conversion clears the upper half itself; the generic form adds a
    // move that clears it again.
    return reinterpret_cast<Pair>(_mm_cvtps_pd(_mm_cvtpd_ps(reinterpret_cast<__m128d>(x))));
#else
    return __builtin_convertvector(__builtin_convertvector(x, FloatPair), Pair);
#endif
}

inline Pair LoadPair(const double* x) noexcept
{
    Pair v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

inline Pair Abs(Pair x) noexcept
{
    const Bits magnitude = {INT64_MAX, INT64_MAX};
    return reinterpret_cast<Pair>(reinterpret_cast<Bits>(x) & magnitude);
}

// libebur128's "if (value > peak) peak = value": a NaN never becomes the peak.
inline Pair KeepLarger(Pair value, Pair peak) noexcept { return value > peak ? value : peak; }

} // namespace

void TruePeakDetector::Prepare(int rate, int count) noexcept
{
    factor = rate < kFourTimesBelow ? 4 : rate < kTwiceBelow ? 2 : 1;
    channels = std::clamp(count, 1, kMaxChannels);
    pairs = (channels + 1) / 2;
    MakeBranches();
    Reset();
}

void TruePeakDetector::MakeBranches() noexcept
{
    branches = {};
    laneCoeff = {};
    if (factor == 1) {
        delay = 1;
        regular = true;
        return;
    }
    delay = (kTaps + factor - 1) / factor;
    // The windowed sinc as libebur128 builds it, term by term and in the
    // same order, so that every coefficient matches to the last bit.
    const double f = static_cast<double>(factor);
    for (int j = 0; j < kTaps; ++j) {
        const double m = static_cast<double>(j) - static_cast<double>(kTaps - 1) / 2.0;
        double c = 1.0;
        if (std::fabs(m) > kAlmostZero)
            c = std::sin(m * std::numbers::pi / f) / (m * std::numbers::pi / f);
        c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * j / static_cast<double>(kTaps - 1)));
        if (std::fabs(c) > kAlmostZero) {
            Branch& b = branches[static_cast<std::size_t>(j % factor)];
            b.coeff[static_cast<std::size_t>(b.count)] = c;
            b.back[static_cast<std::size_t>(b.count)] = j / factor;
            ++b.count;
        }
    }
    for (std::size_t f = 0; f < branches.size(); ++f)
        for (std::size_t t = 0; t < laneCoeff[f].size(); ++t)
            laneCoeff[f][t] = Pair{branches[f].coeff[t], branches[f].coeff[t]};
    regular = BranchesAreRegular();
}

// The window's ends and the sinc's zeros (every factor-th tap from the centre)
// fall below libebur128's cut, so branch 0 keeps only the centre tap, whose
// coefficient is 1, and each other branch every tap of its phase, reaching
// back 0, 1, 2, ... frames.
bool TruePeakDetector::BranchesAreRegular() const noexcept
{
    const int side = (kTaps - 1) / factor;
    if (branches[0].count != 1 || branches[0].back[0] != (kTaps - 1) / 2 / factor || branches[0].coeff[0] != 1.0)
        return false;
    for (int f = 1; f < factor; ++f) {
        const Branch& b = branches[static_cast<std::size_t>(f)];
        if (b.count != side)
            return false;
        for (int t = 0; t < side; ++t)
            if (b.back[static_cast<std::size_t>(t)] != t)
                return false;
    }
    return true;
}

void TruePeakDetector::Reset() noexcept
{
    for (auto& line : history)
        line.fill(Pair{0.0, 0.0});
    zi = 0;
}

void TruePeakDetector::DropNonFinite() noexcept
{
    for (auto& line : history)
        for (Pair& v : line)
            for (int lane = 0; lane < 2; ++lane)
                if (!std::isfinite(v[lane]))
                    v[lane] = 0.0;
}

double TruePeakDetector::Frame(const double* frame) noexcept
{
    double peak = 0.0;
    Frames(frame, 1, &peak);
    return peak;
}

void TruePeakDetector::Frames(const double* interleaved, int frames, double* peaks) noexcept
{
    if (regular && !useReference) {
        const bool onePair = pairs == 1;
        switch (factor) {
        case 4:
            onePair ? RunRegularFrames<4, true>(interleaved, frames, peaks)
                    : RunRegularFrames<4, false>(interleaved, frames, peaks);
            return;
        case 2:
            onePair ? RunRegularFrames<2, true>(interleaved, frames, peaks)
                    : RunRegularFrames<2, false>(interleaved, frames, peaks);
            return;
        default:
            channels == 2 ? RunSamplePeaks<2>(interleaved, frames, peaks)
                          : RunSamplePeaks<0>(interleaved, frames, peaks);
            return;
        }
    }
    for (int n = 0; n < frames; ++n) {
        const double* frame = interleaved + static_cast<std::ptrdiff_t>(n) * channels;
        switch (factor) {
        case 4: peaks[n] = RunFrame<4>(frame); break;
        case 2: peaks[n] = RunFrame<2>(frame); break;
        default: peaks[n] = RunFrame<1>(frame); break;
        }
    }
}

// Legend: x = the pair's samples, sp = sample peaks, tp = interpolated peaks,
// acc = one branch's sum in double, line = the pair's history.
template <int Factor>
double TruePeakDetector::RunFrame(const double* frame) noexcept
{
    Pair peak = {0.0, 0.0};
    for (int p = 0; p < pairs; ++p) {
        const int c = 2 * p;
        const Pair x = {frame[c], c + 1 < channels ? frame[c + 1] : 0.0};
        const Pair sp = KeepLarger(Abs(x), Pair{0.0, 0.0});
        Pair channelPeak = sp;
        if constexpr (Factor > 1) {
            auto& line = history[static_cast<std::size_t>(p)];
            const Pair z = ToFloatPrecision(x);
            line[static_cast<std::size_t>(zi)] = z;
            line[static_cast<std::size_t>(zi + delay)] = z;
            const Pair* now = line.data() + zi + delay;
            Pair tp = {0.0, 0.0};
            for (int f = 0; f < Factor; ++f) {
                const Branch& b = branches[static_cast<std::size_t>(f)];
                Pair acc = {0.0, 0.0};
                for (int t = 0; t < b.count; ++t)
                    acc += *(now - b.back[static_cast<std::size_t>(t)]) * b.coeff[static_cast<std::size_t>(t)];
                tp = KeepLarger(Abs(ToFloatPrecision(acc)), tp);
            }
            // libebur128 reports the larger of the two peaks.
            channelPeak = tp > sp ? tp : sp;
        }
        peak = KeepLarger(channelPeak, peak);
    }
    if constexpr (Factor > 1)
        zi = zi + 1 == delay ? 0 : zi + 1;
    return std::max(peak[1], peak[0]);
}

// Legend as in RunFrame; side = the sums of the branches other than the
// centre, each a chain in tap order as RunFrame adds it. Every reading is the
// largest of magnitudes that are +0 or more, or NaN, none of which may win:
// that maximum is the same in whatever order it is taken, so each pair folds
// its sample peaks and its interpolated peaks straight into the frame's.
template <int Factor, bool OnePair>
void TruePeakDetector::RunRegularFrames(const double* interleaved, int frames, double* peaks) noexcept
{
    constexpr int kDelay = (kTaps + Factor - 1) / Factor;
    constexpr int kSideTaps = (kTaps - 1) / Factor;
    constexpr int kCentreBack = (kTaps - 1) / 2 / Factor;
    constexpr int kSides = Factor - 1;
    const int count = channels;
    const int lastPair = OnePair ? 0 : pairs - 1;
    const bool halfLast = (count & 1) != 0;
    int z = zi;
    for (int n = 0; n < frames; ++n) {
        const double* frame = interleaved + static_cast<std::ptrdiff_t>(n) * count;
        Pair peak = {0.0, 0.0};
        for (int p = 0; p <= lastPair; ++p) {
            const double* x = frame + 2 * p;
            const Pair sample = halfLast && p == lastPair ? Pair{x[0], 0.0} : LoadPair(x);
            peak = KeepLarger(Abs(sample), peak);
            auto& line = history[static_cast<std::size_t>(p)];
            const Pair stored = ToFloatPrecision(sample);
            line[static_cast<std::size_t>(z)] = stored;
            line[static_cast<std::size_t>(z + kDelay)] = stored;
            const Pair* now = line.data() + z + kDelay;
            // The centre tap's coefficient is exactly 1 (BranchesAreRegular)
            // and its sample already a float: its interpolated value is that
            // sample, but for the sign of a zero, which the magnitude drops.
            peak = KeepLarger(Abs(*(now - kCentreBack)), peak);
            // libebur128 starts each sum at 0; 0 + x differs from x only
            // for x = -0, whose sign the magnitude drops too.
            Pair side[kSides];
            for (int f = 0; f < kSides; ++f)
                side[f] = now[0] * laneCoeff[static_cast<std::size_t>(f + 1)][0];
#pragma GCC unroll 24
            for (int t = 1; t < kSideTaps; ++t) {
                const Pair h = *(now - t);
                for (int f = 0; f < kSides; ++f)
                    side[f] += h * laneCoeff[static_cast<std::size_t>(f + 1)][static_cast<std::size_t>(t)];
            }
            for (int f = 0; f < kSides; ++f)
                peak = KeepLarger(Abs(ToFloatPrecision(side[f])), peak);
        }
        peaks[n] = std::max(peak[1], peak[0]);
        z = z + 1 == kDelay ? 0 : z + 1;
    }
    zi = z;
}

// Without interpolation the reading is the largest magnitude that is not
// NaN, or +0. Two frames at a time, one in each lane, each lane taking its
// frame's channels in order.
template <int Channels>
void TruePeakDetector::RunSamplePeaks(const double* interleaved, int frames, double* peaks) const noexcept
{
    const int count = Channels > 0 ? Channels : channels;
    int n = 0;
    for (; n + 2 <= frames; n += 2) {
        const double* a = interleaved + static_cast<std::ptrdiff_t>(n) * count;
        Pair peak = {0.0, 0.0};
        for (int k = 0; k < count; ++k)
            peak = KeepLarger(Abs(Pair{a[k], a[count + k]}), peak);
        std::memcpy(peaks + n, &peak, sizeof peak);
    }
    if (n < frames) {
        const double* a = interleaved + static_cast<std::ptrdiff_t>(n) * count;
        double peak = 0.0;
        for (int k = 0; k < count; ++k) {
            const double m = std::fabs(a[k]);
            peak = m > peak ? m : peak;
        }
        peaks[n] = peak;
    }
}
