#pragma once

#include <array>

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

// One channel's state of one half-band. Upsampling and downsampling each need
// their own instance. Both may run in place as the oversampler lays out its
// buffers (see Upsample and Downsample).
class HalfBandFilter {
public:
    void SetCoefficients(const HalfBandCoefficients& coefficients);
    void Clear();

    // count input samples to 2 x count outputs: out[2n] = A0(in[n]) and
    // out[2n + 1] = A1(in[n]). in may be out + count (reads stay ahead of writes).
    void Upsample(const double* in, double* out, int count);

    // 2 x count input samples to count outputs, taking the filtered signal at
    // odd positions: out[n] = (A0(in[2n + 1]) + A1(in[2n])) / 2. That phase is
    // one input sample earlier than the even one, which shortens the delay. in
    // may equal out.
    void Downsample(const double* in, double* out, int count);

    // Called once per block: flushes states that decayed towards subnormal
    // numbers (slow on most CPUs) and clears the filter when a NaN or infinity
    // got in, so one bad sample cannot silence the stage for good.
    void Sanitise();

private:
    static constexpr int kMaxBranch = HalfBandCoefficients::kMaxCount / 2;

    // One branch: first-order all-pass sections at the branch's (lower) rate.
    // state[i] is the previous input of section i, state[i + 1] its previous
    // output (the next section's previous input).
    struct Branch {
        std::array<double, kMaxBranch> coefficients{};
        std::array<double, kMaxBranch + 1> state{};
        int count = 0;

        double Process(double x)
        {
            for (int i = 0; i < count; ++i) {
                const double y = coefficients[i] * (x - state[i + 1]) + state[i];
                state[i] = x;
                x = y;
            }
            state[count] = x;
            return x;
        }
    };

    Branch branch0;
    Branch branch1;
};

} // namespace tavrel::framework
