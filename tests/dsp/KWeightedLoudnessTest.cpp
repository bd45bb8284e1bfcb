#include "dsp/KWeightedLoudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using Role = KWeightedLoudness::Role;

struct StateDeleter {
    void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};
using State = std::unique_ptr<ebur128_state, StateDeleter>;

// libebur128 weighs a channel by its role's kind only: 1 in front, 1.41
// for a surround.
int LibraryRole(Role role)
{
    return role == Role::Unused ? EBUR128_UNUSED : role == Role::Surround ? EBUR128_LEFT_SURROUND : EBUR128_CENTER;
}

State LibraryState(int channels, int rate, int mode, const std::vector<Role>& roles)
{
    State st(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), mode));
    for (int c = 0; c < channels; ++c)
        ebur128_set_channel(st.get(), static_cast<unsigned>(c), LibraryRole(roles[c]));
    return st;
}

// Equal bits, so that -inf, NaN and -0 count too.
void ExpectSameBits(double ours, double library, const char* what)
{
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ours), std::bit_cast<std::uint64_t>(library))
        << what << ": ours " << ours << ", libebur128 " << library;
}

// Stretches of noise at levels from subnormal to full scale, silence among
// them, so that blocks fall on both sides of both gates and the filter runs
// where flush-to-zero decides its state.
std::vector<double> Programme(int channels, std::size_t frames, std::mt19937& rng)
{
    const double levels[] = {0.5, 0.0, 0.02, 1e-310, 0.9, 1e-4, 0.25, 3e-308, 0.001};
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::uniform_int_distribution<std::size_t> stretch(1, frames / 6 + 1);
    std::vector<double> out(frames * static_cast<std::size_t>(channels));
    std::size_t at = 0;
    for (int k = 0; at < frames; ++k) {
        const double level = levels[k % std::size(levels)];
        const std::size_t end = std::min(frames, at + stretch(rng));
        for (; at < end; ++at)
            for (int c = 0; c < channels; ++c)
                out[at * channels + c] = level * noise(rng) * (1.0 + 0.3 * c);
    }
    return out;
}

} // namespace

// The integrated loudness and loudness range read what a libebur128 state of
// each mode reads, to the bit. The rates include ones whose rings libebur128
// rounds up to more 100 ms pieces than the window holds (44104 Hz: five for
// the 400 ms blocks, 31 for the 3 s ones) and ones too low for a whole 3 s
// ring (18 and 25 Hz, where its short-term sum skips the missing part);
// channel counts cover quad, 5.1's unused channel and libebur128's defaults
// beyond. Frames arrive in pieces of every size, and are read in between.
TEST(KWeightedLoudness, ReadsAsLibebur128StatesOfBothModes)
{
    struct Case {
        int rate;
        int channels;
        double seconds;
    };
    const Case cases[] = {{48000, 2, 12.5}, {44100, 1, 7.3}, {44104, 2, 9.0}, {96000, 6, 4.2}, {22050, 4, 8.0},
                          {18, 2, 40.0},    {25, 3, 30.0},   {145, 1, 20.0},  {11025, 8, 6.0}, {32000, 5, 5.0},
                          {768000, 1, 3.5}, {8000, 7, 10.0}};
    std::mt19937 rng(1770);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        std::vector<Role> roles;
        const Role defaults[] = {Role::Front, Role::Front, Role::Front, Role::Unused, Role::Surround, Role::Surround};
        for (int k = 0; k < c.channels; ++k)
            roles.push_back(c.channels == 4 ? (k < 2 ? Role::Front : Role::Surround)
                                            : k < 6 ? defaults[k] : Role::Unused);
        KWeightedLoudness ours;
        ASSERT_TRUE(ours.Prepare(c.channels, c.rate, roles.data(), {true, true}));
        const State integrated = LibraryState(c.channels, c.rate, EBUR128_MODE_I, roles);
        const State range = LibraryState(c.channels, c.rate, EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM, roles);
        ASSERT_TRUE(integrated && range);

        const auto frames = static_cast<std::size_t>(c.seconds * c.rate);
        const std::vector<double> programme = Programme(c.channels, frames, rng);
        std::uniform_int_distribution<std::size_t> piece(1, static_cast<std::size_t>(c.rate) / 7 + 1);
        std::size_t reads = 0;
        for (std::size_t at = 0; at < frames;) {
            const std::size_t n = std::min(frames - at, piece(rng));
            const double* in = programme.data() + at * static_cast<std::size_t>(c.channels);
            ours.Feed(in, n);
            ebur128_add_frames_double(integrated.get(), in, n);
            ebur128_add_frames_double(range.get(), in, n);
            at += n;
            if (++reads % 5 == 0 || at == frames) {
                double expectedIntegrated = -100.0, expectedRange = -100.0;
                ebur128_loudness_global(integrated.get(), &expectedIntegrated);
                ebur128_loudness_range(range.get(), &expectedRange);
                ExpectSameBits(ours.IntegratedLoudness(), expectedIntegrated, "integrated");
                ExpectSameBits(ours.LoudnessRange(), expectedRange, "range");
            }
        }
        // At audio rates the programme passed both gates somewhere (a range
        // needs short-term blocks a few seconds apart).
        if (c.rate >= 8000) {
            EXPECT_TRUE(std::isfinite(ours.IntegratedLoudness()));
        }
        if (c.rate >= 8000 && c.seconds >= 5.0) {
            EXPECT_GT(ours.LoudnessRange(), 0.0);
        }
    }
}

// One measure alone keeps only its own ring and reads as before; the other
// reads as a libebur128 state that does not measure it would be taken to:
// no blocks.
TEST(KWeightedLoudness, EachMeasureAlone)
{
    const Role roles[] = {Role::Front, Role::Front};
    std::mt19937 rng(3);
    const std::vector<double> programme = Programme(2, 48000 * 6, rng);
    KWeightedLoudness both, integratedOnly, rangeOnly;
    ASSERT_TRUE(both.Prepare(2, 48000, roles, {true, true}));
    ASSERT_TRUE(integratedOnly.Prepare(2, 48000, roles, {true, false}));
    ASSERT_TRUE(rangeOnly.Prepare(2, 48000, roles, {false, true}));
    for (KWeightedLoudness* k : {&both, &integratedOnly, &rangeOnly})
        k->Feed(programme.data(), programme.size() / 2);
    ExpectSameBits(integratedOnly.IntegratedLoudness(), both.IntegratedLoudness(), "integrated");
    ExpectSameBits(rangeOnly.LoudnessRange(), both.LoudnessRange(), "range");
    EXPECT_EQ(integratedOnly.LoudnessRange(), 0.0);
    EXPECT_EQ(rangeOnly.IntegratedLoudness(), -INFINITY);
}

// A NaN reaches the filter's state and stays there, as in libebur128 (the
// meters' owners leave such blocks out): no later block passes the gates, so
// the reading stays where it was. Preparing again starts afresh.
TEST(KWeightedLoudness, PrepareStartsAgain)
{
    const Role roles[] = {Role::Front};
    std::mt19937 rng(8);
    const std::vector<double> programme = Programme(1, 48000 * 4, rng);
    const std::vector<double> loud(48000, 0.9);
    KWeightedLoudness k;
    ASSERT_TRUE(k.Prepare(1, 48000, roles, {true, true}));
    k.Feed(programme.data(), programme.size());
    const double before = k.IntegratedLoudness();
    const double nan = NAN;
    k.Feed(&nan, 1);
    k.Feed(loud.data(), loud.size());
    ExpectSameBits(k.IntegratedLoudness(), before, "after a NaN");
    ASSERT_TRUE(k.Prepare(1, 48000, roles, {true, true}));
    EXPECT_EQ(k.IntegratedLoudness(), -INFINITY);
    EXPECT_EQ(k.LoudnessRange(), 0.0);
    k.Feed(programme.data(), programme.size());
    ExpectSameBits(k.IntegratedLoudness(), before, "after preparing again");
    EXPECT_FALSE(k.Prepare(65, 48000, roles, {true, true}));
    EXPECT_FALSE(k.Prepared());
}
