#pragma once

// Runs a loop compiled for AVX where the processor has it, for the baseline
// elsewhere. The compiler builds everything inlined into RunCompiledForAvx's
// call for AVX: the same double operations on the same lanes, so the same
// bits (the target adds no fused multiply-add to contract into), but in the
// three-operand forms, which spare the register copies that the two-operand
// SSE2 forms need. Built with GCC, which compiles what it inlines for the
// caller's target; other builds run the baseline only.

#include "platform/simd/PerBlock.h"

namespace tavrel::simd {

// Whether the processor has AVX2 and fused multiply-add (as glibc asks before
// it picks its FMA builds).
inline bool ProcessorHasAvx2AndFma() noexcept
{
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// Whether the processor runs 512-bit vectors of doubles (AVX-512 F, DQ and
// VL, with AVX2 and FMA) at full speed. The first generations with AVX-512
// (Skylake-SP to Cooper Lake) slow the whole core down while such code runs,
// which would cost a host more than the plug-in saves; the generations from
// Ice Lake and Zen 4 on do not, and they are the ones with VBMI2, which is
// asked for as their mark.
inline bool ProcessorHasFullSpeedAvx512() noexcept
{
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return ProcessorHasAvx2AndFma() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
#else
    return false;
#endif
}

#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))

// A flag read that the runtime filled in before any constructor ran: no
// first-call guard, whichever thread asks first.
inline bool ProcessorHasAvx() noexcept { return __builtin_cpu_supports("avx") != 0; }

template <typename F>
[[gnu::target("avx"), gnu::flatten, TAVREL_PER_BLOCK]] void RunCompiledForAvx(const F& run) noexcept
{
    run();
}

// The same for AVX-512. Its instruction set has fused multiply-add, so a loop
// run this way is built without contraction (-ffp-contract=off), or the
// compiler may fuse a multiply and an add that stand apart in the source.
template <typename F>
[[gnu::target("avx512f,avx512dq,avx512vl,avx2"), gnu::flatten, TAVREL_PER_BLOCK]] void RunCompiledForAvx512(
    const F& run) noexcept
{
    run();
}

// The widest lanes of doubles that pay on this processor: 8, 4 or 2.
inline int WidestDoubleLanes() noexcept { return ProcessorHasFullSpeedAvx512() ? 8 : ProcessorHasAvx() ? 4 : 2; }

// Runs run.template operator()<N>() for N = lanes (8, 4 or 2, from
// WidestDoubleLanes or fewer), compiled for the instructions that width needs.
template <typename F>
[[TAVREL_PER_BLOCK]] void RunInLanes(int lanes, const F& run) noexcept
{
    if (lanes == 8)
        RunCompiledForAvx512([&run] { run.template operator()<8>(); });
    else if (lanes == 4)
        RunCompiledForAvx([&run] { run.template operator()<4>(); });
    else
        run.template operator()<2>();
}

#else

inline bool ProcessorHasAvx() noexcept { return false; }

template <typename F>
[[TAVREL_PER_BLOCK]] void RunCompiledForAvx(const F& run) noexcept
{
    run();
}

inline int WidestDoubleLanes() noexcept { return 2; }

template <typename F>
[[TAVREL_PER_BLOCK]] void RunInLanes(int, const F& run) noexcept
{
    run.template operator()<2>();
}

#endif

// With avx (from ProcessorHasAvx, or false to force the baseline) runs the
// AVX build of run, else the baseline one.
template <typename F>
[[TAVREL_PER_BLOCK]] void RunWidest(bool avx, const F& run) noexcept
{
    if (avx)
        RunCompiledForAvx(run);
    else
        run();
}

} // namespace tavrel::simd
