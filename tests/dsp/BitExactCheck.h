#pragma once

// Checks that a block function gives a library function's bits, sample for
// sample: the arguments around a threshold, and the comparisons themselves
// with a report of what differs.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tavrel::test {

using Library = double (*)(double);
using Block = void (*)(const double* in, double* out, int count) noexcept;

// threshold and the steps-1 doubles either side of it (the rounding of a
// branch or a reduction lands within a few).
inline void AddNeighbours(std::vector<double>& values, double threshold, int steps = 64)
{
    double below = threshold;
    double above = threshold;
    for (int step = 0; step < steps; ++step) {
        values.push_back(below);
        values.push_back(above);
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, HUGE_VAL);
    }
}

// values followed by their negatives.
inline void AddNegatives(std::vector<double>& values)
{
    const std::size_t positive = values.size();
    for (std::size_t j = 0; j < positive; ++j)
        values.push_back(-values[j]);
}

// count arguments of either sign, each a third of the time uniform over
// [0, span), 2^e (1 + u) for e uniform over [lowestExponent, lowestExponent +
// exponents), or a raw bit pattern (NaNs and infinities among them).
inline std::vector<double> RandomArguments(std::size_t count, std::uint64_t seed, double span, int lowestExponent,
                                           int exponents)
{
    std::mt19937_64 rng(seed);
    std::vector<double> values(count);
    for (double& v : values) {
        const double unit = static_cast<double>(rng() >> 11) * 0x1p-53;
        switch (rng() % 3) {
        case 0: v = unit * span; break;
        case 1:
            v = std::ldexp(1.0 + unit, static_cast<int>(rng() % static_cast<unsigned>(exponents)) + lowestExponent);
            break;
        default: v = std::bit_cast<double>(rng()); break;
        }
        if (rng() & 1)
            v = -v;
    }
    return values;
}

// Indices where out differs from reference(in) by so much as a bit.
inline std::vector<std::size_t> Mismatches(Library reference, const std::vector<double>& in,
                                           const std::vector<double>& out)
{
    std::vector<std::size_t> bad;
    for (std::size_t j = 0; j < in.size(); ++j)
        if (std::bit_cast<std::uint64_t>(out[j]) != std::bit_cast<std::uint64_t>(reference(in[j])))
            bad.push_back(j);
    return bad;
}

inline std::string Describe(Library reference, const char* name, const std::vector<double>& in,
                            const std::vector<double>& out, const std::vector<std::size_t>& bad)
{
    if (bad.empty())
        return {};
    char text[200];
    const std::size_t j = bad.front();
    std::snprintf(text, sizeof text, "%zu differ; first %s(%a) gave %a, the library %a", bad.size(), name, in[j],
                  out[j], reference(in[j]));
    return text;
}

// block(in) against reference over whole groups of four, a tail of one to
// three, and in place.
inline void ExpectBlockGivesLibraryBits(Block block, Library reference, const char* name, const std::vector<double>& in)
{
    for (std::size_t length : {in.size(), in.size() - 1, in.size() - 3}) {
        std::vector<double> part(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
        std::vector<double> out(length);
        block(part.data(), out.data(), static_cast<int>(length));
        const auto bad = Mismatches(reference, part, out);
        EXPECT_TRUE(bad.empty()) << length << " samples: " << Describe(reference, name, part, out, bad);
    }
    std::vector<double> inPlace = in;
    block(inPlace.data(), inPlace.data(), static_cast<int>(inPlace.size()));
    EXPECT_TRUE(Mismatches(reference, in, inPlace).empty());
}

// The lanes alone against reference: every group in lanes, none handed back
// for a special value (non-finite arguments become 0.5, the length whole
// groups of four).
inline void ExpectLanesGiveLibraryBits(Block lanes, Library reference, const char* name, std::vector<double> in)
{
    // A whole number of groups for lanes of four and of eight.
    in.resize(in.size() & ~std::size_t{7});
    for (double& v : in)
        if (!std::isfinite(v))
            v = 0.5;
    std::vector<double> out(in.size());
    lanes(in.data(), out.data(), static_cast<int>(in.size()));
    const auto bad = Mismatches(reference, in, out);
    EXPECT_TRUE(bad.empty()) << Describe(reference, name, in, out, bad);
}

} // namespace tavrel::test
