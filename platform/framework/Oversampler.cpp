#include "platform/framework/Oversampler.h"

#include "platform/simd/AvxDispatch.h"
#include "platform/framework/HalfBand.h"
#include "platform/simd/PerBlock.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

namespace tavrel::framework {

namespace {

constexpr int kMaxStages = Oversampler::kMaxFactorIndex;
constexpr int kDefaultFrames = 512;

// The cascade keeps the band below kPassbandEdge x the host rate (20 kHz at
// 48 kHz) flat, and every image or alias that would land below that edge
// kAttenuationDb down. Stage s runs at 2^(s + 1) x the host rate.
constexpr double kPassbandEdge = 20.0 / 48.0;
constexpr double kAttenuationDb = 95.0;

// Normalised transition band of stage s: each stage passes the audio band and
// stops from its mirror image about the stage's Nyquist, where images of the
// audio band would appear and from where aliases would fold into it. Between
// the two lie only frequencies that fold into the band above kPassbandEdge or
// that a lower stage removes, so the higher stages get wide transitions and
// stay short.
double StageTransition(int stage)
{
    const double stageRate = static_cast<double>(2 << stage); // in host rates
    const double stop = 0.5 - kPassbandEdge / stageRate;
    return 2.0 * (stop - 0.25);
}

struct StageDesigns {
    std::array<HalfBandCoefficients, kMaxStages> coefficients;
    std::array<double, kMaxStages + 1> roundTripDelay{}; // by factor index, host samples
};

const StageDesigns& Designs()
{
    static const StageDesigns designs = [] {
        StageDesigns d;
        double delay = 0.0;
        for (int s = 0; s < kMaxStages; ++s) {
            d.coefficients[s] = DesignHalfBand(StageTransition(s), kAttenuationDb);
            // Up and down each delay by the filter's group delay; taking the odd
            // phase when decimating gains one sample back. All at 2^(s + 1) x.
            const double rate = static_cast<double>(2 << s);
            delay += (2.0 * HalfBandGroupDelay(d.coefficients[s]) - 1.0) / rate;
            d.roundTripDelay[s + 1] = delay;
        }
        return d;
    }();
    return designs;
}

constexpr int kMaxPreparedFrames = 8192;

// Channels are filtered two at a time, channel 2p in lane 0 and 2p + 1 in
// lane 1 of pair p.
constexpr int kLanes = HalfBandPairFilter::kLanes;

int PairCount(int channels) { return (channels + kLanes - 1) / kLanes; }

// The first stages of a cascade run sample by sample: each host sample goes
// through every stage before the next one comes, so that the stages'
// recursions (each a chain of one sample after another) overlap instead of
// running one stage's whole block after another. Every stage still sees its
// samples in the same order with the same arithmetic: the output is the same
// to the bit. Counts are the stages' section counts, fixed at compile time.
template <int... Counts>
class FusedStages {
public:
    static constexpr int kStages = sizeof...(Counts);
    static constexpr int kFactor = 1 << kStages;

    explicit FusedStages(std::array<HalfBandPairFilter, kMaxStages>& cascade)
        : cascade(cascade),
          steppers(MakeSteppers(cascade, std::make_index_sequence<kStages>{}))
    {
    }

    // Whether the cascade's first stages have these section counts.
    static bool Fits(const std::array<HalfBandPairFilter, kMaxStages>& cascade)
    {
        int s = 0;
        return ((cascade[s++].SectionCount() == Counts) && ...);
    }

    // One host sample in, kFactor samples out, in the order Upsample writes them.
    template <int S = 0>
    void Up(DoublePair x, DoublePair* out)
    {
        DoublePair even;
        DoublePair odd;
        std::get<S>(steppers).Up(x, even, odd);
        if constexpr (S + 1 == kStages) {
            out[0] = even;
            out[1] = odd;
        } else {
            constexpr int kHalf = 1 << (kStages - S - 1);
            Up<S + 1>(even, out);
            Up<S + 1>(odd, out + kHalf);
        }
    }

    // kFactor samples in, one host sample out.
    template <int S = 0>
    DoublePair Down(const DoublePair* in)
    {
        if constexpr (S + 1 == kStages) {
            return std::get<S>(steppers).Down(in[0], in[1]);
        } else {
            constexpr int kHalf = 1 << (kStages - S - 1);
            const DoublePair even = Down<S + 1>(in);
            const DoublePair odd = Down<S + 1>(in + kHalf);
            return std::get<S>(steppers).Down(even, odd);
        }
    }

    // Writes the states back and sanitises each stage, as after its block.
    void Finish()
    {
        SaveAll(std::make_index_sequence<kStages>{});
        for (int s = 0; s < kStages; ++s)
            cascade[s].Sanitise();
    }

private:
    template <std::size_t... I>
    static auto MakeSteppers(std::array<HalfBandPairFilter, kMaxStages>& cascade, std::index_sequence<I...>)
    {
        return std::tuple<HalfBandPairFilter::Stepper<Counts>...>(HalfBandPairFilter::Stepper<Counts>(cascade[I])...);
    }

    template <std::size_t... I>
    void SaveAll(std::index_sequence<I...>)
    {
        (std::get<I>(steppers).SaveTo(cascade[I]), ...);
    }

    std::array<HalfBandPairFilter, kMaxStages>& cascade;
    std::tuple<HalfBandPairFilter::Stepper<Counts>...> steppers;
};

// Calls f with FusedStages for the first factorIndex stages of the cascade as
// designed (6, 3, 2 and 2 sections), or returns false when the cascade has
// other counts and must run stage by stage.
template <typename F>
bool WithFusedStages(std::array<HalfBandPairFilter, kMaxStages>& cascade, int factorIndex, F&& f)
{
    auto run = [&](auto tag) {
        using Fused = typename decltype(tag)::type;
        if (!Fused::Fits(cascade))
            return false;
        Fused fused(cascade);
        f(fused);
        fused.Finish();
        return true;
    };
    switch (factorIndex) {
    case 1: return run(std::type_identity<FusedStages<6>>{});
    case 2: return run(std::type_identity<FusedStages<6, 3>>{});
    case 3: return run(std::type_identity<FusedStages<6, 3, 2>>{});
    case 4: return run(std::type_identity<FusedStages<6, 3, 2, 2>>{});
    default: return false;
    }
}

} // namespace

struct Oversampler::Impl {
    using Cascade = std::array<HalfBandPairFilter, kMaxStages>;

    int factorIndex = 0;
    // Where the processor has AVX the filter loops run compiled for it.
    bool avx = simd::ProcessorHasAvx();
    int preparedFrames = kDefaultFrames;
    int maxInputs = 0;
    int maxOutputs = 0;

    std::vector<Cascade> upFilters;               // one per pair of inputs
    std::vector<Cascade> downFilters;             // one per pair of outputs
    std::vector<std::vector<double>> upBuffers;   // factor x preparedFrames per input
    std::vector<std::vector<double>> downBuffers; // factor x preparedFrames per output
    std::vector<double*> sliceInputs;
    std::vector<double*> sliceOutputs;

    int Factor() const { return 1 << factorIndex; }

    void Clear() noexcept
    {
        for (auto* buffers : {&upBuffers, &downBuffers}) {
            for (auto& buffer : *buffers)
                std::fill(buffer.begin(), buffer.end(), 0.0);
        }
        for (auto* filters : {&upFilters, &downFilters}) {
            for (Cascade& cascade : *filters) {
                for (HalfBandPairFilter& filter : cascade)
                    filter.Clear();
            }
        }
    }

    void Prepare(int blockSize)
    {
        preparedFrames = std::clamp(blockSize, 1, kMaxPreparedFrames);
        const std::size_t length = factorIndex == 0 ? 0 : static_cast<std::size_t>(Factor()) * preparedFrames;
        for (auto& buffer : upBuffers)
            buffer.assign(length, 0.0);
        for (auto& buffer : downBuffers)
            buffer.assign(length, 0.0);
        Clear();
    }

    // Runs a cascade over the pair of channels first and first + 1 of count.
    // With only the first of them present, lane 1 takes lane 0's state and
    // buffers, so that it writes exactly what lane 0 writes, and gets its own
    // state back afterwards, as if its channel had not been processed.
    template <typename Run>
    static void RunPair(Cascade& cascade, int first, int count, Run run)
    {
        if (first + 1 < count) {
            run(first + 1);
            return;
        }
        const Cascade kept = cascade;
        for (HalfBandPairFilter& filter : cascade)
            filter.SetLane(1, filter, 0);
        run(first);
        for (int s = 0; s < kMaxStages; ++s)
            cascade[s].SetLane(1, kept[s], 1);
    }

    // Upsamples frames samples of each channel (zeros for a missing one) into
    // its whole buffer. Each stage reads the tail it needs and writes twice as
    // much, ending at the same place, so it can run in place.
    void Upsample(int pair, double** inputs, int offset, int frames, int inputChannels)
    {
        const int first = pair * kLanes;
        Cascade& cascade = upFilters[pair];
        RunPair(cascade, first, inputChannels, [&](int second) {
            const int total = Factor() * frames;
            std::array<const double*, kLanes> source{};
            std::array<double*, kLanes> buffer{};
            for (int lane = 0; lane < kLanes; ++lane) {
                const int ch = lane == 0 ? first : second;
                buffer[lane] = upBuffers[ch].data();
                if (inputs[ch] != nullptr) {
                    source[lane] = inputs[ch] + offset;
                } else {
                    std::fill(buffer[lane] + total - frames, buffer[lane] + total, 0.0);
                    source[lane] = buffer[lane] + total - frames;
                }
            }
            const bool fused = WithFusedStages(cascade, factorIndex, [&](auto& stages) {
                constexpr int kFactor = std::remove_reference_t<decltype(stages)>::kFactor;
                DoublePair out[kFactor];
                for (int n = 0; n < frames; ++n) {
                    // Read before the writes of this sample may reach it.
                    stages.Up(DoublePair{source[0][n], source[1][n]}, out);
                    for (int k = 0; k < kFactor; ++k) {
                        buffer[0][kFactor * n + k] = out[k][0];
                        buffer[1][kFactor * n + k] = out[k][1];
                    }
                }
            });
            if (fused)
                return;
            int length = frames;
            for (int s = 0; s < factorIndex; ++s) {
                std::array<double*, kLanes> destination{};
                for (int lane = 0; lane < kLanes; ++lane)
                    destination[lane] = buffer[lane] + total - 2 * length;
                cascade[s].Upsample(source.data(), destination.data(), length);
                cascade[s].Sanitise();
                for (int lane = 0; lane < kLanes; ++lane)
                    source[lane] = destination[lane];
                length *= 2;
            }
        });
    }

    // Downsamples each channel's whole buffer in place, from the highest stage
    // to the lowest; the last stage writes into the caller's channel when there
    // is one.
    void Downsample(int pair, double** outputs, int offset, int frames, int outputChannels)
    {
        const int first = pair * kLanes;
        Cascade& cascade = downFilters[pair];
        RunPair(cascade, first, outputChannels, [&](int second) {
            std::array<double*, kLanes> buffer{};
            std::array<double*, kLanes> destination{};
            for (int lane = 0; lane < kLanes; ++lane) {
                const int ch = lane == 0 ? first : second;
                buffer[lane] = downBuffers[ch].data();
                destination[lane] = outputs[ch] != nullptr ? outputs[ch] + offset : buffer[lane];
            }
            const bool fused = WithFusedStages(cascade, factorIndex, [&](auto& stages) {
                constexpr int kFactor = std::remove_reference_t<decltype(stages)>::kFactor;
                DoublePair in[kFactor];
                for (int n = 0; n < frames; ++n) {
                    for (int k = 0; k < kFactor; ++k)
                        in[k] = DoublePair{buffer[0][kFactor * n + k], buffer[1][kFactor * n + k]};
                    const DoublePair y = stages.Down(in);
                    destination[0][n] = y[0];
                    destination[1][n] = y[1];
                }
            });
            if (fused)
                return;
            int length = Factor() * frames / 2;
            for (int s = factorIndex - 1; s >= 0; --s) {
                double* const* out = s == 0 ? destination.data() : buffer.data();
                cascade[s].Downsample(buffer.data(), out, length);
                cascade[s].Sanitise();
                length /= 2;
            }
        });
    }

    void ProcessPiece(double** inputs, double** outputs, int offset, int frames, int inputChannels, int outputChannels,
                      StageCallback callback)
    {
        // Every input is read before any output is written: the caller may pass
        // the same buffers as both.
        simd::RunWidest(avx, [&] {
            for (int pair = 0; pair < PairCount(inputChannels); ++pair)
                Upsample(pair, inputs, offset, frames, inputChannels);
        });

        const int factor = Factor();
        for (int i = 0; i < factor; ++i) {
            const std::size_t start = static_cast<std::size_t>(i) * frames;
            for (int ch = 0; ch < maxInputs; ++ch)
                sliceInputs[ch] = upBuffers[ch].data() + start;
            for (int ch = 0; ch < maxOutputs; ++ch)
                sliceOutputs[ch] = downBuffers[ch].data() + start;
            callback(sliceInputs.data(), sliceOutputs.data(), frames);
        }

        simd::RunWidest(avx, [&] {
            for (int pair = 0; pair < PairCount(outputChannels); ++pair)
                Downsample(pair, outputs, offset, frames, outputChannels);
        });
    }

    // Factor 1 with a block longer than prepared: the callback gets the
    // caller's channels piece by piece (absent channels as null pointers).
    void PassPiece(double** inputs, double** outputs, int offset, int frames, int inputChannels, int outputChannels,
                   StageCallback callback)
    {
        for (int ch = 0; ch < maxInputs; ++ch)
            sliceInputs[ch] = (ch < inputChannels && inputs[ch] != nullptr) ? inputs[ch] + offset : nullptr;
        for (int ch = 0; ch < maxOutputs; ++ch)
            sliceOutputs[ch] = (ch < outputChannels && outputs[ch] != nullptr) ? outputs[ch] + offset : nullptr;
        callback(sliceInputs.data(), sliceOutputs.data(), frames);
    }
};

Oversampler::Oversampler(int factorIndex, int inputChannels, int outputChannels) : impl(std::make_unique<Impl>())
{
    Impl& d = *impl;
    d.factorIndex = std::clamp(factorIndex, 0, kMaxFactorIndex);
    d.maxInputs = std::max(inputChannels, 0);
    d.maxOutputs = std::max(outputChannels, 0);

    const StageDesigns& designs = Designs();
    Impl::Cascade cascade;
    for (int s = 0; s < kMaxStages; ++s)
        cascade[s].SetCoefficients(designs.coefficients[s]);
    d.upFilters.assign(PairCount(d.maxInputs), cascade);
    d.downFilters.assign(PairCount(d.maxOutputs), cascade);
    d.upBuffers.resize(d.maxInputs);
    d.downBuffers.resize(d.maxOutputs);
    // One spare entry each so that data() is never null, even with no channels.
    d.sliceInputs.assign(d.maxInputs + 1, nullptr);
    d.sliceOutputs.assign(d.maxOutputs + 1, nullptr);
    d.Prepare(kDefaultFrames);
}

Oversampler::~Oversampler() = default;

void Oversampler::SetOverSampling(int factorIndex)
{
    const int index = std::clamp(factorIndex, 0, kMaxFactorIndex);
    if (index == impl->factorIndex)
        return;
    impl->factorIndex = index;
    impl->Prepare(kDefaultFrames);
}

int Oversampler::GetFactorIndex() const { return impl->factorIndex; }

int Oversampler::GetFactor() const { return impl->Factor(); }

void Oversampler::Reset(int blockSize) { impl->Prepare(blockSize); }

int Oversampler::GetPreparedFrames() const { return impl->preparedFrames; }

void Oversampler::Clear() noexcept { impl->Clear(); }

[[TAVREL_PER_BLOCK]] void Oversampler::ProcessBlock(double** inputs, double** outputs, int frames, int inputChannels,
                                                    int outputChannels, StageCallback callback)
{
    if (frames <= 0)
        return;
    Impl& d = *impl;
    const int prepared = d.preparedFrames;

    if (d.factorIndex == 0 && frames <= prepared) {
        callback(inputs, outputs, frames);
        return;
    }

    const int inCount = inputs != nullptr ? std::clamp(inputChannels, 0, d.maxInputs) : 0;
    const int outCount = outputs != nullptr ? std::clamp(outputChannels, 0, d.maxOutputs) : 0;
    for (int offset = 0; offset < frames; offset += prepared) {
        const int piece = std::min(prepared, frames - offset);
        if (d.factorIndex == 0)
            d.PassPiece(inputs, outputs, offset, piece, inCount, outCount, callback);
        else
            d.ProcessPiece(inputs, outputs, offset, piece, inCount, outCount, callback);
    }
}

double Oversampler::GetGroupDelay() const { return Designs().roundTripDelay[impl->factorIndex]; }

void Oversampler::UseBaselineInstructions() { impl->avx = false; }

const HalfBandCoefficients& Oversampler::StageCoefficients(int stage)
{
    return Designs().coefficients[std::clamp(stage, 0, kMaxStages - 1)];
}

} // namespace tavrel::framework
