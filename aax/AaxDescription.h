#pragma once

// How the AAX module describes the plug-in to a host that registers it: one
// effect with its names and category, one component per channel
// configuration, the two creation callbacks, the manufacturer and the package
// version, all taken from the plug-in's configuration.

#include "platform/aax/AaxInterfaces.h"
#include "platform/aax/AaxTypes.h"
#include "platform/framework/ChannelIO.h"
#include "platform/framework/PluginBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::aax {

// What the AAX description needs beyond the plug-in's configuration.
struct AaxEffectConfig {
    std::string effectId;
    // Type IDs of the components, one per channel configuration, in order.
    std::vector<AAX_CTypeID> nativeTypeIds;
    std::vector<AAX_CTypeID> audioSuiteTypeIds;
};

// Everything one component tells the host.
struct AaxComponentSetup {
    bool wantsGlobalMidi = false;
    std::string globalMidiName = "GlobalMIDI";
    std::uint32_t globalMidiEventMask = 0xFFFF;
    bool wantsInputMidi = false;
    std::string inputMidiName;
    std::uint32_t inputMidiChannelMask = 0x0001;
    int extraInputMidiNodes = 0;
    bool wantsOutputMidi = false;
    std::string outputMidiName;
    std::uint32_t outputMidiChannelMask = 0xFFFF;
    bool wantsTransport = true;
    std::string transportName = "Transport";
    std::vector<AAX_CTypeID> meterIds;
    // One per output bus after the first.
    std::vector<std::uint32_t> auxOutputStemFormats;
    std::uint32_t hybridInputStemFormat = AAX_eStemFormat_None;
    std::uint32_t hybridOutputStemFormat = AAX_eStemFormat_None;
    std::uint32_t inputStemFormat = AAX_eStemFormat_None;
    std::uint32_t outputStemFormat = AAX_eStemFormat_None;
    bool hostGeneratedGUI = false;
    bool canBypass = true;
    bool wantsSideChainInput = false;
    AAX_CTypeID manufacturerId = 0;
    AAX_CTypeID productId = 0;
    AAX_CTypeID nativeTypeId = 0;
    AAX_CTypeID audioSuiteTypeId = 0;
    bool multiMonoSupport = true;
    int latency = 0;
};

// The stem format of a bus with this many channels; AAX_eStemFormat_None
// outside 1 to 16 and where no layout has that many channels.
std::uint32_t StemFormatForChannels(int channels);

// Fills the per-configuration fields of a component from one channel
// configuration and its two type IDs.
void DescribeAaxStems(const framework::ChannelIOConfig& io, AAX_CTypeID nativeTypeId, AAX_CTypeID audioSuiteTypeId,
                      const framework::Config& config, AaxComponentSetup& setup);

// Adds one component to the effect; the OR of the calls' result codes.
AAX_Result DescribeAaxComponent(AAX_IEffectDescriptor& effect, const AaxComponentSetup& setup);

// Describes the effect to the collection. A failed step does not stop the
// description, but the effect is added only when nothing failed; the result is
// 0 or the OR of the failed steps' codes.
AAX_Result DescribeAaxPlugin(AAX_ICollection* collection, const framework::Config& config,
                             const AaxEffectConfig& effect);

} // namespace tavrel::aax
