#pragma once

#include "platform/simd/LaneCurve.h"

#include <cmath>

namespace tavrel::dsp {

// std::tanh a block at a time, bit for bit: TanhBlock::Prepare() at set-up,
// then TanhBlock::Process(in, out, count).
//
// Where the C library is glibc on x86-64 and the processor has AVX2 and FMA,
// glibc's tanh runs through its FMA build of expm1. The same arithmetic in
// four lanes (every fused step fused, every plain step plain, in the same
// order) gives the same bits, four samples at a time, and eight at a time
// where the processor runs AVX-512 at full speed.
struct TanhCurve {
    static double Library(double x) noexcept { return std::tanh(x); }
    static void Lanes(const double* in, double* out, int count) noexcept;
    static void WideLanes(const double* in, double* out, int count) noexcept;
    static double CheckArgument(int j, simd::CheckWords& words) noexcept;
};

using TanhBlock = simd::LaneCurve<TanhCurve>;

} // namespace tavrel::dsp
