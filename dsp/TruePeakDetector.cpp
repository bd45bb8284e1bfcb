#include "dsp/TruePeakDetector.h"

#include "platform/simd/AvxDispatch.h"
#include "platform/simd/DoublePair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#ifdef __SSE2__
#include <immintrin.h>
#endif

// Where the processor has AVX the detector runs two frames side by side in
// four lanes: the same operations on each lane, so the same readings, in
// half the instructions; where it runs AVX-512 at full speed, four frames in
// eight lanes. Built with GCC, whose inlining lets one set of lane helpers
// serve two, four and eight lanes inside a function compiled for AVX or
// AVX-512 (Clang refuses to pass wide lanes through helpers compiled without
// them); other builds run two lanes.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define TAVREL_TRUE_PEAK_FOUR_LANES 1
// Four- and eight-lane values pass only between functions inlined into one
// another, so the calling convention GCC warns about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define TAVREL_TRUE_PEAK_FOUR_LANES 0
#endif
#if TAVREL_TRUE_PEAK_FOUR_LANES && defined(__x86_64__)
#define TAVREL_TRUE_PEAK_EIGHT_LANES 1
#else
#define TAVREL_TRUE_PEAK_EIGHT_LANES 0
#endif

namespace {

using Pair = tavrel::simd::DoublePair;
using FloatPair = float __attribute__((vector_size(8)));
using Quad = tavrel::simd::DoubleLanes<4>;
using Oct = tavrel::simd::DoubleLanes<8>;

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

#if TAVREL_TRUE_PEAK_EIGHT_LANES
// The eight-lane loop's target: AVX-512 F for the 512-bit vectors, DQ and VL
// for what GCC may pick to move and compare them (no fused multiply-add is
// contracted into: the file is built without contraction).
#define TAVREL_TRUE_PEAK_AVX512 "avx512f,avx512dq,avx512vl,avx2,fma"

[[gnu::target(TAVREL_TRUE_PEAK_AVX512)]] inline Oct ToFloatPrecision(const Oct& x) noexcept
{
    // Zero-masked with every lane kept: the plain conversions, without the
    // undefined pass-through operand the unmasked forms give GCC to warn about.
    constexpr __mmask8 kEvery = 0xff;
    return reinterpret_cast<Oct>(
        _mm512_maskz_cvtps_pd(kEvery, _mm512_maskz_cvtpd_ps(kEvery, reinterpret_cast<__m512d>(x))));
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
typedef double UnalignedOct __attribute__((vector_size(64), aligned(8)));
static_assert(alignof(UnalignedPair) == alignof(double) && alignof(UnalignedQuad) == alignof(double) &&
              alignof(UnalignedOct) == alignof(double));

template <class V>
[[gnu::always_inline]] inline V Load(const double* x) noexcept
{
    if constexpr (sizeof(V) == sizeof(Pair))
        return *reinterpret_cast<const UnalignedPair*>(x);
    else if constexpr (sizeof(V) == sizeof(Quad))
        return *reinterpret_cast<const UnalignedQuad*>(x);
    else
        return *reinterpret_cast<const UnalignedOct*>(x);
}

[[gnu::always_inline]] inline void Store(double* x, Pair v) noexcept { *reinterpret_cast<UnalignedPair*>(x) = v; }
#if TAVREL_TRUE_PEAK_FOUR_LANES
[[gnu::always_inline]] inline void Store(double* x, const Quad& v) noexcept
{
    *reinterpret_cast<UnalignedQuad*>(x) = v;
}
#endif
#if TAVREL_TRUE_PEAK_EIGHT_LANES
[[gnu::always_inline]] inline void Store(double* x, const Oct& v) noexcept { *reinterpret_cast<UnalignedOct*>(x) = v; }
#endif

// A coefficient in lanes V from its table: two lanes as they stand, four or
// eight from the wide table's eight.
template <class V>
[[gnu::always_inline]] inline V Lanes(const Pair& c) noexcept
{
    return c;
}
template <class V>
[[gnu::always_inline]] inline V Lanes(const std::array<double, 8>& c) noexcept
{
    return Load<V>(c.data());
}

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

// The history lanes of each tap, for two or four lanes: tap 0 (the newest
// samples) as they were stored, the others from the line.
template <class V>
struct LineTaps {
    const Pair* newest;
    V h0;
    [[gnu::always_inline]] V At(int t) const noexcept { return t == 0 ? h0 : LoadHistory<V>(newest, t); }
};

#if TAVREL_TRUE_PEAK_EIGHT_LANES
// The same for eight lanes, four frames stored at a time: a tap reaching
// back a multiple of four frames lines up with one store (block); any other
// spans two, and is put together from those two blocks (each loaded whole,
// so that it takes its value from one store) by a lane shift (valignq,
// faster here than a two-source permute). Frames n to n + 3 in block 0
// (tap 0), n - 4 to n - 1 in block 1, ...
template <int Factor>
struct BlockTaps {
    static constexpr int kBlocks = (49 - 1) / Factor / 4 + 1;
    Oct block[kBlocks];

    // The taps of frames n to n + 3 from the line, newest: frame n's place.
    [[gnu::always_inline]] void Read(const Pair* newest, const Oct& h0) noexcept
    {
        block[0] = h0;
        for (int q = 1; q < kBlocks; ++q)
            block[q] = Load<Oct>(reinterpret_cast<const double*>(newest - 4 * q));
    }
    // Those of the next four frames, whose samples are h0: these blocks,
    // one further back.
    [[gnu::always_inline]] void Follow(const BlockTaps& before, const Oct& h0) noexcept
    {
        block[0] = h0;
        for (int q = 1; q < kBlocks; ++q)
            block[q] = before.block[q - 1];
    }

    // Tap 4q + r: the last r frames of block q + 1, then the first 4 - r of block q.
    [[gnu::target(TAVREL_TRUE_PEAK_AVX512)]] Oct At(int t) const noexcept
    {
        const __m512i newer = reinterpret_cast<__m512i>(block[t / 4]);
        const __m512i older = reinterpret_cast<__m512i>(block[(t + 3) / 4]);
        constexpr __mmask8 kEvery = 0xff;
        switch (t % 4) {
        case 1: return reinterpret_cast<Oct>(_mm512_maskz_alignr_epi64(kEvery, newer, older, 6));
        case 2: return reinterpret_cast<Oct>(_mm512_maskz_alignr_epi64(kEvery, newer, older, 4));
        case 3: return reinterpret_cast<Oct>(_mm512_maskz_alignr_epi64(kEvery, newer, older, 2));
        default: return block[t / 4];
        }
    }
};
#endif

// |x| in each lane (two, four or eight).
template <class V>
[[gnu::always_inline]] inline V Abs(const V& x) noexcept
{
    return tavrel::simd::LanesMagnitude<sizeof(V) / sizeof(double)>(x);
}

// libebur128's "if (value > peak) peak = value": a NaN never becomes the peak.
template <class V>
[[gnu::always_inline]] inline V KeepLarger(const V& value, const V& peak) noexcept
{
    return value > peak ? value : peak;
}

// The widest lanes that pay on this processor, as far as this file builds
// them: eight on x86-64 (wherever WidestDoubleLanes gives more than two, the
// four-lane loop is built too).
int WidestLanes() noexcept
{
    const int widest = tavrel::simd::WidestDoubleLanes();
    return TAVREL_TRUE_PEAK_EIGHT_LANES ? widest : std::min(widest, 4);
}

// The same for the bound's float estimate, which fuses its multiply-adds.
bool BoundRuns() noexcept
{
#if TAVREL_TRUE_PEAK_FOUR_LANES
    return tavrel::simd::ProcessorHasAvx2AndFma();
#else
    return false;
#endif
}

#if TAVREL_TRUE_PEAK_FOUR_LANES
using BoundCoefficients = std::array<std::array<float, 8>, 25>;

[[gnu::target("avx2,fma")]] inline __m256 Magnitude(__m256 x) noexcept
{
    return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

// A frame's two floats in every pair of lanes.
[[gnu::target("avx2,fma")]] inline __m256 BroadcastPair(const float* pair) noexcept
{
    double both;
    std::memcpy(&both, pair, sizeof both);
    return _mm256_castpd_ps(_mm256_set1_pd(both));
}

// The largest magnitude among the float estimates of the interpolated
// values of `frames` frames. pairs: each frame's two samples as floats,
// first the `kept` frames of history, oldest first, then the frames, then
// zeros (three frames here: the 2x loop takes four frames at a time).
// At 4x one frame's three branches and two channels share the lanes, two
// frames at a time so that their chains of multiply-adds overlap; at 2x
// four frames' one branch and two channels.
template <int Factor>
[[gnu::target("avx2,fma")]] float LargestEstimate(const float* pairs, int kept, int frames,
                                                 const BoundCoefficients& coeff) noexcept
{
    constexpr int kSideTaps = (49 - 1) / Factor;
    __m256 largest = _mm256_setzero_ps();
    if constexpr (Factor == 4) {
        for (int n = 0; n < frames; n += 2) {
            const float* newest = pairs + 2 * (kept + n);
            __m256 a = _mm256_setzero_ps();
            __m256 b = _mm256_setzero_ps();
            for (int t = 0; t < kSideTaps; ++t) {
                const __m256 c = _mm256_loadu_ps(coeff[static_cast<std::size_t>(t)].data());
                a = _mm256_fmadd_ps(c, BroadcastPair(newest - 2 * t), a);
                b = _mm256_fmadd_ps(c, BroadcastPair(newest + 2 - 2 * t), b);
            }
            largest = _mm256_max_ps(largest, _mm256_max_ps(Magnitude(a), Magnitude(b)));
        }
    } else {
        for (int n = 0; n < frames; n += 4) {
            const float* newest = pairs + 2 * (kept + n);
            __m256 a = _mm256_setzero_ps();
            for (int t = 0; t < kSideTaps; ++t)
                a = _mm256_fmadd_ps(_mm256_set1_ps(coeff[static_cast<std::size_t>(t)][0]),
                                    _mm256_loadu_ps(newest - 2 * t), a);
            largest = _mm256_max_ps(largest, Magnitude(a));
        }
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, largest);
    return *std::max_element(lanes, lanes + 8);
}

#if TAVREL_TRUE_PEAK_EIGHT_LANES
// The same in sixteen lanes, where the processor runs AVX-512 at full speed:
// eight frames' two channels, one accumulator per branch, each lane the same
// chain of multiply-adds as above, so the same estimates; two such groups
// side by side, so that their chains overlap. Lanes past the last frame are
// left out; pairs needs at least fifteen frames of zeros after the frames.
template <int Factor>
[[gnu::target(TAVREL_TRUE_PEAK_AVX512)]] float LargestEstimateWide(const float* pairs, int kept, int frames,
                                                                  const BoundCoefficients& coeff) noexcept
{
    constexpr int kSideTaps = (49 - 1) / Factor;
    constexpr int kSides = Factor - 1;
    constexpr int kGroups = 2;
    __m512 largest = _mm512_setzero_ps();
    for (int n = 0; n < frames; n += 8 * kGroups) {
        const float* newest = pairs + 2 * (kept + n);
        __m512 side[kGroups][kSides];
        for (int g = 0; g < kGroups; ++g)
            for (int f = 0; f < kSides; ++f)
                side[g][f] = _mm512_setzero_ps();
        for (int t = 0; t < kSideTaps; ++t)
            for (int g = 0; g < kGroups; ++g) {
                const __m512 x = _mm512_loadu_ps(newest + 16 * g - 2 * t);
                // Branch f + 1's coefficient sits in lane 2f of the estimate's table.
                for (int f = 0; f < kSides; ++f)
                    side[g][f] = _mm512_fmadd_ps(
                        _mm512_set1_ps(coeff[static_cast<std::size_t>(t)][static_cast<std::size_t>(2 * f)]), x,
                        side[g][f]);
            }
        for (int g = 0; g < kGroups; ++g) {
            const int valid = std::clamp(frames - n - 8 * g, 0, 8);
            const __mmask16 framesLanes = static_cast<__mmask16>((1u << (2 * valid)) - 1);
            for (int f = 0; f < kSides; ++f)
                largest = _mm512_mask_max_ps(largest, framesLanes, largest, _mm512_abs_ps(side[g][f]));
        }
    }
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, largest);
    return *std::max_element(lanes, lanes + 16);
}
#endif

[[gnu::target("avx2,fma")]] inline float LargestOf(__m128 x) noexcept
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, x);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// Four values rounded to float and stored, their float magnitudes returned;
// any beyond the bound's limit (NaN included) marks outOfRange.
[[gnu::target("avx2,fma")]] inline __m128 TakeFour(__m256d& outOfRange, __m256d x, float* to) noexcept
{
    const __m256d magnitude = _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX)));
    const __m256d limit = _mm256_set1_pd(TruePeakDetector::kBoundLimit);
    outOfRange = _mm256_or_pd(outOfRange, _mm256_cmp_pd(magnitude, limit, _CMP_NLE_UQ));
    const __m128 f = _mm256_cvtpd_ps(x);
    _mm_storeu_ps(to, f);
    return _mm_and_ps(f, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
}

struct BoundInputs {
    const Pair* window; // the history's newest taps - 1 frames, oldest first
    const double* interleaved;
    int frames;
    bool stereo; // else mono
};

// TruePeakDetector::ReadingsBound at 4x or 2x. The estimate's error: the
// float estimate of an interpolated value, a chain of fused multiply-adds
// from float coefficients, lies within (taps + 1) roundings of the sum of
// coefficient times sample magnitudes from the exact sum; libebur128's value,
// summed in double and rounded to float, within one more (and a double
// chain's trace). Twice (taps + 4) such roundings of the largest such sum
// cover all of it with room to spare; the absolute term covers values
// flushed to zero.
template <int Factor, bool Wide>
[[gnu::target("avx2,fma")]] double PieceBound(const BoundInputs& in, const BoundCoefficients& coeff,
                                              double sideMagnitudeSum) noexcept
{
    constexpr int kKept = (49 + Factor - 1) / Factor - 1; // 12 or 24 frames of history
    constexpr int kSideTaps = (49 - 1) / Factor;
    constexpr int kCentreBack = (49 - 1) / 2 / Factor;
    alignas(32) float pairs[2 * (kKept + TruePeakDetector::kBoundFrames) + 32];
    const __m256d signless = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    // Any value past the limit (NaN included) ends the bound. The largest
    // magnitudes: of the samples (their own peaks), of the history, and of
    // the frames as floats.
    __m256d outOfRange = _mm256_setzero_pd();
    __m256d samplePeak = _mm256_setzero_pd();
    __m128 historyPeak = _mm_setzero_ps();
    __m128 framePeak = _mm_setzero_ps();
    const double* window = reinterpret_cast<const double*>(in.window);
    for (int i = 0; i < 2 * kKept; i += 4)
        historyPeak = _mm_max_ps(historyPeak, TakeFour(outOfRange, _mm256_loadu_pd(window + i), pairs + i));
    float* out = pairs + 2 * kKept;
    const double* x = in.interleaved;
    const int frames = in.frames;
    if (in.stereo) {
        int n = 0;
        for (; n + 2 <= frames; n += 2) {
            const __m256d v = _mm256_loadu_pd(x + 2 * n);
            samplePeak = _mm256_max_pd(samplePeak, _mm256_and_pd(v, signless));
            framePeak = _mm_max_ps(framePeak, TakeFour(outOfRange, v, out + 2 * n));
        }
        if (n < frames) {
            const __m256d v = _mm256_set_pd(0.0, 0.0, x[2 * n + 1], x[2 * n]);
            samplePeak = _mm256_max_pd(samplePeak, _mm256_and_pd(v, signless));
            framePeak = _mm_max_ps(framePeak, TakeFour(outOfRange, v, out + 2 * n));
        }
    } else {
        for (int n = 0; n < frames; n += 4) {
            double four[4] = {};
            const int count = std::min(4, frames - n);
            std::copy(x + n, x + n + count, four);
            const __m256d v = _mm256_loadu_pd(four);
            samplePeak = _mm256_max_pd(samplePeak, _mm256_and_pd(v, signless));
            alignas(16) float f[4];
            framePeak = _mm_max_ps(framePeak, TakeFour(outOfRange, v, f));
            const __m128 values = _mm_load_ps(f);
            _mm_storeu_ps(out + 2 * n, _mm_unpacklo_ps(values, _mm_setzero_ps()));
            _mm_storeu_ps(out + 2 * n + 4, _mm_unpackhi_ps(values, _mm_setzero_ps()));
        }
    }
    if (_mm256_movemask_pd(outOfRange) != 0)
        return std::numeric_limits<double>::quiet_NaN();
    std::fill(out + 2 * frames, out + 2 * frames + 32, 0.0f);
#if TAVREL_TRUE_PEAK_EIGHT_LANES
    const float estimate = Wide ? LargestEstimateWide<Factor>(pairs, kKept, frames, coeff)
                                : LargestEstimate<Factor>(pairs, kKept, frames, coeff);
#else
    const float estimate = LargestEstimate<Factor>(pairs, kKept, frames, coeff);
#endif
    alignas(32) double sampleLanes[4];
    _mm256_store_pd(sampleLanes, samplePeak);
    const double samples = std::max(std::max(sampleLanes[0], sampleLanes[1]), std::max(sampleLanes[2], sampleLanes[3]));
    const double floats = LargestOf(framePeak);
    // The centre tap reads the frames too (all but the last few, whose
    // samples are read in turn) and the newest history the frames reach.
    double centre = floats;
    for (int i = 2 * (kKept - kCentreBack); i < 2 * std::min(kKept, kKept - kCentreBack + frames); ++i)
        centre = std::max(centre, static_cast<double>(std::fabs(pairs[i])));
    const double taps = std::max(static_cast<double>(LargestOf(historyPeak)), floats);
    const double error = 2.0 * (kSideTaps + 4) * 0x1p-24 * sideMagnitudeSum * taps + 1e-30;
    return std::max({samples, centre, static_cast<double>(estimate) + error});
}
#endif

} // namespace

void TruePeakDetector::Prepare(int rate, int count) noexcept
{
    factor = rate < kFourTimesBelow ? 4 : rate < kTwiceBelow ? 2 : 1;
    channels = std::clamp(count, 1, kMaxChannels);
    pairs = (channels + 1) / 2;
    lanes = WidestLanes();
    MakeBranches();
    Reset();
}

// Tap j of the windowed sinc as libebur128 builds it, term by term and in
// the same order, so that every coefficient matches to the last bit.
double TruePeakDetector::InterpolatorTap(int j, int factor) noexcept
{
    const double f = static_cast<double>(factor);
    const double m = static_cast<double>(j) - static_cast<double>(kTaps - 1) / 2.0;
    double c = 1.0;
    if (std::fabs(m) > kAlmostZero)
        c = std::sin(m * std::numbers::pi / f) / (m * std::numbers::pi / f);
    c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * j / static_cast<double>(kTaps - 1)));
    return c;
}

// In the regular layout (BranchesAreRegular) tap t of branch f is tap
// t * factor + f of the interpolator.
TruePeakDetector::WideTable TruePeakDetector::MakeWideTable(int factor) noexcept
{
    WideTable table{};
    for (int f = 1; f < factor; ++f)
        for (int t = 0; t < (kTaps - 1) / factor; ++t)
            table[static_cast<std::size_t>(f)][static_cast<std::size_t>(t)].fill(
                InterpolatorTap(t * factor + f, factor));
    return table;
}

alignas(64) const TruePeakDetector::WideTable TruePeakDetector::kWideTwice = MakeWideTable(2);
alignas(64) const TruePeakDetector::WideTable TruePeakDetector::kWideFourTimes = MakeWideTable(4);

void TruePeakDetector::MakeBranches() noexcept
{
    branches = {};
    laneCoeff = {};
    wideCoeff = factor == 2 ? &kWideTwice : &kWideFourTimes;
    if (factor == 1) {
        delay = 1;
        regular = true;
        return;
    }
    delay = (kTaps + factor - 1) / factor;
    for (int j = 0; j < kTaps; ++j) {
        const double c = InterpolatorTap(j, factor);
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
        }
    regular = BranchesAreRegular();

    // The bound's float estimate: branches 1 to factor - 1 (the centre one
    // reads its sample), with their magnitude sums.
    sideMagnitudeSum = 0.0;
    boundCoeff = {};
    for (int f = 1; f < factor; ++f) {
        const Branch& b = branches[static_cast<std::size_t>(f)];
        double sum = 0.0;
        for (int t = 0; t < b.count; ++t)
            sum += std::fabs(b.coeff[static_cast<std::size_t>(t)]);
        sideMagnitudeSum = std::max(sideMagnitudeSum, sum * (1.0 + 1e-12));
        if (regular)
            for (int t = 0; t < b.count; ++t) {
                auto& lanes = boundCoeff[static_cast<std::size_t>(t)];
                const auto c = static_cast<float>(b.coeff[static_cast<std::size_t>(t)]);
                if (factor == 4)
                    lanes[static_cast<std::size_t>(2 * (f - 1))] = lanes[static_cast<std::size_t>(2 * (f - 1) + 1)] = c;
                else
                    lanes.fill(c);
            }
    }
    boundable = regular && pairs == 1 && (factor == 2 || factor == 4) && BoundRuns();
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

double TruePeakDetector::ReadingsBound(const double* interleaved, int frames) const noexcept
{
    if (!boundable || useReference || frames < 1 || frames > kBoundFrames)
        return std::numeric_limits<double>::quiet_NaN();
#if TAVREL_TRUE_PEAK_FOUR_LANES
    const BoundInputs in{history[0].data() + next - (delay - 1), interleaved, frames, channels == 2};
    // The estimate in sixteen lanes where the block loop runs eight.
    if (lanes == 8)
        return factor == 4 ? PieceBound<4, true>(in, boundCoeff, sideMagnitudeSum)
                           : PieceBound<2, true>(in, boundCoeff, sideMagnitudeSum);
    return factor == 4 ? PieceBound<4, false>(in, boundCoeff, sideMagnitudeSum)
                       : PieceBound<2, false>(in, boundCoeff, sideMagnitudeSum);
#else
    static_cast<void>(interleaved);
    return std::numeric_limits<double>::quiet_NaN();
#endif
}

void TruePeakDetector::Skip(const double* interleaved, int frames) noexcept
{
    const bool stereo = channels == 2;
    const int kept = delay - 1;
    for (int done = 0; done < frames;) {
        const int room = std::min(frames - done, kLine - kept);
        MakeRoom(room);
        Pair* line = history[0].data() + next;
        for (int i = 0; i < room; ++i) {
            const double* x = interleaved + static_cast<std::ptrdiff_t>(done + i) * channels;
            line[i] = ToFloatPrecision(stereo ? Load<Pair>(x) : Pair{x[0], 0.0});
        }
        next += room;
        done += room;
    }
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
        lanes == 8   ? RunRegularFramesAvx512<Factor, true>(interleaved, frames, peaks)
        : lanes == 4 ? RunRegularFramesAvx<Factor, true>(interleaved, frames, peaks)
                     : RunRegularFrames<Factor, true>(interleaved, frames, peaks);
    else
        lanes == 8   ? RunRegularFramesAvx512<Factor, false>(interleaved, frames, peaks)
        : lanes == 4 ? RunRegularFramesAvx<Factor, false>(interleaved, frames, peaks)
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
// regular layout: lanes V hold the pair in one frame (Pair) or in two or
// four consecutive frames (Quad, Oct), whose histories lie side by side.
// taps.At(t): the lanes of tap t, the (first) frame's samples at t = 0.
// side = the sums of the branches other than the centre, each a chain in tap
// order as RunFrame adds it. Groups of consecutive lanes' frames, each with
// its taps and its peak, run side by side so that their chains overlap.
template <int Factor, int Groups, class V, class Taps, class Coeffs>
[[gnu::always_inline]] inline void FoldInterpolatedPeaks(const Taps (&taps)[Groups], const Coeffs& coeff,
                                                         V (&peak)[Groups]) noexcept
{
    constexpr int kSideTaps = (49 - 1) / Factor;
    constexpr int kCentreBack = (49 - 1) / 2 / Factor;
    constexpr int kSides = Factor - 1;
    // The centre tap's coefficient is exactly 1 (BranchesAreRegular) and its
    // sample already a float: its interpolated value is that sample, but for
    // the sign of a zero, which the magnitude drops.
    for (int g = 0; g < Groups; ++g)
        peak[g] = KeepLarger(Abs(taps[g].At(kCentreBack)), peak[g]);
    // libebur128 starts each sum at 0; 0 + x differs from x only for x = -0,
    // whose sign the magnitude drops too.
    V side[Groups][kSides];
    for (int g = 0; g < Groups; ++g) {
        const V h0 = taps[g].At(0);
        for (int f = 0; f < kSides; ++f)
            side[g][f] = h0 * Lanes<V>(coeff[static_cast<std::size_t>(f + 1)][0]);
    }
#pragma GCC unroll 24
    for (int t = 1; t < kSideTaps; ++t)
        for (int g = 0; g < Groups; ++g) {
            const V h = taps[g].At(t);
            for (int f = 0; f < kSides; ++f)
                side[g][f] += h * Lanes<V>(coeff[static_cast<std::size_t>(f + 1)][static_cast<std::size_t>(t)]);
        }
    for (int g = 0; g < Groups; ++g)
        for (int f = 0; f < kSides; ++f)
            peak[g] = KeepLarger(Abs(ToFloatPrecision(side[g][f])), peak[g]);
}

template <int Factor, class V, class Taps, class Coeffs>
[[gnu::always_inline]] inline void FoldInterpolatedPeaks(const Taps& taps, const Coeffs& coeff, V& peak) noexcept
{
    const Taps group[1] = {taps};
    V peaks[1] = {peak};
    FoldInterpolatedPeaks<Factor>(group, coeff, peaks);
    peak = peaks[0];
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
            FoldInterpolatedPeaks<Factor>(LineTaps<Pair>{now, stored}, laneCoeff, peak);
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
            FoldInterpolatedPeaks<Factor>(LineTaps<Quad>{now, stored}, *wideCoeff, peak);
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

#if TAVREL_TRUE_PEAK_EIGHT_LANES
// The same, four frames at a time: lanes 2k and 2k + 1 hold a pair's samples
// in frame n + k. Two such groups (eight frames) run side by side, so that
// their chains overlap and the second takes its older taps from the first's
// registers; then one group; the frames past the last multiple of four go
// through the narrower loops.
template <int Factor, bool OnePair>
[[gnu::target(TAVREL_TRUE_PEAK_AVX512), gnu::flatten]] void TruePeakDetector::RunRegularFramesAvx512(
    const double* interleaved, int frames, double* peaks) noexcept
{
    const int count = channels;
    const int lastPair = OnePair ? 0 : pairs - 1;
    const bool halfLast = (count & 1) != 0;
    static_assert(kLine - (kMaxDelay - 1) >= 8, "a line has room for eight frames after the history they read");
    // Frames n to n + 4 * groups - 1. Inlined at every optimisation level,
    // so that its eight-lane values never pass through a call compiled
    // for the baseline.
    const auto run = [&](auto groupCount, int n) __attribute__((always_inline)) {
        constexpr int kGroups = decltype(groupCount)::value;
        MakeRoom(4 * kGroups);
        Oct peak[kGroups] = {};
        for (int p = 0; p <= lastPair; ++p) {
            Pair* now = history[static_cast<std::size_t>(p)].data() + next;
            Oct samples[kGroups] = {};
            for (int g = 0; g < kGroups; ++g) {
                const double* x = interleaved + static_cast<std::ptrdiff_t>(n + 4 * g) * count + 2 * p;
                if (halfLast && p == lastPair) {
                    samples[g] = Oct{x[0], 0.0, x[count], 0.0, x[2 * count], 0.0, x[3 * count], 0.0};
                } else if (count == 2) {
                    samples[g] = Load<Oct>(x);
                } else {
                    const Quad first = __builtin_shufflevector(Load<Pair>(x), Load<Pair>(x + count), 0, 1, 2, 3);
                    const Quad last =
                        __builtin_shufflevector(Load<Pair>(x + 2 * count), Load<Pair>(x + 3 * count), 0, 1, 2, 3);
                    samples[g] = __builtin_shufflevector(first, last, 0, 1, 2, 3, 4, 5, 6, 7);
                }
                peak[g] = KeepLarger(Abs(samples[g]), peak[g]);
            }
            BlockTaps<Factor> taps[kGroups];
            for (int g = 0; g < kGroups; ++g) {
                const Oct stored = ToFloatPrecision(samples[g]);
                Store(reinterpret_cast<double*>(now + 4 * g), stored);
                if (g == 0)
                    taps[g].Read(now, stored);
                else
                    taps[g].Follow(taps[g - 1], stored);
            }
            FoldInterpolatedPeaks<Factor>(taps, *wideCoeff, peak);
        }
        for (int g = 0; g < kGroups; ++g) {
            // Each frame's reading: the larger of its two lanes.
            const Quad first = __builtin_shufflevector(peak[g], peak[g], 0, 2, 4, 6);
            const Quad second = __builtin_shufflevector(peak[g], peak[g], 1, 3, 5, 7);
            Store(peaks + n + 4 * g, first > second ? first : second);
        }
        next += 4 * kGroups;
    };
    int n = 0;
    for (; n + 8 <= frames; n += 8)
        run(std::integral_constant<int, 2>{}, n);
    if (n + 4 <= frames) {
        run(std::integral_constant<int, 1>{}, n);
        n += 4;
    }
    if (n < frames)
        RunRegularFramesAvx<Factor, OnePair>(interleaved + static_cast<std::ptrdiff_t>(n) * count, frames - n,
                                             peaks + n);
}
#else
template <int Factor, bool OnePair>
void TruePeakDetector::RunRegularFramesAvx512(const double* interleaved, int frames, double* peaks) noexcept
{
    RunRegularFramesAvx<Factor, OnePair>(interleaved, frames, peaks);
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
