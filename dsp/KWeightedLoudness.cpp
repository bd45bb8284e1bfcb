// The arithmetic of this file repeats libebur128 1.2.6 (ebur128.c, MIT
// licence, Copyright (c) 2011 Jan Kokemüller) step for step, so that its
// readings are libebur128's to the bit: the K-weighting filter's design and
// recursion, the gating block sums and the integrated loudness and loudness
// range that follow from them. It is built without fused multiply-add.

#include "dsp/KWeightedLoudness.h"

#include "platform/simd/DoublePair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#if defined(__SSE2_MATH__) || defined(_M_X64)
#include <xmmintrin.h>
#define TAVREL_KWEIGHTING_FTZ 1
#else
#include <cfloat>
#define TAVREL_KWEIGHTING_FTZ 0
#endif

namespace {

using tavrel::simd::DoublePair;
using tavrel::simd::LoadPair;
using tavrel::simd::StorePair;

// The powers libebur128's compiler works out while compiling it (correctly
// rounded), worked out the same way here: at compile time.
#if defined(__GNUC__) && !defined(__clang__)
#define TAVREL_COMPILE_TIME_POW __builtin_pow
#define TAVREL_COMPILE_TIME constexpr
#else
#define TAVREL_COMPILE_TIME_POW std::pow
#define TAVREL_COMPILE_TIME const
#endif
TAVREL_COMPILE_TIME double kRelativeGateFactor = TAVREL_COMPILE_TIME_POW(10.0, -10.0 / 10.0);
TAVREL_COMPILE_TIME double kMinusTwentyDecibels = TAVREL_COMPILE_TIME_POW(10.0, -20.0 / 10.0);
TAVREL_COMPILE_TIME double kAbsoluteGate = TAVREL_COMPILE_TIME_POW(10.0, (-70.0 + 0.691) / 10.0);
// The high shelf's gains.
TAVREL_COMPILE_TIME double kVh = TAVREL_COMPILE_TIME_POW(10.0, 3.999843853973347 / 20.0);
TAVREL_COMPILE_TIME double kVb = TAVREL_COMPILE_TIME_POW(kVh, 0.4996667741545416);
constexpr double kPi = 3.14159265358979323846;
// The integrated loudness keeps ten gating blocks a second: room for ten
// minutes is made up front, longer programmes grow the list as they go.
constexpr std::size_t kBlocksReserved = 6000;

// libebur128's gates and histogram: bins of 0.1 LU from -70 LUFS, each
// standing for the energy at its middle; the bins' powers it computes when
// it runs.
struct Gates {
    std::array<double, 1000> histogramEnergies{};
    std::array<double, 1001> boundaries{};

    Gates()
    {
        boundaries[0] = kAbsoluteGate;
        for (int i = 0; i < 1000; ++i)
            histogramEnergies[i] = std::pow(10.0, (static_cast<double>(i) / 10.0 - 69.95 + 0.691) / 10.0);
        for (int i = 1; i < 1001; ++i)
            boundaries[i] = std::pow(10.0, (static_cast<double>(i) / 10.0 - 70.0 + 0.691) / 10.0);
    }

    std::size_t HistogramIndex(double energy) const
    {
        std::size_t low = 0;
        std::size_t high = 1000;
        do {
            const std::size_t mid = (low + high) / 2;
            if (energy >= boundaries[mid])
                low = mid;
            else
                high = mid;
        } while (high - low != 1);
        return low;
    }
};

const Gates& TheGates()
{
    static const Gates gates;
    return gates;
}

double EnergyToLoudness(double energy) { return 10 * (std::log(energy) / std::log(10.0)) - 0.691; }

// libebur128 flushes results that would be subnormal to zero while it
// filters (and only then), where the target does arithmetic in SSE.
class FlushToZeroWhileFiltering {
public:
#if TAVREL_KWEIGHTING_FTZ
    FlushToZeroWhileFiltering() : saved(_mm_getcsr()) { _mm_setcsr(saved | _MM_FLUSH_ZERO_ON); }
    ~FlushToZeroWhileFiltering() { _mm_setcsr(saved); }

private:
    unsigned int saved;
#endif
};

} // namespace

bool KWeightedLoudness::Prepare(int count, int rate, const Role* channelRoles, Measures wanted)
{
    Release();
    if (count < 1 || count > 64 || rate < 18 || channelRoles == nullptr || !(wanted.integrated || wanted.range))
        return false;
    const auto ch = static_cast<std::size_t>(count);
    const auto samplerate = static_cast<std::size_t>(rate);
    const std::size_t in100ms = (samplerate + 5) / 10;
    // A ring as long as the state's window, rounded up to whole 100 ms.
    auto ringFrames = [&](std::size_t windowMs) {
        std::size_t frames = samplerate * windowMs / 1000;
        if (frames % in100ms != 0)
            frames = (frames + in100ms) - (frames % in100ms);
        return frames;
    };
    try {
        roles.assign(channelRoles, channelRoles + ch);
        filterState.assign(4 * ch, 0.0);
        channelSums.assign(ch, 0.0);
        if (wanted.integrated) {
            integratedRing.frames = ringFrames(400);
            integratedRing.values.assign(integratedRing.frames * ch, 0.0);
            integratedRing.sumsLap = integratedRing.frames == 4 * in100ms;
            integratedRing.lapSums.assign(ch, 0.0);
        }
        if (wanted.range) {
            rangeRing.frames = ringFrames(3000);
            rangeRing.values.assign(rangeRing.frames * ch, 0.0);
            rangeRing.sumsLap = rangeRing.frames == 30 * in100ms;
            rangeRing.lapSums.assign(ch, 0.0);
        }
        if (wanted.integrated)
            blocks.reserve(kBlocksReserved);
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    // The first gating block comes after 400 ms; a ring shorter than that
    // (libebur128 below 18 Hz) would overflow.
    if ((wanted.integrated && integratedRing.frames < 4 * in100ms) ||
        (wanted.range && rangeRing.frames < 4 * in100ms)) {
        Release();
        return false;
    }
    TheGates();

    // The K-weighting filter: a high shelf and a high pass, one biquad each,
    // merged into one filter of fourth order.
    double f0 = 1681.974450955533;
    double Q = 0.7071752369554196;
    double K = std::tan(kPi * f0 / static_cast<double>(samplerate));
    const double Vh = kVh;
    const double Vb = kVb;
    double pb[3] = {0.0, 0.0, 0.0};
    double pa[3] = {1.0, 0.0, 0.0};
    const double rb[3] = {1.0, -2.0, 1.0};
    double ra[3] = {1.0, 0.0, 0.0};
    const double a0 = 1.0 + K / Q + K * K;
    pb[0] = (Vh + Vb * K / Q + K * K) / a0;
    pb[1] = 2.0 * (K * K - Vh) / a0;
    pb[2] = (Vh - Vb * K / Q + K * K) / a0;
    pa[1] = 2.0 * (K * K - 1.0) / a0;
    pa[2] = (1.0 - K / Q + K * K) / a0;
    f0 = 38.13547087602444;
    Q = 0.5003270373238773;
    K = std::tan(kPi * f0 / static_cast<double>(samplerate));
    ra[1] = 2.0 * (K * K - 1.0) / (1.0 + K / Q + K * K);
    ra[2] = (1.0 - K / Q + K * K) / (1.0 + K / Q + K * K);
    b[0] = pb[0] * rb[0];
    b[1] = pb[0] * rb[1] + pb[1] * rb[0];
    b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    b[3] = pb[1] * rb[2] + pb[2] * rb[1];
    b[4] = pb[2] * rb[2];
    a[0] = pa[0] * ra[0];
    a[1] = pa[0] * ra[1] + pa[1] * ra[0];
    a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    a[3] = pa[1] * ra[2] + pa[2] * ra[1];
    a[4] = pa[2] * ra[2];

    channels = count;
    measures = wanted;
    samplesIn100ms = in100ms;
    neededFrames = 4 * in100ms;
    shortTermFrameCounter = 0;
    return true;
}

void KWeightedLoudness::Release() noexcept
{
    channels = 0;
    measures = {};
    integratedRing = {};
    rangeRing = {};
    blocks = {};
    blockEnergySum = 0.0;
    shortTermHistogram.fill(0);
}

void KWeightedLoudness::Feed(const double* frames, std::size_t count) noexcept
{
    if (channels == 0 || frames == nullptr)
        return;
    const auto ch = static_cast<std::size_t>(channels);
    while (count > 0) {
        const std::size_t run = std::min(count, neededFrames);
        Filter(frames, run);
        frames += run * ch;
        count -= run;
        for (Ring* ring : {&integratedRing, &rangeRing})
            if (!ring->values.empty())
                ring->index += run * ch;
        shortTermFrameCounter += run;
        neededFrames -= run;
        if (neededFrames == 0)
            AtBoundary();
    }
}

// Every 100 ms once the first 400 ms are in: a gating block for the
// integrated loudness, and every second from 3 s on a short-term block.
void KWeightedLoudness::AtBoundary() noexcept
{
    const Gates& gates = TheGates();
    if (measures.integrated) {
        const double energy = BlockEnergy(integratedRing, samplesIn100ms * 4);
        if (energy >= gates.boundaries[0]) {
            // libebur128 keeps every block; a block it cannot keep for want
            // of memory is left out of the reading.
            try {
                blocks.push_back(energy);
                blockEnergySum += energy;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    if (measures.range && shortTermFrameCounter == samplesIn100ms * 30) {
        // Below about 150 Hz libebur128's 3 s ring can be shorter than 30
        // pieces of 100 ms; it then refuses the short-term block.
        const std::size_t blockFrames = samplesIn100ms * 30;
        const double energy = blockFrames <= rangeRing.frames ? BlockEnergy(rangeRing, blockFrames) : -1.0;
        if (energy >= gates.boundaries[0])
            ++shortTermHistogram[gates.HistogramIndex(energy)];
        shortTermFrameCounter = samplesIn100ms * 20;
    }
    neededFrames = samplesIn100ms;
    const auto ch = static_cast<std::size_t>(channels);
    for (Ring* ring : {&integratedRing, &rangeRing}) {
        if (ring->index == ring->frames * ch) {
            ring->index = 0;
            std::fill(ring->lapSums.begin(), ring->lapSums.end(), 0.0);
        }
    }
}

// The recursion and the output sum in libebur128's order, two channels side
// by side; each lane takes the steps a single channel takes. Where a ring
// sums its lap as it goes, the squares of the new frames are added to its
// lap sums here too, in frame order as a later pass over the ring would add
// them: the filter's recursion leaves the arithmetic units idle enough that
// they come at no cost.
void KWeightedLoudness::Filter(const double* in, std::size_t count) noexcept
{
    const auto ch = static_cast<std::size_t>(channels);
    double* toIntegrated = measures.integrated ? integratedRing.values.data() + integratedRing.index : nullptr;
    double* toRange = measures.range ? rangeRing.values.data() + rangeRing.index : nullptr;
    double* integratedLap = toIntegrated != nullptr && integratedRing.sumsLap ? integratedRing.lapSums.data() : nullptr;
    double* rangeLap = toRange != nullptr && rangeRing.sumsLap ? rangeRing.lapSums.data() : nullptr;
    const FlushToZeroWhileFiltering ftz;
    std::size_t c = 0;
    for (; c + 2 <= ch; c += 2) {
        if (roles[c] == Role::Unused && roles[c + 1] == Role::Unused)
            continue;
        const DoublePair a1 = {a[1], a[1]}, a2 = {a[2], a[2]}, a3 = {a[3], a[3]}, a4 = {a[4], a[4]};
        const DoublePair b0 = {b[0], b[0]}, b1 = {b[1], b[1]}, b2 = {b[2], b[2]}, b3 = {b[3], b[3]}, b4 = {b[4], b[4]};
        double* state = filterState.data() + 4 * c; // v1..v4 of channel c, then of c + 1
        DoublePair v1 = {state[0], state[4]}, v2 = {state[1], state[5]}, v3 = {state[2], state[6]},
                   v4 = {state[3], state[7]};
        // A ring without lap sums still gets them added here, and dropped.
        DoublePair integratedSum = integratedLap != nullptr ? LoadPair(integratedLap + c) : DoublePair{0.0, 0.0};
        DoublePair rangeSum = rangeLap != nullptr ? LoadPair(rangeLap + c) : DoublePair{0.0, 0.0};
        for (std::size_t i = 0; i < count; ++i) {
            const DoublePair x = LoadPair(in + i * ch + c);
            const DoublePair v0 = x - a1 * v1 - a2 * v2 - a3 * v3 - a4 * v4;
            const DoublePair y = b0 * v0 + b1 * v1 + b2 * v2 + b3 * v3 + b4 * v4;
            if (toIntegrated != nullptr)
                StorePair(toIntegrated + i * ch + c, y);
            if (toRange != nullptr)
                StorePair(toRange + i * ch + c, y);
            const DoublePair square = y * y;
            integratedSum += square;
            rangeSum += square;
            v4 = v3;
            v3 = v2;
            v2 = v1;
            v1 = v0;
        }
        state[0] = v1[0], state[1] = v2[0], state[2] = v3[0], state[3] = v4[0];
        state[4] = v1[1], state[5] = v2[1], state[6] = v3[1], state[7] = v4[1];
        if (integratedLap != nullptr)
            StorePair(integratedLap + c, integratedSum);
        if (rangeLap != nullptr)
            StorePair(rangeLap + c, rangeSum);
    }
    for (; c < ch; ++c) {
        if (roles[c] == Role::Unused)
            continue;
        double* v = filterState.data() + 4 * c;
        double integratedSum = integratedLap != nullptr ? integratedLap[c] : 0.0;
        double rangeSum = rangeLap != nullptr ? rangeLap[c] : 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double v0 = in[i * ch + c] - a[1] * v[0] - a[2] * v[1] - a[3] * v[2] - a[4] * v[3];
            const double y = b[0] * v0 + b[1] * v[0] + b[2] * v[1] + b[3] * v[2] + b[4] * v[3];
            if (toIntegrated != nullptr)
                toIntegrated[i * ch + c] = y;
            if (toRange != nullptr)
                toRange[i * ch + c] = y;
            integratedSum += y * y;
            rangeSum += y * y;
            v[3] = v[2];
            v[2] = v[1];
            v[1] = v[0];
            v[0] = v0;
        }
        if (integratedLap != nullptr)
            integratedLap[c] = integratedSum;
        if (rangeLap != nullptr)
            rangeLap[c] = rangeSum;
    }
#if !TAVREL_KWEIGHTING_FTZ
    // Without SSE libebur128 flushes the filter's state by hand instead.
    for (double& v : filterState)
        v = std::fabs(v) < DBL_MIN ? 0.0 : v;
#endif
}

// Adds the squares of ring frames [from, to), in order, to each channel's sum.
void KWeightedLoudness::AddSquares(const Ring& ring, std::size_t from, std::size_t to, double* sums) const noexcept
{
    const auto ch = static_cast<std::size_t>(channels);
    const double* frames = ring.values.data() + from * ch;
    const std::size_t count = to - from;
    std::size_t c = 0;
    for (; c + 2 <= ch; c += 2) {
        DoublePair sum = LoadPair(sums + c);
        for (std::size_t i = 0; i < count; ++i) {
            const DoublePair y = LoadPair(frames + i * ch + c);
            sum += y * y;
        }
        StorePair(sums + c, sum);
    }
    for (; c < ch; ++c) {
        double sum = sums[c];
        for (std::size_t i = 0; i < count; ++i)
            sum += frames[i * ch + c] * frames[i * ch + c];
        sums[c] = sum;
    }
}

// libebur128 sums a block that wraps around its ring's end from the ring's
// start first; every index below is computed as it computes it.
double KWeightedLoudness::BlockEnergy(const Ring& ring, std::size_t blockFrames) noexcept
{
    const auto ch = static_cast<std::size_t>(channels);
    const std::size_t at = ring.index / ch;
    double* sums = channelSums.data();
    if (ring.sumsLap && blockFrames == ring.frames) {
        // This lap's part is summed already; the last lap's follows it.
        std::copy(ring.lapSums.begin(), ring.lapSums.end(), sums);
        AddSquares(ring, at, ring.frames, sums);
    } else if (ring.index < blockFrames * ch) {
        std::fill(channelSums.begin(), channelSums.end(), 0.0);
        AddSquares(ring, 0, at, sums);
        AddSquares(ring, ring.frames - (blockFrames - at), ring.frames, sums);
    } else {
        std::fill(channelSums.begin(), channelSums.end(), 0.0);
        AddSquares(ring, at - blockFrames, at, sums);
    }
    double sum = 0.0;
    for (std::size_t c = 0; c < ch; ++c) {
        if (roles[c] == Role::Unused)
            continue;
        double channelSum = channelSums[c];
        if (roles[c] == Role::Surround)
            channelSum *= 1.41;
        sum += channelSum;
    }
    return sum / static_cast<double>(blockFrames);
}

double KWeightedLoudness::IntegratedLoudness() const
{
    if (!measures.integrated || blocks.empty())
        return -std::numeric_limits<double>::infinity();
    const double threshold = blockEnergySum / static_cast<double>(blocks.size()) * kRelativeGateFactor;
    double gated = 0.0;
    std::size_t above = 0;
    for (const double z : blocks)
        if (z >= threshold) {
            ++above;
            gated += z;
        }
    if (above == 0)
        return -std::numeric_limits<double>::infinity();
    return EnergyToLoudness(gated / static_cast<double>(above));
}

double KWeightedLoudness::LoudnessRange() const
{
    if (!measures.range)
        return 0.0;
    const Gates& gates = TheGates();
    std::uint64_t size = 0;
    double power = 0.0;
    for (std::size_t j = 0; j < 1000; ++j) {
        size += shortTermHistogram[j];
        power += static_cast<double>(shortTermHistogram[j]) * gates.histogramEnergies[j];
    }
    if (size == 0)
        return 0.0;
    power /= static_cast<double>(size);
    const double integrated = kMinusTwentyDecibels * power;
    std::size_t index = 0;
    if (integrated >= gates.boundaries[0]) {
        index = gates.HistogramIndex(integrated);
        if (integrated > gates.histogramEnergies[index])
            ++index;
    }
    size = 0;
    for (std::size_t j = index; j < 1000; ++j)
        size += shortTermHistogram[j];
    if (size == 0)
        return 0.0;
    const auto low = static_cast<std::uint64_t>(static_cast<double>(size - 1) * 0.1 + 0.5);
    const auto high = static_cast<std::uint64_t>(static_cast<double>(size - 1) * 0.95 + 0.5);
    size = 0;
    std::size_t j = index;
    while (size <= low)
        size += shortTermHistogram[j++];
    const double lowEnergy = gates.histogramEnergies[j - 1];
    while (size <= high)
        size += shortTermHistogram[j++];
    const double highEnergy = gates.histogramEnergies[j - 1];
    return EnergyToLoudness(highEnergy) - EnergyToLoudness(lowEnergy);
}
