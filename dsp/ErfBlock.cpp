// Where this comes from. The four-lane erf repeats, step for step, the GNU C
// Library's erf for double and the exp it calls, to get their bits. The code
// is ours; the algorithms, thresholds, coefficients and table are theirs:
// - erf's ranges (thresholds on the high word), erx, efx and 16 efx, the
//   coefficient sets pp/qq, pa/qa, ra/sa and rb/sb (kR and kS below) and
//   tiny = 1e-300: glibc sysdeps/ieee754/dbl-64/s_erf.c, fdlibm's erf with
//   Naohiko Shimizu's evaluation order for pipelined processors (the shape
//   of R and S below). glibc releases that take a correctly rounded erf from
//   the CORE-MATH project instead give other bits; there the first-use check
//   fails and std::erf serves every sample.
// - exp: glibc sysdeps/ieee754/dbl-64/e_exp.c as x86-64 builds it for
//   processors with AVX2 and FMA (sysdeps/x86_64/fpu/multiarch/e_exp.c
//   selects that build at run time), with its data __exp_data from
//   sysdeps/ieee754/dbl-64/e_exp_data.c for 128 table entries: 128 / ln2,
//   ln2 / 128 in two parts, the rounding shift 1.5 * 2^52, the polynomial
//   C2 .. C5 and the table of 128 (tail, bits) pairs (kExpTable). Both files
//   were written by Arm, which publishes the same routine and data in its
//   optimized-routines (math/exp.c, math/exp_data.c).
// Terms: glibc's libm is under the GNU LGPL 2.1 or later. The erf constants
// come from fdlibm under Sun's notice, which lets anyone use, copy, modify
// and distribute them provided that the notice is preserved. The exp
// constants and table are used under the MIT licence, one of the two that
// Arm offers for optimized-routines (MIT OR Apache-2.0 WITH LLVM-exception),
// which asks that its copyright and permission notice be kept. Both notices:
//
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this
//   software is freely granted, provided that this notice
//   is preserved.
//
//   Copyright (c) 2018, Arm Limited.
//
//   Permission is hereby granted, free of charge, to any person obtaining a
//   copy of this software and associated documentation files (the
//   "Software"), to deal in the Software without restriction, including
//   without limitation the rights to use, copy, modify, merge, publish,
//   distribute, sublicense, and/or sell copies of the Software, and to
//   permit persons to whom the Software is furnished to do so, subject to
//   the following conditions:
//
//   The above copyright notice and this permission notice shall be included
//   in all copies or substantial portions of the Software.
//
//   THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS
//   OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
//   MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT.
//   IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY
//   CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT,
//   TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE
//   SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.

#include "dsp/ErfBlock.h"

#include "platform/simd/PerBlock.h"

#include <cmath>
#include <cstdint>

namespace tavrel::dsp {

using namespace simd;

#ifdef TAVREL_FOUR_LANES

namespace {

// glibc's erf (fdlibm's algorithm, built without fused multiply-adds), for
// finite x, by |x|:
//   < 2^-1015:      (16 x + 16 efx x) / 16, so that nothing underflows early
//   < 2^-28:        x + efx x
//   < 0.84375:      x + x R(x^2) / S(x^2)
//   < 1.25:         erx + R(s) / S(s), s = |x| - 1
//   < 6:            1 - exp(-z^2 - 0.5625) exp((z - |x|)(z + |x|) + R(s) / S(s)) / |x|,
//                   s = 1 / x^2, z = |x| with the low 32 bits cleared, two sets
//                   of R and S either side of 1 / 0.35
//   otherwise:      1 - tiny
// with the sign of x put back (the first three carry it in x). The
// thresholds are on the high word.
//
// Every R and S is evaluated in the same shape:
//   R = ((c3 s + c2) s^2 + (c1 s + c0)) + (c5 s + c4) s^4 + (c7 s + c6) s^6
//   S = (((d3 s + d2) s^2 + (d1 s + 1)) + (d5 s + d4) s^4) + (d7 s + d6) s^6 + d8 s^8
// where a set has fewer terms, the missing coefficients are 0 and give the
// same bits: 0 s + c = c, and adding 0 s^n changes no nonzero sum. So each
// lane picks its set of coefficients and one evaluation serves all four
// ranges.
//
// glibc's exp (the FMA build, chosen where AVX2 and FMA are usable) writes
// x = k ln2 / 128 + r, looks 2^(k/128) up in a table of 128 (tail, bits)
// pairs and evaluates a polynomial of r. erf passes it only arguments in
// [-36.6, -2.1] and [-0.22, -0.02], where it takes neither its tiny nor its
// large-argument path.

// The sets of coefficients, one lane per range: below 0.84375, below 1.25,
// below 1 / 0.35, below 6.
struct Coefficients {
    std::uint64_t bits[4];
};

// clang-format off
constexpr Coefficients kR[8] = {
    {{0x3fc06eba8214db68ULL, 0xbf6359b8bef77538ULL, 0xbf843412600d6435ULL, 0xbf84341239e86f4aULL}},
    {{0xbfd4cd7d691cb913ULL, 0x3fda8d00ad92b34dULL, 0xbfe63416e4ba7360ULL, 0xbfe993ba70c285deULL}},
    {{0xbf9d2a51dbd7194fULL, 0xbfd7d240fbb8c3f1ULL, 0xc0251e0441b0e726ULL, 0xc031c209555f995aULL}},
    {{0xbf77a291236668e4ULL, 0x3fd45fca805120e4ULL, 0xc04f300ae4cba38dULL, 0xc064145d43c5ed98ULL}},
    {{0xbef8ead6120016acULL, 0xbfbc63983d3e28ecULL, 0xc0644cb184282266ULL, 0xc083ec881375f228ULL}},
    {{0x0000000000000000ULL, 0x3fa22a36599795ebULL, 0xc067135cebccabb2ULL, 0xc09004616a2e5992ULL}},
    {{0x0000000000000000ULL, 0xbf61bf380a96073fULL, 0xc054526557e4d2f2ULL, 0xc07e384e9bdc383fULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL, 0xc023a0efc69ac25cULL, 0x0000000000000000ULL}},
};

// d1 .. d8 (d0 is 1 in every set).
constexpr Coefficients kS[8] = {
    {{0x3fd97779cddadc09ULL, 0x3fbb3e6618eee323ULL, 0x4033a6b9bd707687ULL, 0x403e568b261d5190ULL}},
    {{0x3fb0a54c5536cebaULL, 0x3fe14af092eb6f33ULL, 0x4061350c526ae721ULL, 0x40745cae221b9f0aULL}},
    {{0x3f74d022c4d36b0fULL, 0x3fb2635cd99fe9a7ULL, 0x407b290dd58a1a71ULL, 0x409802eb189d5118ULL}},
    {{0x3f215dc9221c1a10ULL, 0x3fc02660e763351fULL, 0x40842b1921ec2868ULL, 0x40a8ffb7688c246aULL}},
    {{0xbed09c4342a26120ULL, 0x3f8bedc26b51dd1cULL, 0x407ad02157700314ULL, 0x40a3f219cedf3be6ULL}},
    {{0x0000000000000000ULL, 0x3f888b545735151dULL, 0x405b28a3ee48ae2cULL, 0x407da874e79fe763ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL, 0x401a47ef8e484a93ULL, 0xc03670e242712d62ULL}},
    {{0x0000000000000000ULL, 0x0000000000000000ULL, 0xbfaeeff2ee749a62ULL, 0x0000000000000000ULL}},
};

// exp's table: for i = 0 .. 127, the tail (2^(i/128) - h) / h and the bits
// of h less i << 45, h being 2^(i/128) rounded to a double.
alignas(64) constexpr std::uint64_t kExpTable[256] = {
    0x0000000000000000ULL, 0x3ff0000000000000ULL, 0x3c9b3b4f1a88bf6eULL, 0x3feff63da9fb3335ULL,
    0xbc7160139cd8dc5dULL, 0x3fefec9a3e778061ULL, 0xbc905e7a108766d1ULL, 0x3fefe315e86e7f85ULL,
    0x3c8cd2523567f613ULL, 0x3fefd9b0d3158574ULL, 0xbc8bce8023f98efaULL, 0x3fefd06b29ddf6deULL,
    0x3c60f74e61e6c861ULL, 0x3fefc74518759bc8ULL, 0x3c90a3e45b33d399ULL, 0x3fefbe3ecac6f383ULL,
    0x3c979aa65d837b6dULL, 0x3fefb5586cf9890fULL, 0x3c8eb51a92fdeffcULL, 0x3fefac922b7247f7ULL,
    0x3c3ebe3d702f9cd1ULL, 0x3fefa3ec32d3d1a2ULL, 0xbc6a033489906e0bULL, 0x3fef9b66affed31bULL,
    0xbc9556522a2fbd0eULL, 0x3fef9301d0125b51ULL, 0xbc5080ef8c4eea55ULL, 0x3fef8abdc06c31ccULL,
    0xbc91c923b9d5f416ULL, 0x3fef829aaea92de0ULL, 0x3c80d3e3e95c55afULL, 0x3fef7a98c8a58e51ULL,
    0xbc801b15eaa59348ULL, 0x3fef72b83c7d517bULL, 0xbc8f1ff055de323dULL, 0x3fef6af9388c8deaULL,
    0x3c8b898c3f1353bfULL, 0x3fef635beb6fcb75ULL, 0xbc96d99c7611eb26ULL, 0x3fef5be084045cd4ULL,
    0x3c9aecf73e3a2f60ULL, 0x3fef54873168b9aaULL, 0xbc8fe782cb86389dULL, 0x3fef4d5022fcd91dULL,
    0x3c8a6f4144a6c38dULL, 0x3fef463b88628cd6ULL, 0x3c807a05b0e4047dULL, 0x3fef3f49917ddc96ULL,
    0x3c968efde3a8a894ULL, 0x3fef387a6e756238ULL, 0x3c875e18f274487dULL, 0x3fef31ce4fb2a63fULL,
    0x3c80472b981fe7f2ULL, 0x3fef2b4565e27cddULL, 0xbc96b87b3f71085eULL, 0x3fef24dfe1f56381ULL,
    0x3c82f7e16d09ab31ULL, 0x3fef1e9df51fdee1ULL, 0xbc3d219b1a6fbffaULL, 0x3fef187fd0dad990ULL,
    0x3c8b3782720c0ab4ULL, 0x3fef1285a6e4030bULL, 0x3c6e149289cecb8fULL, 0x3fef0cafa93e2f56ULL,
    0x3c834d754db0abb6ULL, 0x3fef06fe0a31b715ULL, 0x3c864201e2ac744cULL, 0x3fef0170fc4cd831ULL,
    0x3c8fdd395dd3f84aULL, 0x3feefc08b26416ffULL, 0xbc86a3803b8e5b04ULL, 0x3feef6c55f929ff1ULL,
    0xbc924aedcc4b5068ULL, 0x3feef1a7373aa9cbULL, 0xbc9907f81b512d8eULL, 0x3feeecae6d05d866ULL,
    0xbc71d1e83e9436d2ULL, 0x3feee7db34e59ff7ULL, 0xbc991919b3ce1b15ULL, 0x3feee32dc313a8e5ULL,
    0x3c859f48a72a4c6dULL, 0x3feedea64c123422ULL, 0xbc9312607a28698aULL, 0x3feeda4504ac801cULL,
    0xbc58a78f4817895bULL, 0x3feed60a21f72e2aULL, 0xbc7c2c9b67499a1bULL, 0x3feed1f5d950a897ULL,
    0x3c4363ed60c2ac11ULL, 0x3feece086061892dULL, 0x3c9666093b0664efULL, 0x3feeca41ed1d0057ULL,
    0x3c6ecce1daa10379ULL, 0x3feec6a2b5c13cd0ULL, 0x3c93ff8e3f0f1230ULL, 0x3feec32af0d7d3deULL,
    0x3c7690cebb7aafb0ULL, 0x3feebfdad5362a27ULL, 0x3c931dbdeb54e077ULL, 0x3feebcb299fddd0dULL,
    0xbc8f94340071a38eULL, 0x3feeb9b2769d2ca7ULL, 0xbc87deccdc93a349ULL, 0x3feeb6daa2cf6642ULL,
    0xbc78dec6bd0f385fULL, 0x3feeb42b569d4f82ULL, 0xbc861246ec7b5cf6ULL, 0x3feeb1a4ca5d920fULL,
    0x3c93350518fdd78eULL, 0x3feeaf4736b527daULL, 0x3c7b98b72f8a9b05ULL, 0x3feead12d497c7fdULL,
    0x3c9063e1e21c5409ULL, 0x3feeab07dd485429ULL, 0x3c34c7855019c6eaULL, 0x3feea9268a5946b7ULL,
    0x3c9432e62b64c035ULL, 0x3feea76f15ad2148ULL, 0xbc8ce44a6199769fULL, 0x3feea5e1b976dc09ULL,
    0xbc8c33c53bef4da8ULL, 0x3feea47eb03a5585ULL, 0xbc845378892be9aeULL, 0x3feea34634ccc320ULL,
    0xbc93cedd78565858ULL, 0x3feea23882552225ULL, 0x3c5710aa807e1964ULL, 0x3feea155d44ca973ULL,
    0xbc93b3efbf5e2228ULL, 0x3feea09e667f3bcdULL, 0xbc6a12ad8734b982ULL, 0x3feea012750bdabfULL,
    0xbc6367efb86da9eeULL, 0x3fee9fb23c651a2fULL, 0xbc80dc3d54e08851ULL, 0x3fee9f7df9519484ULL,
    0xbc781f647e5a3ecfULL, 0x3fee9f75e8ec5f74ULL, 0xbc86ee4ac08b7db0ULL, 0x3fee9f9a48a58174ULL,
    0xbc8619321e55e68aULL, 0x3fee9feb564267c9ULL, 0x3c909ccb5e09d4d3ULL, 0x3feea0694fde5d3fULL,
    0xbc7b32dcb94da51dULL, 0x3feea11473eb0187ULL, 0x3c94ecfd5467c06bULL, 0x3feea1ed0130c132ULL,
    0x3c65ebe1abd66c55ULL, 0x3feea2f336cf4e62ULL, 0xbc88a1c52fb3cf42ULL, 0x3feea427543e1a12ULL,
    0xbc9369b6f13b3734ULL, 0x3feea589994cce13ULL, 0xbc805e843a19ff1eULL, 0x3feea71a4623c7adULL,
    0xbc94d450d872576eULL, 0x3feea8d99b4492edULL, 0x3c90ad675b0e8a00ULL, 0x3feeaac7d98a6699ULL,
    0x3c8db72fc1f0eab4ULL, 0x3feeace5422aa0dbULL, 0xbc65b6609cc5e7ffULL, 0x3feeaf3216b5448cULL,
    0x3c7bf68359f35f44ULL, 0x3feeb1ae99157736ULL, 0xbc93091fa71e3d83ULL, 0x3feeb45b0b91ffc6ULL,
    0xbc5da9b88b6c1e29ULL, 0x3feeb737b0cdc5e5ULL, 0xbc6c23f97c90b959ULL, 0x3feeba44cbc8520fULL,
    0xbc92434322f4f9aaULL, 0x3feebd829fde4e50ULL, 0xbc85ca6cd7668e4bULL, 0x3feec0f170ca07baULL,
    0x3c71affc2b91ce27ULL, 0x3feec49182a3f090ULL, 0x3c6dd235e10a73bbULL, 0x3feec86319e32323ULL,
    0xbc87c50422622263ULL, 0x3feecc667b5de565ULL, 0x3c8b1c86e3e231d5ULL, 0x3feed09bec4a2d33ULL,
    0xbc91bbd1d3bcbb15ULL, 0x3feed503b23e255dULL, 0x3c90cc319cee31d2ULL, 0x3feed99e1330b358ULL,
    0x3c8469846e735ab3ULL, 0x3feede6b5579fdbfULL, 0xbc82dfcd978e9db4ULL, 0x3feee36bbfd3f37aULL,
    0x3c8c1a7792cb3387ULL, 0x3feee89f995ad3adULL, 0xbc907b8f4ad1d9faULL, 0x3feeee07298db666ULL,
    0xbc55c3d956dcaebaULL, 0x3feef3a2b84f15fbULL, 0xbc90a40e3da6f640ULL, 0x3feef9728de5593aULL,
    0xbc68d6f438ad9334ULL, 0x3feeff76f2fb5e47ULL, 0xbc91eee26b588a35ULL, 0x3fef05b030a1064aULL,
    0x3c74ffd70a5fddcdULL, 0x3fef0c1e904bc1d2ULL, 0xbc91bdfbfa9298acULL, 0x3fef12c25bd71e09ULL,
    0x3c736eae30af0cb3ULL, 0x3fef199bdd85529cULL, 0x3c8ee3325c9ffd94ULL, 0x3fef20ab5fffd07aULL,
    0x3c84e08fd10959acULL, 0x3fef27f12e57d14bULL, 0x3c63cdaf384e1a67ULL, 0x3fef2f6d9406e7b5ULL,
    0x3c676b2c6c921968ULL, 0x3fef3720dcef9069ULL, 0xbc808a1883ccb5d2ULL, 0x3fef3f0b555dc3faULL,
    0xbc8fad5d3ffffa6fULL, 0x3fef472d4a07897cULL, 0xbc900dae3875a949ULL, 0x3fef4f87080d89f2ULL,
    0x3c74a385a63d07a7ULL, 0x3fef5818dcfba487ULL, 0xbc82919e2040220fULL, 0x3fef60e316c98398ULL,
    0x3c8e5a50d5c192acULL, 0x3fef69e603db3285ULL, 0x3c843a59ac016b4bULL, 0x3fef7321f301b460ULL,
    0xbc82d52107b43e1fULL, 0x3fef7c97337b9b5fULL, 0xbc892ab93b470dc9ULL, 0x3fef864614f5a129ULL,
    0x3c74b604603a88d3ULL, 0x3fef902ee78b3ff6ULL, 0x3c83c5ec519d7271ULL, 0x3fef9a51fbc74c83ULL,
    0xbc8ff7128fd391f0ULL, 0x3fefa4afa2a490daULL, 0xbc8dae98e223747dULL, 0x3fefaf482d8e67f1ULL,
    0x3c8ec3bc41aa2008ULL, 0x3fefba1bee615a27ULL, 0x3c842b94c3a9eb32ULL, 0x3fefc52b376bba97ULL,
    0x3c8a64a931d185eeULL, 0x3fefd0765b6e4540ULL, 0xbc8e37bae43be3edULL, 0x3fefdbfdad9cbe14ULL,
    0x3c77893b4d91cd9dULL, 0x3fefe7c1819e90d8ULL, 0x3c5305c14160cc89ULL, 0x3feff3c22b8f71f1ULL,
};
// clang-format on

// The coefficient set of each lane: index is 0 .. 3 in each 64-bit lane.
[[TAVREL_LANES_TARGET]] inline Lanes Pick(const Coefficients& c, __m256i selector) noexcept
{
    const __m256i all = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.bits));
    return _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(all, selector));
}

// c[n + 1] s + c[n], the coefficients of each lane's range.
[[TAVREL_LANES_TARGET]] inline Lanes Term(const Coefficients* c, int n, Lanes s, __m256i selector) noexcept
{
    return _mm256_add_pd(_mm256_mul_pd(Pick(c[n + 1], selector), s), Pick(c[n], selector));
}

// |x| below the double whose high word is highWord and low word 0.
[[TAVREL_LANES_TARGET]] inline Lanes Below(Lanes magnitude, std::uint64_t highWord) noexcept
{
    return _mm256_cmp_pd(magnitude, FromBits(highWord << 32), _CMP_LT_OQ);
}

// The table's (tail, bits) pair for 2^(k/128), k taken modulo 128.
inline __m128i ExpTablePair(std::uint64_t k) noexcept
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kExpTable + 2 * (k & 0x7f)));
}

[[TAVREL_LANES_TARGET]] inline Lanes Exp(Lanes x) noexcept
{
    const Lanes shift = FromBits(0x4338000000000000ULL);                          // 1.5 * 2^52
    const Lanes kd0 = _mm256_fmadd_pd(x, FromBits(0x40671547652b82feULL), shift); // 128 / ln2
    const __m256i ki = _mm256_castpd_si256(kd0);
    const Lanes kd = _mm256_sub_pd(kd0, shift);
    Lanes r = _mm256_fmadd_pd(kd, FromBits(0xbf762e42fefa0000ULL), x); // -ln2 / 128, high part
    r = _mm256_fmadd_pd(kd, FromBits(0xbd0cf79abc9e3b3aULL), r);       // and low part
    // Each lane's (tail, bits) pair in one load: faster than two gathers.
    alignas(32) std::uint64_t k[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(k), ki);
    const __m256i pairs01 = _mm256_inserti128_si256(_mm256_castsi128_si256(ExpTablePair(k[0])), ExpTablePair(k[2]), 1);
    const __m256i pairs23 = _mm256_inserti128_si256(_mm256_castsi128_si256(ExpTablePair(k[1])), ExpTablePair(k[3]), 1);
    const Lanes tail = _mm256_castsi256_pd(_mm256_unpacklo_epi64(pairs01, pairs23));
    const __m256i scaleBits = _mm256_add_epi64(_mm256_unpackhi_epi64(pairs01, pairs23), _mm256_slli_epi64(ki, 45));

    const Lanes c23 = _mm256_fmadd_pd(r, FromBits(0x3fc555555555543cULL), FromBits(0x3fdffffffffffdbdULL));
    const Lanes tailPlusR = _mm256_add_pd(r, tail);
    const Lanes r2 = _mm256_mul_pd(r, r);
    const Lanes c45 = _mm256_fmadd_pd(r, FromBits(0x3f81111167a4d017ULL), FromBits(0x3fa55555cf172b91ULL));
    const Lanes low = _mm256_fmadd_pd(c23, r2, tailPlusR);
    const Lanes tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), c45, low);
    const Lanes scale = _mm256_castsi256_pd(scaleBits);
    return _mm256_fmadd_pd(scale, tmp, scale);
}

[[TAVREL_LANES_TARGET]] inline Lanes ErfOfFinite(Lanes x) noexcept
{
    const Lanes signBit = Splat(-0.0);
    const Lanes one = Splat(1.0);
    const Lanes magnitude = _mm256_andnot_pd(signBit, x);
    const Lanes sign = _mm256_and_pd(signBit, x);
    const Lanes belowMiddle = Below(magnitude, 0x3feb0000);     // 0.84375
    const Lanes belowTail = Below(magnitude, 0x3ff40000);       // 1.25
    const Lanes belowFarTail = Below(magnitude, 0x4006db6e);    // 1 / 0.35
    const Lanes belowSaturation = Below(magnitude, 0x40180000); // 6: erf is 1 less a tiny amount
    const Lanes tiny = Below(magnitude, 0x3e300000);            // 2^-28
    const Lanes tinier = Below(magnitude, 0x00800000);          // 2^-1015

    // The range, 0 .. 3, as the pair of 32-bit elements (2 range, 2 range + 1)
    // that picks its coefficients.
    const Lanes unit = FromBits(1);
    const __m256i range = _mm256_add_epi64(_mm256_add_epi64(_mm256_castpd_si256(_mm256_andnot_pd(belowMiddle, unit)),
                                                            _mm256_castpd_si256(_mm256_andnot_pd(belowTail, unit))),
                                           _mm256_castpd_si256(_mm256_andnot_pd(belowFarTail, unit)));
    const __m256i even = _mm256_slli_epi64(range, 1);
    const __m256i selector =
        _mm256_or_si256(even, _mm256_slli_epi64(_mm256_add_epi64(even, _mm256_set1_epi64x(1)), 32));

    const Lanes square = _mm256_mul_pd(x, x);
    Lanes s = _mm256_blendv_pd(_mm256_div_pd(one, square), _mm256_sub_pd(magnitude, one), belowTail);
    s = _mm256_blendv_pd(s, square, belowMiddle);
    const Lanes s2 = _mm256_mul_pd(s, s);
    const Lanes s4 = _mm256_mul_pd(s2, s2);
    const Lanes s6 = _mm256_mul_pd(s4, s2);
    const Lanes s8 = _mm256_mul_pd(s4, s4);
    Lanes numerator = _mm256_add_pd(_mm256_mul_pd(Term(kR, 2, s, selector), s2), Term(kR, 0, s, selector));
    numerator = _mm256_add_pd(numerator, _mm256_mul_pd(Term(kR, 4, s, selector), s4));
    numerator = _mm256_add_pd(numerator, _mm256_mul_pd(Term(kR, 6, s, selector), s6));
    Lanes denominator = _mm256_add_pd(_mm256_mul_pd(Term(kS, 1, s, selector), s2),
                                      _mm256_add_pd(_mm256_mul_pd(Pick(kS[0], selector), s), one));
    denominator = _mm256_add_pd(denominator, _mm256_mul_pd(Term(kS, 3, s, selector), s4));
    denominator = _mm256_add_pd(denominator, _mm256_mul_pd(Term(kS, 5, s, selector), s6));
    denominator = _mm256_add_pd(denominator, _mm256_mul_pd(s8, Pick(kS[7], selector)));
    Lanes ratio = _mm256_div_pd(numerator, denominator);

    // Below 1.25 and below 2^-28: x + x ratio, with efx for the ratio.
    ratio = _mm256_blendv_pd(ratio, FromBits(0x3fc06eba8214db69ULL), tiny);
    Lanes result = _mm256_add_pd(_mm256_mul_pd(x, ratio), x);
    const Lanes tinierResult = _mm256_mul_pd(
        _mm256_add_pd(_mm256_mul_pd(x, Splat(16.0)), _mm256_mul_pd(x, FromBits(0x40006eba8214db69ULL))), Splat(0.0625));
    result = _mm256_blendv_pd(result, tinierResult, tinier);

    // From 0.84375 up, erf(|x|), then the sign.
    Lanes positive = _mm256_add_pd(ratio, FromBits(0x3feb0ac160000000ULL)); // erx
    if (_mm256_movemask_pd(_mm256_andnot_pd(belowTail, belowSaturation)) != 0) {
        const Lanes z = _mm256_and_pd(magnitude, FromBits(0xffffffff00000000ULL));
        const Lanes first = Exp(_mm256_sub_pd(_mm256_mul_pd(_mm256_xor_pd(z, signBit), z), Splat(0.5625)));
        const Lanes second =
            Exp(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(z, magnitude), _mm256_add_pd(z, magnitude)), ratio));
        const Lanes tail = _mm256_sub_pd(one, _mm256_div_pd(_mm256_mul_pd(second, first), magnitude));
        positive = _mm256_blendv_pd(tail, positive, belowTail);
    }
    const Lanes saturated = _mm256_sub_pd(one, FromBits(0x01a56e1fc2f8f359ULL)); // 1 - 1e-300
    positive = _mm256_blendv_pd(saturated, positive, belowSaturation);
    return _mm256_blendv_pd(_mm256_xor_pd(positive, sign), result, belowMiddle);
}

[[TAVREL_LANES_TARGET, TAVREL_PER_BLOCK]] void ErfLanes(const double* in, double* out, int count) noexcept
{
    RunLanes<ErfOfFinite, ErfCurve::Library>(in, out, count);
}

} // namespace

[[TAVREL_PER_BLOCK]] void ErfCurve::Lanes(const double* in, double* out, int count) noexcept
{
    ErfLanes(in, out, count);
}

#else

[[TAVREL_PER_BLOCK]] void ErfCurve::Lanes(const double* in, double* out, int count) noexcept
{
    OneByOne<Library>(in, out, count);
}

#endif

// Uniform over where erf is not yet 1 (every range and every table entry of
// exp), and 2^-1020 .. 2^3 for the small ranges, both signs.
double ErfCurve::CheckArgument(int j, CheckWords& words) noexcept
{
    const double unit = words.Unit();
    const double v = (j % 2 == 0) ? unit * 6.5 : std::ldexp(1.0 + unit, static_cast<int>(words.Next() % 1024) - 1021);
    return (j % 4 < 2) ? v : -v;
}

} // namespace tavrel::dsp
