#include "dsp/ErfBlock.h"

#include "tests/dsp/BitExactCheck.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using tavrel::dsp::ErfBlock;

namespace {

double LibraryErf(double x) { return std::erf(x); }

// The values at and around every place where erf changes branch, all on the
// high word: 2^-1015 and 2^-28 (the tiny cases), 0.84375, 1.25, 1 / 0.35,
// 6 (erf is 1), and 1 (where |x| - 1 is 0); and the specials.
std::vector<double> EdgeArguments()
{
    std::vector<double> edges = {0.0,
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::bit_cast<double>(0x7ff800000000beefULL)};
    for (std::uint64_t highWord : {0x00800000ULL, 0x3e300000ULL, 0x3feb0000ULL, 0x3ff00000ULL, 0x3ff40000ULL,
                                   0x4006db6eULL, 0x40180000ULL})
        tavrel::test::AddNeighbours(edges, std::bit_cast<double>(highWord << 32));
    tavrel::test::AddNegatives(edges);
    return edges;
}

// Uniform over 0 .. 7 (every range, up to where erf is 1, and every entry of
// exp's table), spread over the exponents down to the tiniest case, and raw
// bit patterns; both signs.
std::vector<double> RandomArguments(std::size_t count, std::uint64_t seed)
{
    return tavrel::test::RandomArguments(count, seed, 7.0, -1026, 1030);
}

} // namespace

TEST(ErfBlock, GivesStdErfBitForBit)
{
    std::vector<double> in = EdgeArguments();
    const std::vector<double> random = RandomArguments(1 << 22, 21);
    in.insert(in.end(), random.begin(), random.end());
    tavrel::test::ExpectBlockGivesLibraryBits(ErfBlock, LibraryErf, "erf", in);
}

TEST(ErfBlock, LanesAloneGiveStdErfWhereTheyAreUsed)
{
    if (!tavrel::dsp::ErfBlockUsesLanes())
        GTEST_SKIP() << "std::erf one sample at a time in this process";
    // The edges in lanes too, each beside neighbours of other ranges.
    std::vector<double> in = EdgeArguments();
    const std::vector<double> random = RandomArguments(1 << 22, 22);
    in.insert(in.end(), random.begin(), random.end());
    tavrel::test::ExpectLanesGiveLibraryBits(tavrel::dsp::ErfLanesForTest, LibraryErf, "erf", in);
}

TEST(ErfBlock, LanesRunWhereTheProcessorAndLibraryHaveThem)
{
    // The load-time check passing on the systems we build for is what makes
    // the Tape clipper fast; a failing check would keep it correct but slow.
    if (!tavrel::dsp::ErfLanesBuilt())
        GTEST_SKIP() << "no AVX2 and FMA, or not glibc on x86-64";
    EXPECT_TRUE(tavrel::dsp::ErfBlockUsesLanes());
}
