#pragma once

#include "platform/simd/EightLanes.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace tavrel::simd {

// A random 64-bit word for the first-use check (xorshift: the same words on
// every run, so a failure repeats).
class CheckWords {
public:
    std::uint64_t Next() noexcept
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Uniform in [0, 1) with 53 bits.
    double Unit() noexcept { return static_cast<double>(Next() >> 11) * 0x1p-53; }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

// A curve that runs four or eight samples at a time in vector lanes and
// gives, bit for bit, what a C library function gives one sample at a time.
// Curve supplies
//
//   static double Library(double x) noexcept;
//       the library function, the reference of every bit;
//   static void Lanes(const double* in, double* out, int count) noexcept;
//       the library's arithmetic in four AVX2 lanes, count a multiple of four
//       (where TAVREL_FOUR_LANES is not defined: the library one by one);
//   static double CheckArgument(int j, CheckWords& words) noexcept;
//       the j-th of each group of 64 arguments that the check tries;
//
// and may supply
//
//   static void WideLanes(const double* in, double* out, int count) noexcept;
//       the same in eight AVX-512 lanes, count a multiple of eight.
//
// The lanes repeat one build of one library; whether this process's library
// is that one shows only by asking it. Prepare does so once per process, on
// whichever thread calls it first (a caller arriving meanwhile waits for the
// answer): about a millisecond, so it belongs in set-up, never in a block.
// Process runs the widest lanes that the processor has and that Prepare found
// agreeing. Until then, and wherever none agree, it runs the library one
// sample at a time: the same bits, only slower.
template <class Curve>
class LaneCurve {
public:
    static constexpr bool kHasWideLanes = requires(const double* in, double* out) { Curve::WideLanes(in, out, 8); };

    // Checks the lanes against the library, once; later calls return the
    // answer at once. True when Process runs lanes from now on.
    static bool Prepare() noexcept
    {
        static const bool agree = [] {
            int width = 0;
            if (ProcessorHasFourLanes() && AgreesWithLibrary(Curve::Lanes)) {
                width = 4;
                if constexpr (kHasWideLanes)
                    if (ProcessorHasEightLanes() && AgreesWithLibrary(Curve::WideLanes))
                        width = 8;
            }
            widthInUse.store(width, std::memory_order_relaxed);
            return width > 0;
        }();
        return agree;
    }

    // out[j] = Curve::Library(in[j]) for count samples, bit for bit. in and
    // out may be the same array, not otherwise overlapping.
    static void Process(const double* in, double* out, int count) noexcept
    {
        const int width = Width();
        int done = 0;
        if constexpr (kHasWideLanes) {
            if (width == 8) {
                done = count & ~7;
                Curve::WideLanes(in, out, done);
            }
        }
        if (width != 0) {
            const int four = (count - done) & ~3;
            Curve::Lanes(in + done, out + done, four);
            done += four;
        }
        OneByOne<Curve::Library>(in + done, out + done, count - done);
    }

    // How many samples Process runs at a time in lanes: 8, 4, or 0 (the
    // library one by one). Relaxed: the value publishes nothing else (the
    // lanes read only constants), and a block that still sees 0 gets the
    // same bits from the library.
    static int Width() noexcept { return widthInUse.load(std::memory_order_relaxed); }
    static bool UsesLanes() noexcept { return Width() != 0; }

private:
    using LanesFunction = void (*)(const double* in, double* out, int count) noexcept;

    // 64 groups of 64 arguments through the lanes against the library.
    static bool AgreesWithLibrary(LanesFunction lanes) noexcept
    {
        constexpr int kGroups = 64;
        constexpr int kGroup = 64;
        CheckWords words;
        for (int group = 0; group < kGroups; ++group) {
            double in[kGroup];
            double out[kGroup];
            for (int j = 0; j < kGroup; ++j)
                in[j] = Curve::CheckArgument(j, words);
            lanes(in, out, kGroup);
            for (int j = 0; j < kGroup; ++j) {
                const double expected = Curve::Library(in[j]);
                if (std::memcmp(&expected, &out[j], sizeof expected) != 0)
                    return false;
            }
        }
        return true;
    }

    static inline std::atomic<int> widthInUse{0};
};

} // namespace tavrel::simd
