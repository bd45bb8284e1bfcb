#include "dsp/ErfBlock.h"
#include "dsp/TanhBlock.h"

#include "tests/dsp/BitExactCheck.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// A curve's reference and the spread of its random arguments: uniform over
// [0, span), or 2^e (1 + u) for e from lowestExponent on, or raw bits.
struct CaseData {
    const char* name;
    double (*library)(double);
    double span;
    int lowestExponent;
    int exponents;
    std::uint64_t blockSeed;
    std::uint64_t lanesSeed;
};

// Each curve's case: its data, and where its library function changes branch.
struct TanhCase {
    using Curve = tavrel::dsp::TanhCurve;
    // Up to where tanh is 1 (every reduction of expm1), and the exponents
    // down to the tiny case.
    static constexpr CaseData kData = {"tanh", [](double x) { return std::tanh(x); }, 24.0, -62, 70, 11, 12};
    // 2^-55 (tiny), |2x| = 0.5 ln2 and 1.5 ln2 by the high word (expm1's
    // reductions), where expm1's k = |2x| / ln2 rounded changes, 1 (tanh's
    // two formulas) and 22 (tanh is 1).
    static std::vector<double> Thresholds()
    {
        std::vector<double> thresholds = {0x1p-55, std::bit_cast<double>(0x3fd62e4300000000ULL) / 2,
                                          std::bit_cast<double>(0x3ff0a2b200000000ULL) / 2, 1.0, 22.0};
        for (int k = 1; k < 64; ++k)
            thresholds.push_back((k + 0.5) * 0.6931471805599453 / 2);
        return thresholds;
    }
};

struct ErfCase {
    using Curve = tavrel::dsp::ErfCurve;
    // Up to where erf is 1 (every range and every entry of exp's table), and
    // the exponents down to the tiniest case.
    static constexpr CaseData kData = {"erf", [](double x) { return std::erf(x); }, 7.0, -1026, 1030, 21, 22};
    // All on the high word: 2^-1015 and 2^-28 (the tiny cases), 0.84375,
    // 1 (where |x| - 1 is 0), 1.25, 1 / 0.35 and 6 (erf is 1).
    static std::vector<double> Thresholds()
    {
        std::vector<double> thresholds;
        for (std::uint64_t highWord :
             {0x00800000ULL, 0x3e300000ULL, 0x3feb0000ULL, 0x3ff00000ULL, 0x3ff40000ULL, 0x4006db6eULL, 0x40180000ULL})
            thresholds.push_back(std::bit_cast<double>(highWord << 32));
        return thresholds;
    }
};

template <class Case>
class CurveBlockTest : public ::testing::Test {
protected:
    // The values at and around every threshold, and the specials, both signs.
    static std::vector<double> EdgeArguments()
    {
        std::vector<double> edges = {0.0,
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::bit_cast<double>(0x7ff800000000beefULL)};
        for (double t : Case::Thresholds())
            tavrel::test::AddNeighbours(edges, t);
        tavrel::test::AddNegatives(edges);
        return edges;
    }

    // The edges, then 2^22 random arguments of either sign (raw bit patterns,
    // NaNs and infinities among them).
    static std::vector<double> Arguments(std::uint64_t seed)
    {
        std::vector<double> in = EdgeArguments();
        constexpr CaseData data = Case::kData;
        const std::vector<double> random =
            tavrel::test::RandomArguments(1 << 22, seed, data.span, data.lowestExponent, data.exponents);
        in.insert(in.end(), random.begin(), random.end());
        return in;
    }

    using Block = tavrel::simd::LaneCurve<typename Case::Curve>;
    static constexpr CaseData kData = Case::kData;

    static void SetUpTestSuite() { Block::Prepare(); }
};

using Curves = ::testing::Types<TanhCase, ErfCase>;
TYPED_TEST_SUITE(CurveBlockTest, Curves);

TYPED_TEST(CurveBlockTest, GivesTheLibraryBitForBit)
{
    using Test = CurveBlockTest<TypeParam>;
    tavrel::test::ExpectBlockGivesLibraryBits(Test::Block::Process, Test::kData.library, Test::kData.name,
                                              Test::Arguments(Test::kData.blockSeed));
}

// Every group in lanes, none handed to the library for a special value: the
// edges too, each beside neighbours of other ranges.
TYPED_TEST(CurveBlockTest, LanesAloneGiveTheLibraryBitsWhereTheyAreUsed)
{
    using Test = CurveBlockTest<TypeParam>;
    if (!Test::Block::UsesLanes())
        GTEST_SKIP() << "std::" << Test::kData.name << " one sample at a time in this process";
    tavrel::test::ExpectLanesGiveLibraryBits(TypeParam::Curve::Lanes, Test::kData.library, Test::kData.name,
                                             Test::Arguments(Test::kData.lanesSeed));
}

// The same in eight lanes, for the curves that have them.
TYPED_TEST(CurveBlockTest, WideLanesAloneGiveTheLibraryBitsWhereTheyAreUsed)
{
    using Test = CurveBlockTest<TypeParam>;
    if constexpr (!Test::Block::kHasWideLanes) {
        GTEST_SKIP() << "std::" << Test::kData.name << " has no eight-lane form";
    } else {
        if (Test::Block::Width() != 8)
            GTEST_SKIP() << "std::" << Test::kData.name << " not in eight lanes in this process";
        tavrel::test::ExpectLanesGiveLibraryBits(TypeParam::Curve::WideLanes, Test::kData.library, Test::kData.name,
                                                 Test::Arguments(Test::kData.lanesSeed));
    }
}

TYPED_TEST(CurveBlockTest, LanesRunWhereTheProcessorAndLibraryHaveThem)
{
    // The check passing on the systems we build for is what makes the Soft A
    // and Tape clippers fast; a failing check would keep them correct but slow.
    using Test = CurveBlockTest<TypeParam>;
    if (!tavrel::simd::ProcessorHasFourLanes())
        GTEST_SKIP() << "no AVX2 and FMA, or not glibc on x86-64";
    EXPECT_TRUE(Test::Block::Prepare());
    const bool wide = Test::Block::kHasWideLanes && tavrel::simd::ProcessorHasEightLanes();
    EXPECT_EQ(Test::Block::Width(), wide ? 8 : 4);
}

} // namespace
