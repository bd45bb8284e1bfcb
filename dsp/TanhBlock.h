#pragma once

namespace tavrel::dsp {

// out[j] = std::tanh(in[j]) for count samples, bit for bit. in and out may be
// the same array, not otherwise overlapping.
//
// Where the C library is glibc on x86-64 and the processor has AVX2 and FMA,
// glibc's tanh runs through its FMA build of expm1. The same arithmetic in
// four lanes (every fused step fused, every plain step plain, in the same
// order) gives the same bits, four samples at a time. Whether the lanes
// agree with this process's own tanh is checked once, when the module loads;
// where they do not, or where any of those conditions is missing, every
// sample goes through std::tanh.
void TanhBlock(const double* in, double* out, int count) noexcept;

// Whether TanhBlock runs four lanes in this process.
bool TanhBlockUsesLanes() noexcept;

// The four-lane procedure for the tests, whatever the load-time check found.
// Only where TanhLanesBuilt(); count a multiple of four.
bool TanhLanesBuilt() noexcept;
void TanhLanesForTest(const double* in, double* out, int count) noexcept;

} // namespace tavrel::dsp
