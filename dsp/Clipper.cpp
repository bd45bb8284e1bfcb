#include "dsp/Clipper.h"

#include "dsp/DspTypes.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kEmphasisCornerHz = 4500.0;
constexpr double kEmphasisGainDb = 3.0;
constexpr double kEmphasisSlope = 0.7;

template <int Curve>
inline double ApplyCurve(double x) noexcept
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

} // namespace

Clipper::Clipper()
{
    // The filters start as designed for one channel at no particular rate:
    // identity until the first SetSampleRate.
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

double Clipper::GetReductionDb() const
{
    return tavrel::dsp::kLogToDb * std::log(std::fabs(minRatio));
}

double Clipper::GetPeakDb() const
{
    return tavrel::dsp::kLogToDb * std::log(std::fabs(inputPeak));
}

// Legend: d = driven sample, peak = largest |d| of the block, ratio = smallest
// |output / d| of the block.
template <int Curve, bool Emphasis>
void Clipper::ProcessChannel(double* x, int frames, int k, double g, double& peak, double& ratio) noexcept
{
    for (int j = 0; j < frames; ++j) {
        const double d = g * x[j];
        peak = std::max(std::fabs(d), peak);
        double y = d;
        if constexpr (Emphasis)
            y = preEmphasis[k].ProcessSample(y);
        y = ApplyCurve<Curve>(y);
        if constexpr (Emphasis)
            y = deEmphasis[k].ProcessSample(y);
        // A NaN d fails the comparison and counts as zero.
        if (d != 0.0 && !std::isnan(d))
            ratio = std::min(ratio, std::fabs(y / d));
        x[j] = y;
    }
}

void Clipper::Process(double** channelData, int frames) noexcept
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
            auto run = [&]<int Curve>() {
                if (emphasis)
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
        }
        if (emphasis)
            DropNonFiniteEmphasisState();
    }

    minRatio = ratio;
    inputPeak = peak;
}

void Clipper::DropNonFiniteEmphasisState() noexcept
{
    // Finite state is left exactly as it is, so finite input renders as it
    // always did; only a filter that a NaN or infinity reached starts over.
    for (int k = 0; k < channels; ++k) {
        if (!preEmphasis[k].StateIsFinite() || !deEmphasis[k].StateIsFinite()) {
            preEmphasis[k].Reset();
            deEmphasis[k].Reset();
        }
    }
}
