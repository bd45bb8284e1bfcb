#include "dsp/TruePeakDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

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
    return __builtin_convertvector(__builtin_convertvector(x, FloatPair), Pair);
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
    if (factor == 1) {
        delay = 1;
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
    switch (factor) {
    case 4: return RunFrame<4>(frame);
    case 2: return RunFrame<2>(frame);
    default: return RunFrame<1>(frame);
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
