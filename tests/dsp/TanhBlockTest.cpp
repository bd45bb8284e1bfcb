#include "dsp/TanhBlock.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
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
    for (double t : thresholds) {
        double below = t;
        double above = t;
        // 64 steps either side: the rounding of k lands within a few.
        for (int step = 0; step < 64; ++step) {
            edges.push_back(below);
            edges.push_back(above);
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 100.0);
        }
    }
    const std::size_t positive = edges.size();
    for (std::size_t j = 0; j < positive; ++j)
        edges.push_back(-edges[j]);
    return edges;
}

// Uniform over where tanh is not yet 1 (every reduction of expm1), spread
// over the exponents down to the tiny case, and raw bit patterns.
std::vector<double> RandomArguments(std::size_t count, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<double> values(count);
    for (double& v : values) {
        const double unit = static_cast<double>(rng() >> 11) * 0x1p-53;
        switch (rng() % 3) {
        case 0: v = unit * 24.0; break;
        case 1: v = std::ldexp(1.0 + unit, static_cast<int>(rng() % 70) - 62); break;
        default: v = std::bit_cast<double>(rng()); break;
        }
        if (rng() & 1)
            v = -v;
    }
    return values;
}

// Indices where out differs from std::tanh by so much as a bit.
std::vector<std::size_t> Mismatches(const std::vector<double>& in, const std::vector<double>& out)
{
    std::vector<std::size_t> bad;
    for (std::size_t j = 0; j < in.size(); ++j)
        if (std::bit_cast<std::uint64_t>(out[j]) != std::bit_cast<std::uint64_t>(std::tanh(in[j])))
            bad.push_back(j);
    return bad;
}

std::string Describe(const std::vector<double>& in, const std::vector<double>& out, const std::vector<std::size_t>& bad)
{
    if (bad.empty())
        return {};
    char text[160];
    const std::size_t j = bad.front();
    std::snprintf(text, sizeof text, "%zu differ; first tanh(%a) gave %a, std::tanh %a", bad.size(), in[j], out[j],
                  std::tanh(in[j]));
    return text;
}

} // namespace

TEST(TanhBlock, GivesStdTanhBitForBit)
{
    std::vector<double> in = EdgeArguments();
    const std::vector<double> random = RandomArguments(1 << 22, 11);
    in.insert(in.end(), random.begin(), random.end());

    // Whole groups of four, a tail of one to three, and in place.
    for (std::size_t length : {in.size(), in.size() - 1, in.size() - 3}) {
        std::vector<double> part(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
        std::vector<double> out(length);
        TanhBlock(part.data(), out.data(), static_cast<int>(length));
        const auto bad = Mismatches(part, out);
        EXPECT_TRUE(bad.empty()) << length << " samples: " << Describe(part, out, bad);
    }
    std::vector<double> inPlace = in;
    TanhBlock(inPlace.data(), inPlace.data(), static_cast<int>(inPlace.size()));
    EXPECT_TRUE(Mismatches(in, inPlace).empty());
}

TEST(TanhBlock, LanesAloneGiveStdTanhWhereTheyAreUsed)
{
    if (!tavrel::dsp::TanhBlockUsesLanes())
        GTEST_SKIP() << "std::tanh one sample at a time in this process";
    // Every group in lanes, none handed back for a special value.
    std::vector<double> in = RandomArguments(1 << 22, 12);
    for (double& v : in)
        if (!std::isfinite(v))
            v = 0.5;
    std::vector<double> out(in.size());
    tavrel::dsp::TanhLanesForTest(in.data(), out.data(), static_cast<int>(in.size()));
    const auto bad = Mismatches(in, out);
    EXPECT_TRUE(bad.empty()) << Describe(in, out, bad);
}

TEST(TanhBlock, LanesRunWhereTheProcessorAndLibraryHaveThem)
{
    // The load-time check passing on the systems we build for is what makes
    // the Soft A clipper fast; a failing check would keep it correct but slow.
    if (!tavrel::dsp::TanhLanesBuilt())
        GTEST_SKIP() << "no AVX2 and FMA, or not glibc on x86-64";
    EXPECT_TRUE(tavrel::dsp::TanhBlockUsesLanes());
}
