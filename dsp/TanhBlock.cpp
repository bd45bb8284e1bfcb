// Where this comes from. The four-lane tanh repeats, step for step, the GNU C
// Library's tanh for double and the expm1 it calls, to get their bits. The
// code is ours; the algorithms, thresholds and constants are theirs:
// - tanh's branches (2^-55, 1, 22) and its two formulas:
//   glibc sysdeps/ieee754/dbl-64/s_tanh.c.
// - expm1's argument reduction (ln2_hi, ln2_lo, invln2; 0.5 ln2 and 1.5 ln2
//   on the high word), its scaled coefficients Q1 .. Q5 and its ways of
//   scaling back by 2^k: glibc sysdeps/ieee754/dbl-64/s_expm1.c, with Naohiko
//   Shimizu's evaluation order for pipelined processors, as x86-64 builds it
//   for processors with AVX2 and FMA (sysdeps/x86_64/fpu/multiarch/s_expm1.c
//   selects that build at run time; its fused steps are the ones fused here).
// Terms: glibc's libm is under the GNU LGPL 2.1 or later. Both files are
// fdlibm's, and the constants here come from them under Sun's fdlibm notice,
// which lets anyone use, copy, modify and distribute them provided that the
// notice is preserved; so it is, here:
//
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this
//   software is freely granted, provided that this notice
//   is preserved.

#include "dsp/TanhBlock.h"

#include "platform/simd/PerBlock.h"

#include <cmath>
#include <cstdint>

namespace tavrel::dsp {

using namespace simd;

#ifdef TAVREL_FOUR_LANES

namespace {

// glibc's tanh, for finite x, is
//   |x| < 2^-55:   x (1 + x)
//   |x| < 1:       t = expm1(-2|x|),   -t / (t + 2)
//   |x| < 22:      t = expm1(|x| + |x|), 1 - 2 / (t + 2)
//   otherwise:     1 (1 less a tiny amount, rounded)
// with the sign of x put back. The lanes below do the same, one division for
// both middle cases, and keep what each lane needs by blending.
//
// Its expm1 (the FMA build, chosen where AVX2 and FMA are usable) reduces
// y = k ln2 + r with ln2 in two parts, evaluates a rational approximation of
// r, and scales by 2^k through the exponent bits. Only the arguments tanh
// passes are covered: -2 < y <= 0 and 2 <= y < 44, so k is 0, -1, -2, -3 or
// 3..63, never 1. Each step below is the same operation on the same operands
// as there; where it fuses a multiply and an add, so do we, and nowhere else
// (this file is built without contraction).

[[TAVREL_LANES_TARGET]] inline Lanes Expm1OfTanhArgument(Lanes y) noexcept
{
    const Lanes signBit = Splat(-0.0);
    const Lanes one = Splat(1.0);
    const Lanes half = Splat(0.5);
    const Lanes ln2Hi = FromBits(0x3fe62e42fee00000ULL);
    const Lanes ln2Lo = FromBits(0x3dea39ef35793c76ULL);

    const Lanes magnitude = _mm256_andnot_pd(signBit, y);
    const Lanes negative = _mm256_cmp_pd(y, _mm256_setzero_pd(), _CMP_LT_OQ);
    // The thresholds are on the high word: |y| <= 0.5 ln2 and |y| < 1.5 ln2.
    const Lanes unreduced = _mm256_cmp_pd(magnitude, FromBits(0x3fd62e4300000000ULL), _CMP_LT_OQ);
    const Lanes minusOne = _mm256_andnot_pd(
        unreduced, _mm256_and_pd(negative, _mm256_cmp_pd(magnitude, FromBits(0x3ff0a2b200000000ULL), _CMP_LT_OQ)));

    // k = (int)(y / ln2 +- 0.5), truncated; hi = y - k ln2Hi fused.
    const Lanes rounding = _mm256_blendv_pd(half, Splat(-0.5), negative);
    __m128i k = _mm256_cvttpd_epi32(_mm256_add_pd(rounding, _mm256_mul_pd(y, FromBits(0x3ff71547652b82feULL))));
    const Lanes kAsDouble = _mm256_cvtepi32_pd(k);
    Lanes hi = _mm256_fnmadd_pd(kAsDouble, ln2Hi, y);
    Lanes lo = _mm256_mul_pd(kAsDouble, ln2Lo);
    // k = -1 uses the constants themselves.
    hi = _mm256_blendv_pd(hi, _mm256_add_pd(y, ln2Hi), minusOne);
    lo = _mm256_blendv_pd(lo, _mm256_xor_pd(ln2Lo, signBit), minusOne);
    const __m128i minusOne32 = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(minusOne), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    const __m128i unreduced32 = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(unreduced), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    k = _mm_blendv_epi8(k, minusOne32, minusOne32); // -1 where minusOne
    k = _mm_andnot_si128(unreduced32, k);           // 0 where unreduced
    Lanes r = _mm256_sub_pd(hi, lo);
    const Lanes c = _mm256_sub_pd(_mm256_sub_pd(hi, r), lo);
    r = _mm256_blendv_pd(r, y, unreduced);

    const Lanes hfx = _mm256_mul_pd(r, half);
    const Lanes hxs = _mm256_mul_pd(r, hfx);
    const Lanes r1 = _mm256_fmadd_pd(hxs, FromBits(0xbfa11111111110f4ULL), one);
    const Lanes r2 = _mm256_fmadd_pd(hxs, FromBits(0xbf14ce199eaadbb7ULL), FromBits(0x3f5a01a019fe5585ULL));
    const Lanes r3 = _mm256_fmadd_pd(hxs, FromBits(0xbe8afdb76e09c32dULL), FromBits(0x3ed0cfca86e65239ULL));
    const Lanes h2 = _mm256_mul_pd(hxs, hxs);
    const Lanes h4 = _mm256_mul_pd(h2, h2);
    const Lanes rr = _mm256_fmadd_pd(h4, r3, _mm256_fmadd_pd(h2, r2, r1));
    const Lanes t = _mm256_fnmadd_pd(rr, hfx, Splat(3.0));
    Lanes e = _mm256_mul_pd(_mm256_div_pd(_mm256_sub_pd(rr, t), _mm256_fnmadd_pd(r, t, Splat(6.0))), hxs);

    // k = 0
    const Lanes whenUnreduced = _mm256_sub_pd(r, _mm256_fmsub_pd(e, r, hxs));

    e = _mm256_sub_pd(_mm256_fmsub_pd(_mm256_sub_pd(e, c), r, c), hxs);
    // k = -1
    const Lanes whenMinusOne = _mm256_fmadd_pd(_mm256_sub_pd(r, e), half, Splat(-0.5));

    const __m256i k64 = _mm256_cvtepi32_epi64(k);
    const __m256i kShifted = _mm256_slli_epi64(k64, 52);
    const Lanes eLessR = _mm256_sub_pd(e, r);
    // k <= -2 or k > 56: 2^k (1 - (e - r)) - 1
    const Lanes whenFar = _mm256_sub_pd(AddToExponent(_mm256_sub_pd(one, eLessR), kShifted), one);
    // 2 <= k <= 19: 2^k ((1 - 2^-k) - (e - r)), 1 - 2^-k built in the high word
    const __m256i highOfT =
        _mm256_sub_epi64(_mm256_set1_epi64x(0x3ff00000), _mm256_srlv_epi64(_mm256_set1_epi64x(0x200000), k64));
    const Lanes whenNear =
        AddToExponent(_mm256_sub_pd(_mm256_castsi256_pd(_mm256_slli_epi64(highOfT, 32)), eLessR), kShifted);
    // 20 <= k <= 56: 2^k ((r - (e + 2^-k)) + 1)
    const Lanes twoToMinusK =
        _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(0x3ff), k64), 52));
    const Lanes whenMid = AddToExponent(_mm256_add_pd(_mm256_sub_pd(r, _mm256_add_pd(e, twoToMinusK)), one), kShifted);

    const __m256i far = _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(-1), k64),
                                        _mm256_cmpgt_epi64(k64, _mm256_set1_epi64x(56)));
    const __m256i near = _mm256_cmpgt_epi64(_mm256_set1_epi64x(20), k64);
    // k = -1 also where the general reduction rounds to it, just past 1.5 ln2.
    const __m256i isMinusOne = _mm256_cmpeq_epi64(k64, _mm256_set1_epi64x(-1));
    Lanes result = _mm256_blendv_pd(whenMid, whenNear, _mm256_castsi256_pd(near));
    result = _mm256_blendv_pd(result, whenFar, _mm256_castsi256_pd(far));
    result = _mm256_blendv_pd(result, whenMinusOne, _mm256_castsi256_pd(isMinusOne));
    return _mm256_blendv_pd(result, whenUnreduced, unreduced);
}

[[TAVREL_LANES_TARGET]] inline Lanes TanhOfFinite(Lanes x) noexcept
{
    const Lanes signBit = Splat(-0.0);
    const Lanes one = Splat(1.0);
    const Lanes two = Splat(2.0);
    const Lanes magnitude = _mm256_andnot_pd(signBit, x);
    const Lanes belowOne = _mm256_cmp_pd(magnitude, one, _CMP_LT_OQ);

    const Lanes y =
        _mm256_blendv_pd(_mm256_add_pd(magnitude, magnitude), _mm256_mul_pd(magnitude, Splat(-2.0)), belowOne);
    const Lanes t = Expm1OfTanhArgument(y);
    const Lanes q = _mm256_div_pd(_mm256_blendv_pd(two, _mm256_xor_pd(t, signBit), belowOne), _mm256_add_pd(t, two));
    Lanes z = _mm256_blendv_pd(_mm256_sub_pd(one, q), q, belowOne);
    z = _mm256_blendv_pd(z, one, _mm256_cmp_pd(magnitude, Splat(22.0), _CMP_GE_OQ));
    z = _mm256_xor_pd(z, _mm256_and_pd(signBit, x));
    const Lanes tiny = _mm256_cmp_pd(magnitude, Splat(0x1p-55), _CMP_LT_OQ);
    return _mm256_blendv_pd(z, _mm256_mul_pd(_mm256_add_pd(one, x), x), tiny);
}

[[TAVREL_LANES_TARGET, TAVREL_PER_BLOCK]] void TanhLanes(const double* in, double* out, int count) noexcept
{
    RunLanes<TanhOfFinite, TanhCurve::Library>(in, out, count);
}

// The same two functions in eight lanes, step for step: each blend of the
// four-lane form is a mask blend here, each comparison a mask.
[[TAVREL_WIDE_LANES_TARGET]] inline WideLanes Expm1OfTanhArgument(WideLanes y) noexcept
{
    const WideLanes signBit = WideSplat(-0.0);
    const WideLanes one = WideSplat(1.0);
    const WideLanes half = WideSplat(0.5);
    const WideLanes ln2Hi = WideFromBits(0x3fe62e42fee00000ULL);
    const WideLanes ln2Lo = WideFromBits(0x3dea39ef35793c76ULL);

    const WideLanes magnitude = _mm512_andnot_pd(signBit, y);
    const WideMask negative = _mm512_cmp_pd_mask(y, _mm512_setzero_pd(), _CMP_LT_OQ);
    const WideMask unreduced = _mm512_cmp_pd_mask(magnitude, WideFromBits(0x3fd62e4300000000ULL), _CMP_LT_OQ);
    const WideMask minusOne = _kandn_mask8(
        unreduced, _mm512_mask_cmp_pd_mask(negative, magnitude, WideFromBits(0x3ff0a2b200000000ULL), _CMP_LT_OQ));

    const WideLanes rounding = Pick(negative, half, WideSplat(-0.5));
    __m256i k = _mm512_cvttpd_epi32(_mm512_add_pd(rounding, _mm512_mul_pd(y, WideFromBits(0x3ff71547652b82feULL))));
    const WideLanes kAsDouble = _mm512_cvtepi32_pd(k);
    WideLanes hi = _mm512_fnmadd_pd(kAsDouble, ln2Hi, y);
    WideLanes lo = _mm512_mul_pd(kAsDouble, ln2Lo);
    hi = Pick(minusOne, hi, _mm512_add_pd(y, ln2Hi));
    lo = Pick(minusOne, lo, _mm512_xor_pd(ln2Lo, signBit));
    k = _mm256_mask_mov_epi32(k, minusOne, _mm256_set1_epi32(-1));
    k = _mm256_maskz_mov_epi32(_knot_mask8(unreduced), k);
    WideLanes r = _mm512_sub_pd(hi, lo);
    const WideLanes c = _mm512_sub_pd(_mm512_sub_pd(hi, r), lo);
    r = Pick(unreduced, r, y);

    const WideLanes hfx = _mm512_mul_pd(r, half);
    const WideLanes hxs = _mm512_mul_pd(r, hfx);
    const WideLanes r1 = _mm512_fmadd_pd(hxs, WideFromBits(0xbfa11111111110f4ULL), one);
    const WideLanes r2 = _mm512_fmadd_pd(hxs, WideFromBits(0xbf14ce199eaadbb7ULL), WideFromBits(0x3f5a01a019fe5585ULL));
    const WideLanes r3 = _mm512_fmadd_pd(hxs, WideFromBits(0xbe8afdb76e09c32dULL), WideFromBits(0x3ed0cfca86e65239ULL));
    const WideLanes h2 = _mm512_mul_pd(hxs, hxs);
    const WideLanes h4 = _mm512_mul_pd(h2, h2);
    const WideLanes rr = _mm512_fmadd_pd(h4, r3, _mm512_fmadd_pd(h2, r2, r1));
    const WideLanes t = _mm512_fnmadd_pd(rr, hfx, WideSplat(3.0));
    WideLanes e = _mm512_mul_pd(_mm512_div_pd(_mm512_sub_pd(rr, t), _mm512_fnmadd_pd(r, t, WideSplat(6.0))), hxs);

    const WideLanes whenUnreduced = _mm512_sub_pd(r, _mm512_fmsub_pd(e, r, hxs));

    e = _mm512_sub_pd(_mm512_fmsub_pd(_mm512_sub_pd(e, c), r, c), hxs);
    const WideLanes whenMinusOne = _mm512_fmadd_pd(_mm512_sub_pd(r, e), half, WideSplat(-0.5));

    const __m512i k64 = _mm512_cvtepi32_epi64(k);
    const __m512i kShifted = _mm512_slli_epi64(k64, 52);
    const WideLanes eLessR = _mm512_sub_pd(e, r);
    const WideLanes whenFar = _mm512_sub_pd(AddToExponent(_mm512_sub_pd(one, eLessR), kShifted), one);
    const __m512i highOfT =
        _mm512_sub_epi64(_mm512_set1_epi64(0x3ff00000), _mm512_srlv_epi64(_mm512_set1_epi64(0x200000), k64));
    const WideLanes whenNear =
        AddToExponent(_mm512_sub_pd(_mm512_castsi512_pd(_mm512_slli_epi64(highOfT, 32)), eLessR), kShifted);
    const WideLanes twoToMinusK =
        _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_sub_epi64(_mm512_set1_epi64(0x3ff), k64), 52));
    const WideLanes whenMid =
        AddToExponent(_mm512_add_pd(_mm512_sub_pd(r, _mm512_add_pd(e, twoToMinusK)), one), kShifted);

    const WideMask far = _kor_mask8(_mm512_cmplt_epi64_mask(k64, _mm512_set1_epi64(-1)),
                                    _mm512_cmpgt_epi64_mask(k64, _mm512_set1_epi64(56)));
    const WideMask near = _mm512_cmplt_epi64_mask(k64, _mm512_set1_epi64(20));
    const WideMask isMinusOne = _mm512_cmpeq_epi64_mask(k64, _mm512_set1_epi64(-1));
    WideLanes result = Pick(near, whenMid, whenNear);
    result = Pick(far, result, whenFar);
    result = Pick(isMinusOne, result, whenMinusOne);
    return Pick(unreduced, result, whenUnreduced);
}

[[TAVREL_WIDE_LANES_TARGET]] inline WideLanes TanhOfFinite(WideLanes x) noexcept
{
    const WideLanes signBit = WideSplat(-0.0);
    const WideLanes one = WideSplat(1.0);
    const WideLanes two = WideSplat(2.0);
    const WideLanes magnitude = _mm512_andnot_pd(signBit, x);
    const WideMask belowOne = _mm512_cmp_pd_mask(magnitude, one, _CMP_LT_OQ);

    const WideLanes y = Pick(belowOne, _mm512_add_pd(magnitude, magnitude), _mm512_mul_pd(magnitude, WideSplat(-2.0)));
    const WideLanes t = Expm1OfTanhArgument(y);
    const WideLanes q = _mm512_div_pd(Pick(belowOne, two, _mm512_xor_pd(t, signBit)), _mm512_add_pd(t, two));
    WideLanes z = Pick(belowOne, _mm512_sub_pd(one, q), q);
    z = Pick(_mm512_cmp_pd_mask(magnitude, WideSplat(22.0), _CMP_GE_OQ), z, one);
    z = _mm512_xor_pd(z, _mm512_and_pd(signBit, x));
    const WideMask tiny = _mm512_cmp_pd_mask(magnitude, WideSplat(0x1p-55), _CMP_LT_OQ);
    return Pick(tiny, z, _mm512_mul_pd(_mm512_add_pd(one, x), x));
}

[[TAVREL_WIDE_LANES_TARGET, TAVREL_PER_BLOCK]] void TanhWideLanes(const double* in, double* out, int count) noexcept
{
    RunWideLanes<TanhOfFinite, TanhCurve::Library>(in, out, count);
}

} // namespace

[[TAVREL_PER_BLOCK]] void TanhCurve::Lanes(const double* in, double* out, int count) noexcept
{
    TanhLanes(in, out, count);
}

[[TAVREL_PER_BLOCK]] void TanhCurve::WideLanes(const double* in, double* out, int count) noexcept
{
    TanhWideLanes(in, out, count);
}

#else

[[TAVREL_PER_BLOCK]] void TanhCurve::Lanes(const double* in, double* out, int count) noexcept
{
    OneByOne<Library>(in, out, count);
}

[[TAVREL_PER_BLOCK]] void TanhCurve::WideLanes(const double* in, double* out, int count) noexcept
{
    OneByOne<Library>(in, out, count);
}

#endif

// Every reduction of expm1 up to where tanh is 1, and 2^-58 .. 2^6 for the
// tiny case, both signs.
double TanhCurve::CheckArgument(int j, CheckWords& words) noexcept
{
    const double unit = words.Unit();
    const double v = (j % 2 == 0) ? unit * 24.0 : std::ldexp(1.0 + unit, static_cast<int>(words.Next() % 64) - 58);
    return (j % 4 < 2) ? v : -v;
}

} // namespace tavrel::dsp
