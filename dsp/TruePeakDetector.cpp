#include "dsp/TruePeakDetector.h"

#include "platform/simd/AvxDispatch.h"
#include "platform/simd/DoublePair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#ifdef __SSE2__
#include <immintrin.h>
#endif

// Where the processor has AVX the detector runs two frames side by side in
// four lanes: the same operations on each lane, so the same readings, in
// half the instructions. Built with GCC, whose inlining lets one set of lane
// helpers serve two and four lanes inside a function compiled for AVX (Clang
// refuses to pass four lanes through helpers compiled without it); other
// builds run two lanes.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define TAVREL_TRUE_PEAK_FOUR_LANES 1
// Four-lane values pass only between functions inlined into one another, so
// the calling convention GCC warns about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define TAVREL_TRUE_PEAK_FOUR_LANES 0
#endif

namespace {

using Pair = tavrel::simd::DoublePair;
using FloatPair = float __attribute__((vector_size(8)));
using Quad = double __attribute__((vector_size(32)));
using QuadBits = std::int64_t __attribute__((vector_size(32)));

// libebur128 drops every coefficient (and never divides by an m) this close to 0.
constexpr double kAlmostZero = 0.000001;

// libebur128 upsamples 4x below 96 kHz, 2x below 192 kHz, and not above.
constexpr int kFourTimesBelow = 96000;
constexpr int kTwiceBelow = 192000;

// The float delay line of libebur128: each lane rounded to float and back.
[[gnu::always_inline]] inline Pair ToFloatPrecision(Pair x) noexcept
{
#ifdef __SSE2__
    // The conversion clears the upper half itself; the generic form adds a
    // move that clears it again.
    return reinterpret_cast<Pair>(_mm_cvtps_pd(_mm_cvtpd_ps(reinterpret_cast<__m128d>(x))));
#else
    return __builtin_convertvector(__builtin_convertvector(x, FloatPair), Pair);
#endif
}

#if TAVREL_TRUE_PEAK_FOUR_LANES
// Compiled for AVX, as the four-lane loop is, whatever the build targets.
[[gnu::target("avx")]] inline Quad ToFloatPrecision(const Quad& x) noexcept
{
    return reinterpret_cast<Quad>(_mm256_cvtps_pd(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(x))));
}
#endif

// Lanes of doubles where only the doubles' alignment is known. Read and
// written as doubles, not bytes, so that the compiler knows they leave the
// detector's other members alone.
// Declared with typedef: Clang keeps a vector's natural alignment when
// the attribute comes through an alias declaration, and then takes these for
// aligned accesses.
typedef double UnalignedPair __attribute__((vector_size(16), aligned(8)));
typedef double UnalignedQuad __attribute__((vector_size(32), aligned(8)));
static_assert(alignof(UnalignedPair) == alignof(double) && alignof(UnalignedQuad) == alignof(double));

template <class V>
[[gnu::always_inline]] inline V Load(const double* x) noexcept
{
    if constexpr (sizeof(V) == sizeof(Pair))
        return *reinterpret_cast<const UnalignedPair*>(x);
    else
        return *reinterpret_cast<const UnalignedQuad*>(x);
}

[[gnu::always_inline]] inline void Store(double* x, Pair v) noexcept { *reinterpret_cast<UnalignedPair*>(x) = v; }
#if TAVREL_TRUE_PEAK_FOUR_LANES
[[gnu::always_inline]] inline void Store(double* x, const Quad& v) noexcept
{
    *reinterpret_cast<UnalignedQuad*>(x) = v;
}
#endif

// A coefficient in the lanes of its table.
[[gnu::always_inline]] inline Pair Lanes(const Pair& c) noexcept { return c; }
#if TAVREL_TRUE_PEAK_FOUR_LANES
[[gnu::always_inline]] inline Quad Lanes(const std::array<double, 4>& c) noexcept { return Load<Quad>(c.data()); }
#endif

// The history lanes of tap t from the pair's newest samples. Two frames'
// samples went in as one store, and a load that spans two stores still
// waiting to be written cannot take its value from them: four lanes are
// loaded whole only where they line up with one store (even t), else as two
// halves.
template <class V>
[[gnu::always_inline]] inline V LoadHistory(const Pair* newest, int t) noexcept
{
    if constexpr (sizeof(V) == sizeof(Pair)) {
        return *(newest - t);
    } else {
        if (t % 2 == 0)
            return Load<V>(reinterpret_cast<const double*>(newest - t));
        return __builtin_shufflevector(*(newest - t), *(newest - t + 1), 0, 1, 2, 3);
    }
}

[[gnu::always_inline]] inline Pair Abs(Pair x) noexcept { return tavrel::simd::PairMagnitude(x); }

#if TAVREL_TRUE_PEAK_FOUR_LANES
[[gnu::always_inline]] inline Quad Abs(const Quad& x) noexcept
{
    const QuadBits magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    return reinterpret_cast<Quad>(reinterpret_cast<QuadBits>(x) & magnitude);
}
#endif

// libebur128's "if (value > peak) peak = value": a NaN never becomes the peak.
template <class V>
[[gnu::always_inline]] inline V KeepLarger(const V& value, const V& peak) noexcept
{
    return value > peak ? value : peak;
}

// The four-lane loop is built only where the vector extensions allow it.
bool FourLanesRun() noexcept
{
#if TAVREL_TRUE_PEAK_FOUR_LANES
    return tavrel::simd::ProcessorHasAvx();
#else
    return false;
#endif
}

} // namespace

void TruePeakDetector::Prepare(int rate, int count) noexcept
{
    factor = rate < kFourTimesBelow ? 4 : rate < kTwiceBelow ? 2 : 1;
    channels = std::clamp(count, 1, kMaxChannels);
    pairs = (channels + 1) / 2;
    useAvx = FourLanesRun();
    MakeBranches();
    Reset();
}

void TruePeakDetector::MakeBranches() noexcept
{
    branches = {};
    laneCoeff = {};
    quadCoeff = {};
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
        for (std::size_t t = 0; t < laneCoeff[f].size(); ++t) {
            const double c = branches[f].coeff[t];
            laneCoeff[f][t] = Pair{c, c};
            quadCoeff[f][t] = {c, c, c, c};
        }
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
    // The frames before the first read as silence.
    next = delay - 1;
}

void TruePeakDetector::DropNonFinite() noexcept
{
    for (auto& line : history)
        for (Pair& v : line)
            for (int lane = 0; lane < 2; ++lane)
                if (!std::isfinite(v[lane]))
                    v[lane] = 0.0;
}

// Moves the newest delay - 1 frames of every line to its start, so that the
// next `room` frames fit after them.
void TruePeakDetector::MakeRoom(int room) noexcept
{
    if (next + room <= kLine)
        return;
    const int kept = delay - 1;
    for (int p = 0; p < pairs; ++p) {
        Pair* line = history[static_cast<std::size_t>(p)].data();
        std::memmove(line, line + next - kept, static_cast<std::size_t>(kept) * sizeof(Pair));
    }
    next = kept;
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
        switch (factor) {
        case 4: RunRegular<4>(interleaved, frames, peaks); return;
        case 2: RunRegular<2>(interleaved, frames, peaks); return;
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

template <int Factor>
void TruePeakDetector::RunRegular(const double* interleaved, int frames, double* peaks) noexcept
{
    if (pairs == 1)
        useAvx ? RunRegularFramesAvx<Factor, true>(interleaved, frames, peaks)
               : RunRegularFrames<Factor, true>(interleaved, frames, peaks);
    else
        useAvx ? RunRegularFramesAvx<Factor, false>(interleaved, frames, peaks)
               : RunRegularFrames<Factor, false>(interleaved, frames, peaks);
}

// Legend: x = the pair's samples, sp = sample peaks, tp = interpolated peaks,
// acc = one branch's sum in double, line = the pair's history.
template <int Factor>
double TruePeakDetector::RunFrame(const double* frame) noexcept
{
    if constexpr (Factor > 1)
        MakeRoom(1);
    Pair peak = {0.0, 0.0};
    for (int p = 0; p < pairs; ++p) {
        const int c = 2 * p;
        const Pair x = {frame[c], c + 1 < channels ? frame[c + 1] : 0.0};
        const Pair sp = KeepLarger(Abs(x), Pair{0.0, 0.0});
        Pair channelPeak = sp;
        if constexpr (Factor > 1) {
            Pair* now = history[static_cast<std::size_t>(p)].data() + next;
            *now = ToFloatPrecision(x);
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
        ++next;
    return std::max(peak[1], peak[0]);
}

namespace {

// The interpolated peaks of one channel pair folded into peak, for the
// regular layout: lanes V hold the pair in one frame (Pair) or in two
// consecutive frames (Quad), whose histories lie side by side. newest: the
// (first) frame's samples in the history, h0 the same in lanes. side = the
// sums of the branches other than the centre, each a chain in tap order as
// RunFrame adds it.
template <int Factor, class V, class Coeffs>
[[gnu::always_inline]] inline void FoldInterpolatedPeaks(const Pair* newest, const V& h0, const Coeffs& coeff,
                                                         V& peak) noexcept
{
    constexpr int kSideTaps = (49 - 1) / Factor;
    constexpr int kCentreBack = (49 - 1) / 2 / Factor;
    constexpr int kSides = Factor - 1;
    // The centre tap's coefficient is exactly 1 (BranchesAreRegular) and its
    // sample already a float: its interpolated value is that sample, but for
    // the sign of a zero, which the magnitude drops.
    peak = KeepLarger(Abs(LoadHistory<V>(newest, kCentreBack)), peak);
    // libebur128 starts each sum at 0; 0 + x differs from x only for x = -0,
    // whose sign the magnitude drops too.
    V side[kSides];
    for (int f = 0; f < kSides; ++f)
        side[f] = h0 * Lanes(coeff[static_cast<std::size_t>(f + 1)][0]);
#pragma GCC unroll 24
    for (int t = 1; t < kSideTaps; ++t) {
        const V h = LoadHistory<V>(newest, t);
        for (int f = 0; f < kSides; ++f)
            side[f] += h * Lanes(coeff[static_cast<std::size_t>(f + 1)][static_cast<std::size_t>(t)]);
    }
    for (int f = 0; f < kSides; ++f)
        peak = KeepLarger(Abs(ToFloatPrecision(side[f])), peak);
}

} // namespace

// Every reading is the largest of magnitudes that are +0 or more, or NaN,
// none of which may win: that maximum is the same in whatever order it is
// taken, so each pair folds its sample peaks and its interpolated peaks
// straight into the frame's. OnePair: one or two channels.
template <int Factor, bool OnePair>
void TruePeakDetector::RunRegularFrames(const double* interleaved, int frames, double* peaks) noexcept
{
    const int count = channels;
    const int lastPair = OnePair ? 0 : pairs - 1;
    const bool halfLast = (count & 1) != 0;
    for (int n = 0; n < frames; ++n) {
        MakeRoom(1);
        const double* frame = interleaved + static_cast<std::ptrdiff_t>(n) * count;
        Pair peak = {0.0, 0.0};
        for (int p = 0; p <= lastPair; ++p) {
            const double* x = frame + 2 * p;
            const Pair sample = halfLast && p == lastPair ? Pair{x[0], 0.0} : Load<Pair>(x);
            peak = KeepLarger(Abs(sample), peak);
            Pair* now = history[static_cast<std::size_t>(p)].data() + next;
            const Pair stored = ToFloatPrecision(sample);
            *now = stored;
            FoldInterpolatedPeaks<Factor>(now, stored, laneCoeff, peak);
        }
        peaks[n] = std::max(peak[1], peak[0]);
        ++next;
    }
}

#if TAVREL_TRUE_PEAK_FOUR_LANES
// The same, two frames at a time: lanes 0 and 1 hold a pair's samples in one
// frame, lanes 2 and 3 in the next. Everything it calls is inlined into it,
// and so compiled for AVX too.
template <int Factor, bool OnePair>
[[gnu::target("avx"), gnu::flatten]] void TruePeakDetector::RunRegularFramesAvx(const double* interleaved, int frames,
                                                                                double* peaks) noexcept
{
    const int count = channels;
    const int lastPair = OnePair ? 0 : pairs - 1;
    const bool halfLast = (count & 1) != 0;
    const int even = frames & ~1;
    for (int n = 0; n < even; n += 2) {
        MakeRoom(2);
        const double* frame = interleaved + static_cast<std::ptrdiff_t>(n) * count;
        Quad peak = {0.0, 0.0, 0.0, 0.0};
        for (int p = 0; p <= lastPair; ++p) {
            const double* x = frame + 2 * p;
            const double* y = x + count;
            const Quad samples = halfLast && p == lastPair ? Quad{x[0], 0.0, y[0], 0.0}
                                 : count == 2              ? Load<Quad>(x)
                                              : __builtin_shufflevector(Load<Pair>(x), Load<Pair>(y), 0, 1, 2, 3);
            peak = KeepLarger(Abs(samples), peak);
            Pair* now = history[static_cast<std::size_t>(p)].data() + next;
            const Quad stored = ToFloatPrecision(samples);
            Store(reinterpret_cast<double*>(now), stored);
            FoldInterpolatedPeaks<Factor>(now, stored, quadCoeff, peak);
        }
        peaks[n] = std::max(peak[1], peak[0]);
        peaks[n + 1] = std::max(peak[3], peak[2]);
        next += 2;
    }
    if (even < frames)
        RunRegularFrames<Factor, OnePair>(interleaved + static_cast<std::ptrdiff_t>(even) * count, 1, peaks + even);
}
#else
template <int Factor, bool OnePair>
void TruePeakDetector::RunRegularFramesAvx(const double* interleaved, int frames, double* peaks) noexcept
{
    RunRegularFrames<Factor, OnePair>(interleaved, frames, peaks);
}
#endif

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
        Store(peaks + n, peak);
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
