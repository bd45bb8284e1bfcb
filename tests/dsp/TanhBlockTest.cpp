#include "dsp/TanhBlock.h"

#include "tests/dsp/BitExactCheck.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using tavrel::dsp::TanhBlock;

namespace {

// The values at and around every place where tanh or expm1 changes branch:
// 2^-55 (tiny), |2x| = 0.5 ln2 and 1.5 ln2 by the high word (expm1's
// reductions), where its k changes, 1 (tanh's two formulas), 22 (tanh is
// 1), and the specials.
std::vector<double> EdgeArguments()
{
    std::vector<double> edges = {0.0,
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::bit_cast<double>(0x7ff800000000beefULL)};
    std::vector<double> thresholds = {0x1p-55, std::bit_cast<double>(0x3fd62e4300000000ULL) / 2,
                                      std::bit_cast<double>(0x3ff0a2b200000000ULL) / 2, 1.0, 22.0};
    // Where expm1's k = |2x| / ln2 rounded changes.
    for (int k = 1; k < 64; ++k)
        thresholds.push_back((k + 0.5) * 0.6931471805599453 / 2);
    for (double t : thresholds)
        tavrel::test::AddNeighbours(edges, t);
    tavrel::test::AddNegatives(edges);
    return edges;
}

// Uniform over where tanh is not yet 1 (every reduction of expm1), spread
// over the exponents down to the tiny case, and raw bit patterns.
std::vector<double> RandomArguments(std::size_t count, std::uint64_t seed)
{
    return tavrel::test::RandomArguments(count, seed, 24.0, -62, 70);
}

double LibraryTanh(double x) { return std::tanh(x); }

} // namespace

TEST(TanhBlock, GivesStdTanhBitForBit)
{
    std::vector<double> in = EdgeArguments();
    const std::vector<double> random = RandomArguments(1 << 22, 11);
    in.insert(in.end(), random.begin(), random.end());
    tavrel::test::ExpectBlockGivesLibraryBits(TanhBlock, LibraryTanh, "tanh", in);
}

TEST(TanhBlock, LanesAloneGiveStdTanhWhereTheyAreUsed)
{
    if (!tavrel::dsp::TanhBlockUsesLanes())
        GTEST_SKIP() << "std::tanh one sample at a time in this process";
    tavrel::test::ExpectLanesGiveLibraryBits(tavrel::dsp::TanhLanesForTest, LibraryTanh, "tanh",
                                             RandomArguments(1 << 22, 12));
}

TEST(TanhBlock, LanesRunWhereTheProcessorAndLibraryHaveThem)
{
    // The load-time check passing on the systems we build for is what makes
    // the Soft A clipper fast; a failing check would keep it correct but slow.
    if (!tavrel::dsp::TanhLanesBuilt())
        GTEST_SKIP() << "no AVX2 and FMA, or not glibc on x86-64";
    EXPECT_TRUE(tavrel::dsp::TanhBlockUsesLanes());
}
