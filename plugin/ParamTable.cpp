/*
 * Builds the configuration every module hands the framework and sets up each host parameter,
 * reaching each one by its ParamId position through GetParam. The parameter count, channel layout,
 * names and codes all come from ParamTable.h, so the config and the parameter list stay in step.
 * InitParameters dereferences what GetParam returns, so it needs the plug-in's parameter objects
 * to exist already.
 */
#include "plugin/ParamTable.h"

#include <cstddef>

using tavrel::framework::Config;
using tavrel::framework::IParam;
using tavrel::framework::PluginBase;

// Triplets are 0.33 of the plain length and dotted 1.5 times it.
const double tempoSyncFactors[21] = {
    0.04125, 0.125, 0.1875, // 1/32t 1/32 1/32.
    0.0825,  0.25,  0.375,  // 1/16t 1/16 1/16.
    0.165,   0.5,   0.75,   // 1/8t 1/8 1/8.
    0.33,    1.0,   1.5,    // 1/4t 1/4 1/4.
    0.66,    2.0,   3.0,    // 1/2t 1/2 1/2.
    1.32,    4.0,   6.0,    // 1t 1 1.
    2.64,    8.0,   12.0,   // 2t 2 2.
};

Config MakePluginConfig(bool macOSModule)
{
    Config config;
    config.nParams = kNumParams;
    config.nPresets = 1;
    config.channelIOStr = kChannelIO;
    config.pluginName = kPluginName;
    config.mfrName = kMakerName;
    config.vendorVersion = kVersionWord;
    config.uniqueId = kUniqueId;
    config.mfrId = kMfrId;
    // Starts at 0; each block reports the chain's real latency through SetLatency whenever it
    // changes.
    config.latency = 0;
    config.plugDoesMidiIn = false;
    config.plugDoesMidiOut = false;
    config.plugWidth = 800;
    config.plugHeight = 600;
    config.plugMinWidth = 266;
    config.plugMaxWidth = 2400;
    config.plugMinHeight = 200;
    config.plugMaxHeight = 1800;
    // The host does not resize the editor; new sizes come from the page's Resize command through
    // EditorResizeFromUI.
    config.hostResize = false;
    config.bundleId = macOSModule ? "com.Tavrel.vst3.TavrelBorvikRv3" : "";
    config.appGroupId = macOSModule ? "group.com.Tavrel.TavrelBorvikRv3" : "";
    return config;
}

namespace {

IParam& Param(PluginBase& plugin, ParamId id) { return *plugin.GetParam(ToIndex(id)); }

// A choice parameter: its value counts the display texts, in order.
template <std::size_t N>
void InitChoice(IParam& param, const char* name, int defaultIndex, const char* const (&texts)[N])
{
    // The choice count comes from the texts array, so adding a text widens the parameter's range
    // with it.
    param.InitEnum(name, defaultIndex, static_cast<int>(N));
    for (std::size_t i = 0; i < N; ++i)
        param.SetDisplayText(static_cast<int>(i), texts[i]);
}

constexpr const char* kOversamplingTexts[] = {"None", "2X", "4X", "8X", "16X"};
constexpr const char* kClipCurveTexts[] = {"Hard", "Soft A", "Soft B", "Soft C", "Tape"};
constexpr const char* kLimiterKindTexts[] = {"Simple", "Borvik", "Borvik Rv2", "Transparent", "Analog"};
constexpr const char* kSyncNoteTexts[] = {"No sync", "1/32t", "1/32", "1/32.", "1/16t", "1/16", "1/16.", "1/8t",
                                          "1/8",     "1/8.",  "1/4t", "1/4",   "1/4.",  "1/2t", "1/2",   "1/2.",
                                          "1t",      "1",     "1.",   "2t",    "2",     "2."};

} // namespace

void InitParameters(PluginBase& plugin)
{
    // Ranges from -6 to +24 dB in 0.1 dB steps, defaulting to unity.
    Param(plugin, ParamId::ClipperGain).InitDouble("Clipper Gain", 0.0, -6.0, 24.0, 0.1, "dB");

    // Default index 1 is "Soft A".
    InitChoice(Param(plugin, ParamId::ClipperType), "Clipper Type", 1, kClipCurveTexts);
    InitChoice(Param(plugin, ParamId::ClipperOversampling), "Clipper oversampling", 0, kOversamplingTexts);
    // Each block reads the enable switches as CachedValue == 1.0.
    Param(plugin, ParamId::ClipperEnabled).InitBool("Clipper enabled", true);
    Param(plugin, ParamId::LimiterGain).InitDouble("Limiter Gain", 0.0, -6.0, 24.0, 0.1, "dB");

    // Default index 3 is "Transparent".
    InitChoice(Param(plugin, ParamId::LimiterType), "Limiter Type", 3, kLimiterKindTexts);

    Param(plugin, ParamId::LimiterRelease).InitMilliseconds("Limiter Release", 100.0, 1.0, 500.0);
    Param(plugin, ParamId::LimiterCeiling).InitDouble("Limiter ceiling", -0.2, -15.0, 0.0, 0.1, "dB");

    // Default index 11 is "1/4". Choices 1 to 21 run in the same order as tempoSyncFactors, so
    // this default is one quarter note, factor 1.0.
    InitChoice(Param(plugin, ParamId::SyncReleaseToTempo), "Sync release to Tempo", 11, kSyncNoteTexts);

    // When on, each block whose level followers moved requests an idle tick.
    Param(plugin, ParamId::AutoRelease).InitBool("Auto release", false);
    InitChoice(Param(plugin, ParamId::LimiterOversampling), "Limiter oversampling", 0, kOversamplingTexts);
    Param(plugin, ParamId::LimiterEnabled).InitBool("Limiter enabled", true);
    Param(plugin, ParamId::GainCompensation).InitBool("Gain compensation", false);
    Param(plugin, ParamId::Delta).InitBool("Delta", false);
    Param(plugin, ParamId::LimiterLookahead).InitBool("Limiter lookahead", false);
}
