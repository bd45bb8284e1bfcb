/*
 * Pins the parameter table and plug-in configuration that hosts see, so that any renamed,
 * reordered or re-ranged parameter fails a test. Each test gets a freshly constructed plug-in from
 * the fixture that is never prepared for processing. The tests check names, normalized defaults,
 * labels, ranges and steps, display texts, how Set and SetNormalized constrain values, and the
 * fields of the configuration. They also check the state right after construction and that idle
 * work on an instance that was never reset runs and frees cleanly.
 */
#include "PluginTestSupport.h"
#include "support/RecordingWebView.h"

#include <gtest/gtest.h>

// Every test in this executable works in a private settings folder.
static ScopedConfigHome configHome;

namespace {

using tavrel::framework::IParam;

class ParamTableTest : public ::testing::Test {
protected:
    // Built with a default InstanceInfo and never given a rate or block size, so the tests see the
    // bare constructed state.
    TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
    // Converts the enum to its table index and dereferences it, so the id must name an existing
    // parameter.
    IParam& Param(ParamId id) { return *plugin.GetParam(ToIndex(id)); }
};

TEST_F(ParamTableTest, NamesAndOrderArePinned)
{
    const char* names[kNumParams] = {"Clipper Gain",          "Clipper Type", "Clipper oversampling", "Clipper enabled",
                                     "Limiter Gain",          "Limiter Type", "Limiter Release",      "Limiter ceiling",
                                     "Sync release to Tempo", "Auto release", "Limiter oversampling", "Limiter enabled",
                                     "Gain compensation",     "Delta",        "Limiter lookahead"};
    // ASSERT rather than EXPECT, so the loop never indexes past a shorter table.
    ASSERT_EQ(plugin.NParams(), kNumParams);
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(plugin.GetParam(i)->GetName(), names[i]) << "index " << i;
}

TEST_F(ParamTableTest, DefaultNormalizedValuesAsHostsSeeThem)
{
    // Each entry is (default − min) / (max − min). For example, Clipper Gain at 0 dB on −6..24
    // gives 6/30 = 0.2, Limiter Release at 100 ms on 1..500 gives 99/499, and the ceiling at −0.2
    // dB on −15..0 gives 14.8/15 = 74/75.
    const double expected[kNumParams] = {0.2,         0.25, 0.0, 1.0, 0.2, 0.75, 99.0 / 499.0, 74.0 / 75.0,
                                         11.0 / 21.0, 0.0,  0.0, 1.0, 0.0, 0.0,  0.0};
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_NEAR(plugin.GetParam(i)->GetNormalized(), expected[i], 1e-12) << plugin.GetParam(i)->GetName();
}

TEST_F(ParamTableTest, KindsLabelsRangesAndSteps)
{
    struct Row {
        ParamId id;
        const char* label;
        double min, max, step;
        bool stepped;
    };
    // Only a sample of the kinds is pinned: continuous dB and ms values with their steps, and
    // stepped choices with an empty label.
    const Row rows[] = {
        {ParamId::ClipperGain, "dB", -6, 24, 0.1, false},  {ParamId::ClipperType, "", 0, 4, 1, true},
        {ParamId::LimiterRelease, "ms", 1, 500, 1, false}, {ParamId::LimiterCeiling, "dB", -15, 0, 0.1, false},
        {ParamId::SyncReleaseToTempo, "", 0, 21, 1, true}, {ParamId::Delta, "", 0, 1, 1, true},
    };
    for (const auto& row : rows) {
        const IParam& p = Param(row.id);
        EXPECT_EQ(p.GetLabel(), row.label) << p.GetName();
        EXPECT_EQ(p.GetMin(), row.min) << p.GetName();
        EXPECT_EQ(p.GetMax(), row.max) << p.GetName();
        // The step is compared within a few ulps because 0.1 has no exact binary form, while the
        // bounds are whole numbers compared exactly.
        EXPECT_DOUBLE_EQ(p.GetStep(), row.step) << p.GetName();
        EXPECT_EQ(p.IsStepped(), row.stepped) << p.GetName();
    }
}

TEST_F(ParamTableTest, DisplayTextsAreExact)
{
    EXPECT_EQ(Param(ParamId::LimiterType).GetDisplayText(2), "Borvik Rv2");
    EXPECT_EQ(Param(ParamId::ClipperType).GetDisplayText(1), "Soft A");
    EXPECT_EQ(Param(ParamId::ClipperOversampling).GetDisplayText(4), "16X");
    EXPECT_EQ(Param(ParamId::SyncReleaseToTempo).GetDisplayText(0), "No sync");
    EXPECT_EQ(Param(ParamId::SyncReleaseToTempo).GetDisplayText(21), "2.");
    EXPECT_EQ(Param(ParamId::Delta).GetDisplayText(0), "off");
    EXPECT_EQ(Param(ParamId::Delta).GetDisplayText(1), "on");
    // There are twenty-two texts, one for each whole value from 0 ("No sync") to 21 ("2.").
    EXPECT_EQ(Param(ParamId::SyncReleaseToTempo).NDisplayTexts(), 22);
}

TEST_F(ParamTableTest, ConstrainRoundsSteppedKindsOnlyAndClamps)
{
    IParam& type = Param(ParamId::LimiterType);
    type.SetNormalized(0.6); // 2.4 -> 2
    EXPECT_EQ(type.Value(), 2.0);
    type.Set(2.5); // halves away from zero
    EXPECT_EQ(type.Value(), 3.0);
    type.Set(-0.5);
    EXPECT_EQ(type.Value(), 0.0);
    type.Set(7);
    EXPECT_EQ(type.Value(), 4.0);

    // Clipper Gain is not stepped, so its 0.1 step does not round the value. 0.123 maps to −6 +
    // 3.69 = −2.31.
    IParam& gain = Param(ParamId::ClipperGain);
    gain.SetNormalized(0.123);
    EXPECT_DOUBLE_EQ(gain.Value(), -6.0 + 0.123 * 30.0); // not rounded to 0.1

    // Out-of-range plain values clamp to the bounds: 3 dB drops to the 0 dB ceiling, and 0 or 900
    // ms land on 1 or 500 ms.
    Param(ParamId::LimiterCeiling).Set(3.0);
    EXPECT_EQ(Param(ParamId::LimiterCeiling).Value(), 0.0);
    Param(ParamId::LimiterRelease).Set(0.0);
    EXPECT_EQ(Param(ParamId::LimiterRelease).Value(), 1.0);
    Param(ParamId::LimiterRelease).Set(900.0);
    EXPECT_EQ(Param(ParamId::LimiterRelease).Value(), 500.0);
    // The top of the normalized range is the last tempo choice, 21.
    Param(ParamId::SyncReleaseToTempo).SetNormalized(1.0);
    EXPECT_EQ(Param(ParamId::SyncReleaseToTempo).Value(), 21.0);
}

TEST_F(ParamTableTest, ConfigurationThatHostsSee)
{
    const auto& config = plugin.GetConfig();
    EXPECT_STREQ(config.channelIOStr, "1-1 2-2");
    EXPECT_STREQ(config.pluginName, "TavrelBorvikRv3");
    EXPECT_STREQ(config.mfrName, "Tavrel");
    // The version word hosts are given, read back as text, is the project version.
    EXPECT_EQ(plugin.GetVersionText(), kVersionText);
    EXPECT_EQ(config.uniqueId, 0x6F446A36);
    EXPECT_EQ(config.mfrId, 0x5476526C);
    EXPECT_EQ(config.nPresets, 1);
    EXPECT_EQ(config.plugWidth, 800);
    EXPECT_EQ(config.plugHeight, 600);
    EXPECT_EQ(config.plugMinWidth, 266);
    EXPECT_EQ(config.plugMaxWidth, 2400);
    EXPECT_EQ(config.plugMinHeight, 200);
    EXPECT_EQ(config.plugMaxHeight, 1800);
    EXPECT_FALSE(config.hostResize);
    EXPECT_STREQ(config.bundleId, "");
    EXPECT_STREQ(config.appGroupId, "");
    // The configuration built with the flag set carries the bundle and app-group identifiers that
    // the default one leaves empty.
    const auto mac = MakePluginConfig(true);
    EXPECT_STREQ(mac.bundleId, "com.Tavrel.vst3.TavrelBorvikRv3");
    EXPECT_STREQ(mac.appGroupId, "group.com.Tavrel.TavrelBorvikRv3");
}

TEST_F(ParamTableTest, StateRightAfterConstruction)
{
    TavrelBorvikRv3Probe probe(plugin);
    EXPECT_EQ(probe.ReleaseHigh(), 500.0);
    EXPECT_EQ(probe.ReleaseRunningMin(), 500.0);
    EXPECT_EQ(probe.ReleaseLow(), 1.0);
    // The running range starts inverted, with the minimum at the upper bound (500) and the maximum
    // at zero.
    EXPECT_EQ(probe.ReleaseRunningMax(), 0.0);
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(probe.RawCachedValue(i), 0.0) << "index " << i; // defaults arrive with the first pass
    // The private settings folder holds no preferences file, so the mode reads as 0.
    EXPECT_EQ(plugin.GetDarkMode(), 0);
}

// Hosts scan plug-ins by creating and destroying them without ever preparing
// them, and an editor may open before the first reset: the idle work then
// reads meters that never had a rate and still sends readings.
TEST_F(ParamTableTest, AnObjectNeverResetRunsItsIdleWorkAndFrees)
{
    // This is a separate instance, so that destroying it happens inside the test, where ASan can
    // observe it.
    auto other = std::make_unique<TavrelBorvikRv3>(tavrel::framework::InstanceInfo{});
    tavrel::test::RecordingWebView view;
    other->AttachWebView(&view);
    other->HandleIdle();
    EXPECT_FALSE(view.scripts.empty());
    // The view is detached before the plug-in is freed, so destruction runs with no web view
    // attached.
    other->AttachWebView(nullptr);
    other.reset(); // ASan reports any leak or double free
}

} // namespace
