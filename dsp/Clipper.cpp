#include "dsp/Clipper.h"

#include "dsp/DspTypes.h"
#include "dsp/ErfBlock.h"
#include "dsp/TanhBlock.h"
#include "platform/simd/AvxDispatch.h"
#include "platform/simd/DoubleLanes.h"
#include "platform/simd/DoublePair.h"
#include "platform/simd/PerBlock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

using tavrel::simd::DoublePair;

constexpr double kEmphasisCornerHz = 4500.0;
constexpr double kEmphasisGainDb = 3.0;
constexpr double kEmphasisSlope = 0.7;
// Samples per pass: the driven samples of a piece are kept aside on the stack.
constexpr int kPiece = 256;

template <int Curve>
inline double CurveOf(double x) noexcept
{
    if constexpr (Curve == static_cast<int>(ClipCurve::Hard))
        return std::max(-1.0, std::min(1.0, x));
    else if constexpr (Curve == static_cast<int>(ClipCurve::SoftA))
        return std::tanh(x);
    else if constexpr (Curve == static_cast<int>(ClipCurve::SoftB))
        return std::sin(x); // folds back beyond pi/2 by design
    else if constexpr (Curve == static_cast<int>(ClipCurve::SoftC))
        return x / std::sqrt(x * x + 1.0);
    else if constexpr (Curve == static_cast<int>(ClipCurve::Tape))
        return std::erf(x);
    else
        return x; // unknown curve values pass the sample unchanged
}

// out[j] = CurveOf<Curve>(in[j]); tanh and erf take a block at a time.
template <int Curve>
inline void ApplyCurve(const double* in, double* out, int count) noexcept
{
    if constexpr (Curve == static_cast<int>(ClipCurve::SoftA)) {
        tavrel::dsp::TanhBlock::Process(in, out, count);
    } else if constexpr (Curve == static_cast<int>(ClipCurve::Tape)) {
        tavrel::dsp::ErfBlock::Process(in, out, count);
    } else {
        for (int j = 0; j < count; ++j)
            out[j] = CurveOf<Curve>(in[j]);
    }
}

using tavrel::simd::DoubleLanes;
using tavrel::simd::LanesMagnitude;
using tavrel::simd::LoadLanes;
using tavrel::simd::SplatLanes;
using tavrel::simd::StoreLanes;

// The smallest |y[j] / d[j]| over the samples whose d is neither 0 nor NaN,
// folded into ratio. One sample at a time this is ratio = min(ratio, q): a NaN
// quotient leaves ratio as it is, and the minimum of the rest does not depend
// on their order (every value is a magnitude, so no -0 either). N lanes side
// by side therefore give the same value, with 1/N of the divisions. The
// samples left out need no test of their own: a NaN d gives a NaN quotient
// and a zero d an infinite or NaN one, none of which is ever less than the
// running value.
template <int N>
[[gnu::always_inline]] inline double SmallestRatioIn(const double* y, const double* d, int count, double ratio) noexcept
{
    DoubleLanes<N> lanes = SplatLanes<N>(ratio);
    int j = 0;
    for (; j + N <= count; j += N) {
        const DoubleLanes<N> q = LanesMagnitude<N>(LoadLanes<N>(y + j) / LoadLanes<N>(d + j));
        lanes = q < lanes ? q : lanes;
    }
    for (int k = 0; k < N; ++k)
        ratio = lanes[k] < ratio ? lanes[k] : ratio;
    for (; j < count; ++j)
        if (d[j] != 0.0 && !std::isnan(d[j]))
            ratio = std::min(ratio, std::fabs(y[j] / d[j]));
    return ratio;
}

[[TAVREL_PER_BLOCK]] double SmallestRatio(int lanes, const double* y, const double* d, int count, double ratio) noexcept
{
    tavrel::simd::RunInLanes(lanes, [&]<int N>() { ratio = SmallestRatioIn<N>(y, d, count, ratio); });
    return ratio;
}

// d[j] = g * x[j] for the count samples, and the largest |d| folded into peak
// as peak = std::max(|d|, peak) would one sample at a time. That fold takes a
// NaN and starts again after it, which depends on the order; without a NaN it
// is the plain maximum, which N lanes give as well. A piece with a NaN is
// folded again one sample at a time. finite turns false if a d is a NaN or an
// infinity, and is left as it is otherwise.
template <int N>
[[gnu::always_inline]] inline double DriveIn(const double* x, double* d, int count, double g, double peak,
                                             bool& finite) noexcept
{
    DoubleLanes<N> lanes = SplatLanes<N>(peak);
    DoubleLanes<N> nan = {};
    int j = 0;
    for (; j + N <= count; j += N) {
        const DoubleLanes<N> dj = g * LoadLanes<N>(x + j);
        StoreLanes<N>(d + j, dj);
        const DoubleLanes<N> magnitude = LanesMagnitude<N>(dj);
        lanes = magnitude < lanes ? lanes : magnitude;
        nan += dj * 0.0; // NaN after a NaN or an infinity
    }
    double nanSum = 0.0;
    for (int k = 0; k < N; ++k)
        nanSum += nan[k];
    if (nanSum == 0.0) {
        // Every lane has taken a sample, or none has and all hold peak.
        peak = lanes[0];
        for (int k = 1; k < N; ++k)
            peak = lanes[k] < peak ? peak : lanes[k];
    } else {
        finite = false;
        for (int i = 0; i < j; ++i)
            peak = std::max(std::fabs(d[i]), peak);
    }
    for (; j < count; ++j) {
        d[j] = g * x[j];
        peak = std::max(std::fabs(d[j]), peak);
        finite = finite && std::isfinite(d[j]);
    }
    return peak;
}

[[TAVREL_PER_BLOCK]] double Drive(int lanes, const double* x, double* d, int count, double g, double peak,
                                  bool& finite) noexcept
{
    tavrel::simd::RunInLanes(lanes, [&]<int N>() { peak = DriveIn<N>(x, d, count, g, peak, finite); });
    return peak;
}

[[TAVREL_PER_BLOCK]] double Drive(int lanes, const double* x, double* d, int count, double g, double peak) noexcept
{
    bool finite = true;
    return Drive(lanes, x, d, count, g, peak, finite);
}

// The peak fold of samples a then samples b, from the fold of a and the fold
// of b alone started at NaN (which the first sample of b replaces). Without a
// NaN or an infinity in b, the fold of a ends up in the plain maximum. A NaN
// in b makes the fold forget all before it, and an infinity in b stays the
// fold until a NaN: either way nothing of a reaches the end, and the fold of
// b alone is the answer.
double FoldPeaks(double peakA, double peakB, bool bFinite) noexcept { return bFinite ? std::max(peakB, peakA) : peakB; }

} // namespace

Clipper::Clipper()
{
    // The filters start as designed for one channel at no particular rate:
    // identity until the first SetSampleRate.
    //
    // The tanh and erf lanes are checked against the C library here, once per
    // process: construction is set-up on the thread that builds the plug-in,
    // while a host may prepare and resize from its audio thread (Ardour calls
    // setActive there) and every setter here runs on it.
    tavrel::dsp::TanhBlock::Prepare();
    tavrel::dsp::ErfBlock::Prepare();
    lanes = tavrel::simd::WidestDoubleLanes();
}

void Clipper::SetSampleRate(int rate)
{
    const double corner = kEmphasisCornerHz / static_cast<double>(rate);
    // At 9000 Hz and below the corner reaches Nyquist: the cookbook design
    // then puts its poles outside the unit circle and the output runs away.
    // There is no band above 4500 Hz to emphasise, so the filters pass the
    // signal through (their states still carry over).
    const bool designable = corner > 0.0 && corner < 0.5;
    for (int k = 0; k < kMaxChannels; ++k) {
        if (designable) {
            preEmphasis[k].Setup(kEmphasisGainDb, corner, kEmphasisSlope);
            deEmphasis[k].Setup(-kEmphasisGainDb, corner, kEmphasisSlope);
        } else {
            preEmphasis[k].SetPassThrough();
            deEmphasis[k].SetPassThrough();
        }
    }
}

void Clipper::SetGain(double gainDb) { drive = std::exp(gainDb * tavrel::dsp::kDbToLog); }
void Clipper::SetChannels(int count) { channels = std::clamp(count, 0, kMaxChannels); }
void Clipper::SetCurve(int c) { curve = c; }
void Clipper::SetEmphasis(bool on) { emphasis = on; }

double Clipper::GetReductionDb() const { return tavrel::dsp::LinearToDb(minRatio); }

double Clipper::GetPeakDb() const { return tavrel::dsp::LinearToDb(inputPeak); }

// Legend: d = driven sample, peak = largest |d| of the block, ratio = smallest
// |output / d| of the block.
//
// In pieces of passes: drive (and peak), pre-emphasis, curve, de-emphasis,
// ratio. The curve is a library call for most curves, and every register is
// lost across it; with the driven samples kept aside, the other passes run
// without it, and tanh and erf run a block at a time. Each filter still takes
// its samples in order, so the passes give what one sample at a time gave.
template <int Curve, bool Emphasis>
[[TAVREL_PER_BLOCK]] void Clipper::ProcessChannel(double* x, int frames, int k, double g, double& peak,
                                                  double& ratio) noexcept
{
    std::array<double, kPiece> driven;
    // A local: the sample stores could alias the caller's variable.
    double blockPeak = peak;
    for (int start = 0; start < frames; start += kPiece) {
        const int count = std::min(kPiece, frames - start);
        double* xs = x + start;
        blockPeak = Drive(lanes, xs, driven.data(), count, g, blockPeak);
        if constexpr (Emphasis) {
            for (int j = 0; j < count; ++j)
                xs[j] = preEmphasis[k].ProcessSample(driven[j]);
            ApplyCurve<Curve>(xs, xs, count);
            for (int j = 0; j < count; ++j)
                xs[j] = deEmphasis[k].ProcessSample(xs[j]);
        } else {
            ApplyCurve<Curve>(driven.data(), xs, count);
        }
        // A NaN d fails the test and counts as zero.
        ratio = SmallestRatio(lanes, xs, driven.data(), count, ratio);
    }
    peak = blockPeak;
}

// As ProcessChannel with emphasis, for two channels: the passes of both
// pieces alternate, and the filters of the two run side by side. The peak is
// folded as channel k and then channel k + 1 would fold it.
template <int Curve>
[[TAVREL_PER_BLOCK]] void Clipper::ProcessEmphasisPair(double* x0, double* x1, int frames, int k, double g,
                                                       double& peak, double& ratio) noexcept
{
    using tavrel::filters::RbjHighShelf;
    std::array<double, kPiece> driven0;
    std::array<double, kPiece> driven1;
    double peak0 = peak;
    double peak1 = std::numeric_limits<double>::quiet_NaN();
    bool finite1 = true;
    for (int start = 0; start < frames; start += kPiece) {
        const int count = std::min(kPiece, frames - start);
        double* xs0 = x0 + start;
        double* xs1 = x1 + start;
        peak0 = Drive(lanes, xs0, driven0.data(), count, g, peak0);
        peak1 = Drive(lanes, xs1, driven1.data(), count, g, peak1, finite1);
        RbjHighShelf::ProcessPair<DoublePair>(preEmphasis[k], preEmphasis[k + 1], driven0.data(), driven1.data(), xs0,
                                              xs1, count);
        ApplyCurve<Curve>(xs0, xs0, count);
        ApplyCurve<Curve>(xs1, xs1, count);
        RbjHighShelf::ProcessPair<DoublePair>(deEmphasis[k], deEmphasis[k + 1], xs0, xs1, xs0, xs1, count);
        ratio = SmallestRatio(lanes, xs0, driven0.data(), count, ratio);
        ratio = SmallestRatio(lanes, xs1, driven1.data(), count, ratio);
    }
    peak = FoldPeaks(peak0, peak1, finite1);
}

[[TAVREL_PER_BLOCK]] void Clipper::Process(double** channelData, int frames) noexcept
{
    double peak = 0.0;
    double ratio = 1.0;
    const double g = drive;
    const int c = curve;

    if (frames > 0 && channelData != nullptr) {
        for (int k = 0; k < channels; ++k) {
            double* x = channelData[k];
            if (x == nullptr)
                continue;
            // With emphasis, a channel and the next one run as a pair; the
            // last of an odd count, or one beside a missing channel, alone.
            double* next = emphasis && k + 1 < channels ? channelData[k + 1] : nullptr;
            auto run = [&]<int Curve>() {
                if (next != nullptr)
                    ProcessEmphasisPair<Curve>(x, next, frames, k, g, peak, ratio);
                else if (emphasis)
                    ProcessChannel<Curve, true>(x, frames, k, g, peak, ratio);
                else
                    ProcessChannel<Curve, false>(x, frames, k, g, peak, ratio);
            };
            switch (c) {
            case 0: run.template operator()<0>(); break;
            case 1: run.template operator()<1>(); break;
            case 2: run.template operator()<2>(); break;
            case 3: run.template operator()<3>(); break;
            case 4: run.template operator()<4>(); break;
            default: run.template operator()<-1>(); break;
            }
            if (next != nullptr)
                ++k; // done with the pair
        }
        if (emphasis)
            DropNonFiniteEmphasisState();
    }

    minRatio = ratio;
    inputPeak = peak;
}

void Clipper::Reset() noexcept
{
    for (int k = 0; k < kMaxChannels; ++k) {
        preEmphasis[k].Reset();
        deEmphasis[k].Reset();
    }
    minRatio = 1.0;
    inputPeak = 0.0;
}

void Clipper::DropNonFiniteEmphasisState() noexcept
{
    // Sane state is left exactly as it is, so sane input renders as it always
    // did; only a filter that a NaN, an infinity or an absurd sample reached
    // starts over.
    for (int k = 0; k < channels; ++k) {
        if (!preEmphasis[k].StateIsSane() || !deEmphasis[k].StateIsSane()) {
            preEmphasis[k].Reset();
            deEmphasis[k].Reset();
        }
    }
}
