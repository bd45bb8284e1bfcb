#pragma once

#include "platform/simd/FourLanes.h"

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

// A curve that runs four samples at a time in AVX2 lanes and gives, bit for
// bit, what a C library function gives one sample at a time. Curve supplies
//
//   static double Library(double x) noexcept;
//       the library function, the reference of every bit;
//   static void Lanes(const double* in, double* out, int count) noexcept;
//       the library's arithmetic in four lanes, count a multiple of four
//       (where TAVREL_FOUR_LANES is not defined: the library one by one);
//   static double CheckArgument(int j, CheckWords& words) noexcept;
//       the j-th of each group of 64 arguments that the check tries.
//
// The lanes repeat one build of one library; whether this process's library
// is that one shows only by asking it. Prepare does so once per process, on
// whichever thread calls it first (a caller arriving meanwhile waits for the
// answer): about a millisecond, so it belongs in set-up, never in a block.
// Until Prepare has found the lanes agreeing, and wherever they disagree or
// the processor lacks AVX2 and FMA, Process runs the library one sample at a
// time: the same bits, only slower.
template <class Curve>
class FourLaneCurve {
public:
    // Checks the lanes against the library, once; later calls return the
    // answer at once. True when Process runs lanes from now on.
    static bool Prepare() noexcept
    {
        static const bool agree = [] {
            const bool fit = ProcessorHasFourLanes() && LanesAgreeWithLibrary();
            lanesInUse.store(fit, std::memory_order_relaxed);
            return fit;
        }();
        return agree;
    }

    // out[j] = Curve::Library(in[j]) for count samples, bit for bit. in and
    // out may be the same array, not otherwise overlapping.
    static void Process(const double* in, double* out, int count) noexcept
    {
        int lanesCount = 0;
        if (UsesLanes()) {
            lanesCount = count & ~3;
            Curve::Lanes(in, out, lanesCount);
        }
        OneByOne<Curve::Library>(in + lanesCount, out + lanesCount, count - lanesCount);
    }

    // Whether Process runs lanes. Relaxed: the flag publishes nothing else
    // (the lanes read only constants), and a block that still sees it false
    // gets the same bits from the library.
    static bool UsesLanes() noexcept { return lanesInUse.load(std::memory_order_relaxed); }

private:
    // 64 groups of 64 arguments through the lanes against the library.
    static bool LanesAgreeWithLibrary() noexcept
    {
        constexpr int kGroups = 64;
        constexpr int kGroup = 64;
        CheckWords words;
        for (int group = 0; group < kGroups; ++group) {
            double in[kGroup];
            double lanes[kGroup];
            for (int j = 0; j < kGroup; ++j)
                in[j] = Curve::CheckArgument(j, words);
            Curve::Lanes(in, lanes, kGroup);
            for (int j = 0; j < kGroup; ++j) {
                const double expected = Curve::Library(in[j]);
                if (std::memcmp(&expected, &lanes[j], sizeof expected) != 0)
                    return false;
            }
        }
        return true;
    }

    static inline std::atomic<bool> lanesInUse{false};
};

} // namespace tavrel::simd
