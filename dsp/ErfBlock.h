#pragma once

#include "platform/simd/LaneCurve.h"

#include <cmath>

namespace tavrel::dsp {

// std::erf a block at a time, bit for bit: ErfBlock::Prepare() at set-up,
// then ErfBlock::Process(in, out, count).
//
// Where the C library is glibc on x86-64 and the processor has AVX2 and FMA,
// glibc's erf calls its FMA build of exp. The same arithmetic in four lanes
// (every fused step fused, every plain step plain, in the same order) gives
// the same bits, four samples at a time.
struct ErfCurve {
    static double Library(double x) noexcept { return std::erf(x); }
    static void Lanes(const double* in, double* out, int count) noexcept;
    static double CheckArgument(int j, simd::CheckWords& words) noexcept;
};

using ErfBlock = simd::LaneCurve<ErfCurve>;

} // namespace tavrel::dsp
