#pragma once

namespace tavrel::dsp {

// out[j] = std::erf(in[j]) for count samples, bit for bit. in and out may be
// the same array, not otherwise overlapping.
//
// Where the C library is glibc on x86-64 and the processor has AVX2 and FMA,
// glibc's erf calls its FMA build of exp. The same arithmetic in four lanes
// (every fused step fused, every plain step plain, in the same order) gives
// the same bits, four samples at a time. Whether the lanes agree with
// this process's own erf is checked once, when the module loads; where they
// do not, or where any of those conditions is missing, every sample goes
// through std::erf.
void ErfBlock(const double* in, double* out, int count) noexcept;

// Whether ErfBlock runs four lanes in this process.
bool ErfBlockUsesLanes() noexcept;

// The four-lane procedure for the tests, whatever the load-time check found.
// Only where ErfLanesBuilt(); count a multiple of four.
bool ErfLanesBuilt() noexcept;
void ErfLanesForTest(const double* in, double* out, int count) noexcept;

} // namespace tavrel::dsp
