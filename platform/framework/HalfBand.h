#pragma once

#include "platform/filters/AbsurdSample.h"
#include "platform/simd/DoublePair.h"

#include <array>
#include <cstddef>
#include <type_traits>

namespace tavrel::framework {

// Polyphase IIR half-band filter: H(z) = (A0(z^2) + z^-1 A1(z^2)) / 2, where
// A0 and A1 are chains of all-pass sections (a + z^-2) / (1 + a z^-2). The
// coefficients come from the elliptic half-band design (Valenzuela and
// Constantinides), so the magnitude is equiripple in both bands and the
// passband ripple is negligible (power complementary to the stopband).
//
// Frequencies are normalised to the filter's own (higher) rate: the passband
// ends at 0.25 - transition / 2 and the stopband starts at 0.25 + transition / 2.
struct HalfBandCoefficients {
    static constexpr int kMaxCount = 16;
    std::array<double, kMaxCount> values{};
    int count = 0; // values[0, 2, 4, ...] form A0, values[1, 3, 5, ...] form A1
};

// Stopband attenuation in dB of the elliptic half-band with coefficientCount
// all-pass coefficients (filter order 2 x coefficientCount + 1).
double HalfBandAttenuation(int coefficientCount, double transition);

// The smallest design (at most kMaxCount coefficients) whose stopband is at
// least attenuationDb down. transition is clamped to a usable (0, 0.5).
HalfBandCoefficients DesignHalfBand(double transition, double attenuationDb);

// Group delay of H at DC, in samples of the filter's rate.
double HalfBandGroupDelay(const HalfBandCoefficients& coefficients);

// Samples of one or two channels at once: double, or DoublePair with two
// channels in its lanes, each channel's arithmetic (and with it every output
// bit) the same whether it runs alone or beside another.
using simd::DoublePair;

template <typename Sample>
struct SampleLanes;

template <>
struct SampleLanes<double> {
    static constexpr int kCount = 1;
    static double Load(const double* const* channels, int n) { return channels[0][n]; }
    static void Store(double* const* channels, int n, double value) { channels[0][n] = value; }
    static double Get(double value, int /*lane*/) { return value; }
    static void Set(double& value, int /*lane*/, double x) { value = x; }
};

template <>
struct SampleLanes<DoublePair> {
    static constexpr int kCount = 2;
    static DoublePair Load(const double* const* channels, int n) { return DoublePair{channels[0][n], channels[1][n]}; }
    static void Store(double* const* channels, int n, DoublePair value)
    {
        channels[0][n] = value[0];
        channels[1][n] = value[1];
    }
    static double Get(DoublePair value, int lane) { return value[lane]; }
    static void Set(DoublePair& value, int lane, double x) { value[lane] = x; }
};

// The state of one half-band for one channel (Sample = double) or for two
// channels in lanes (Sample = DoublePair). Upsampling and downsampling each need
// their own instance. Both may run in place as the oversampler lays out its
// buffers (see Upsample and Downsample). Each lane reads and writes through its
// own channel pointer; two lanes may share one when both carry the same signal.
template <typename Sample>
class BasicHalfBandFilter {
public:
    using Lanes = SampleLanes<Sample>;
    static constexpr int kLanes = Lanes::kCount;

    void SetCoefficients(const HalfBandCoefficients& coefficients)
    {
        branch0 = Branch{};
        branch1 = Branch{};
        const int count = coefficients.count < 0                                 ? 0
                          : coefficients.count > HalfBandCoefficients::kMaxCount ? HalfBandCoefficients::kMaxCount
                                                                                 : coefficients.count;
        for (int i = 0; i < count; ++i) {
            Branch& branch = (i % 2 == 0) ? branch0 : branch1;
            branch.coefficients[branch.count++] = coefficients.values[i];
        }
    }

    void Clear()
    {
        for (int lane = 0; lane < kLanes; ++lane)
            ClearLane(lane);
    }

    // count input samples to 2 x count outputs: out[2n] = A0(in[n]) and
    // out[2n + 1] = A1(in[n]). in may be out + count (reads stay ahead of writes).
    void Upsample(const double* const* in, double* const* out, int count)
    {
        WithSectionCount([&](auto sections) {
            Stepper<sections> step(*this);
            for (int n = 0; n < count; ++n) {
                const Sample x = Lanes::Load(in, n); // read before out[2n + 1] may overwrite it
                Sample even;
                Sample odd;
                step.Up(x, even, odd);
                Lanes::Store(out, 2 * n, even);
                Lanes::Store(out, 2 * n + 1, odd);
            }
            step.SaveTo(*this);
        });
    }

    // 2 x count input samples to count outputs, taking the filtered signal at
    // odd positions: out[n] = (A0(in[2n + 1]) + A1(in[2n])) / 2. That phase is
    // one input sample earlier than the even one, which shortens the delay. in
    // may equal out.
    void Downsample(const double* const* in, double* const* out, int count)
    {
        WithSectionCount([&](auto sections) {
            Stepper<sections> step(*this);
            for (int n = 0; n < count; ++n)
                Lanes::Store(out, n, step.Down(Lanes::Load(in, 2 * n), Lanes::Load(in, 2 * n + 1)));
            step.SaveTo(*this);
        });
    }

    // One channel (Sample = double only).
    void Upsample(const double* in, double* out, int count) { Upsample(&in, &out, count); }
    void Downsample(const double* in, double* out, int count) { Downsample(&in, &out, count); }

    // Called once per block: flushes states that decayed towards subnormal
    // numbers (slow on most CPUs), and clears a lane whose state holds a NaN, an
    // infinity or an absurd magnitude, so that one bad sample spoils only the
    // rest of its block, never the blocks after it, and never the other lane.
    void Sanitise()
    {
        constexpr double kTiny = 1e-30; // about -600 dB: inaudible, far above subnormals
        for (int lane = 0; lane < kLanes; ++lane) {
            bool broken = false;
            for (Branch* branch : {&branch0, &branch1}) {
                for (Sample& s : branch->state) {
                    const double value = Lanes::Get(s, lane);
                    const double magnitude = value < 0.0 ? -value : value;
                    if (magnitude < kTiny)
                        Lanes::Set(s, lane, 0.0);
                    else if (!(magnitude <= filters::kAbsurdMagnitude)) // also true for NaN
                        broken = true;
                }
            }
            if (broken)
                ClearLane(lane);
        }
    }

    // Sets lane's state to fromLane's state in from (which may be this filter).
    void SetLane(int lane, const BasicHalfBandFilter& from, int fromLane)
    {
        for (int b = 0; b < 2; ++b) {
            Branch& to = b == 0 ? branch0 : branch1;
            const Branch& source = b == 0 ? from.branch0 : from.branch1;
            for (std::size_t i = 0; i < to.state.size(); ++i)
                Lanes::Set(to.state[i], lane, Lanes::Get(source.state[i], fromLane));
        }
    }

    // The number of all-pass sections, both branches together.
    int SectionCount() const { return branch0.count + branch1.count; }

private:
    static constexpr int kMaxBranch = HalfBandCoefficients::kMaxCount / 2;

    // One branch: first-order all-pass sections at the branch's (lower) rate.
    // state[i] is the previous input of section i, state[i + 1] its previous
    // output (the next section's previous input).
    struct Branch {
        std::array<double, kMaxBranch> coefficients{};
        std::array<Sample, kMaxBranch + 1> state{};
        int count = 0;
    };

    // A branch with its section count fixed at compile time, for the sample
    // loops: the compiler unrolls the sections and keeps the state in registers.
    // Same arithmetic, in the same order, as one section after another.
    template <int N>
    struct FixedBranch {
        std::array<double, N> coefficients{};
        std::array<Sample, N + 1> state{};

        explicit FixedBranch(const Branch& branch)
        {
            for (int i = 0; i < N; ++i)
                coefficients[i] = branch.coefficients[i];
            for (int i = 0; i <= N; ++i)
                state[i] = branch.state[i];
        }

        void SaveTo(Branch& branch) const
        {
            for (int i = 0; i <= N; ++i)
                branch.state[i] = state[i];
        }

        Sample Process(Sample x)
        {
            for (int i = 0; i < N; ++i) {
                const Sample y = coefficients[i] * (x - state[i + 1]) + state[i];
                state[i] = x;
                x = y;
            }
            state[N] = x;
            return x;
        }
    };

public:
    // The filter's state taken into a loop over samples with the section
    // count fixed at compile time (it must equal SectionCount()): one sample
    // of Upsample or of Downsample per call, in the same order as they run
    // it. SaveTo writes the state back. Lets a cascade of filters run sample
    // by sample, so that the stages' recursions overlap.
    template <int Sections>
    class Stepper {
    public:
        explicit Stepper(const BasicHalfBandFilter& filter) : b0(filter.branch0), b1(filter.branch1) {}

        void Up(Sample x, Sample& even, Sample& odd)
        {
            even = b0.Process(x);
            odd = b1.Process(x);
        }

        Sample Down(Sample even, Sample odd) { return 0.5 * (b0.Process(odd) + b1.Process(even)); }

        void SaveTo(BasicHalfBandFilter& filter) const
        {
            b0.SaveTo(filter.branch0);
            b1.SaveTo(filter.branch1);
        }

    private:
        FixedBranch<(Sections + 1) / 2> b0;
        FixedBranch<Sections / 2> b1;
    };

private:
    // Calls f with the total section count (branch0 holds the extra one of an
    // odd count) as a compile-time constant.
    template <int Sections = 0, typename F>
    void WithSectionCount(F&& f)
    {
        if constexpr (Sections <= HalfBandCoefficients::kMaxCount) {
            if (branch0.count + branch1.count == Sections)
                f(std::integral_constant<int, Sections>{});
            else
                WithSectionCount<Sections + 1>(f);
        }
    }

    void ClearLane(int lane)
    {
        for (Branch* branch : {&branch0, &branch1})
            for (Sample& s : branch->state)
                Lanes::Set(s, lane, 0.0);
    }

    Branch branch0;
    Branch branch1;
};

using HalfBandFilter = BasicHalfBandFilter<double>;
using HalfBandPairFilter = BasicHalfBandFilter<DoublePair>;

} // namespace tavrel::framework
