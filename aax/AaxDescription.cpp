/*
 * Builds the AAX description the host reads at registration. DescribeAaxPlugin creates one effect
 * descriptor and names it from each line of the plug-in name. For each parsed channel
 * configuration it fills a fresh AaxComponentSetup with DescribeAaxStems and turns it into a
 * component with DescribeAaxComponent. Result codes from every step are ORed into one value, so a
 * failure does not stop later steps. The effect is handed to the collection only while that value
 * is still AAX_SUCCESS, and failures go to the host's assertion handler when host services exist.
 */
#include "aax/AaxDescription.h"

#include "aax/AaxEditorGUI.h"
#include "aax/IPlugAAX.h"

#include <array>

namespace tavrel::aax {

namespace {

// The text passed with every failure report, whichever step failed.
constexpr const char* kAssertionNote = "err == AAX_SUCCESS";

// Lines of a name up to the first empty one.
std::vector<std::string> NameLines(const std::string& name)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < name.size()) {
        const std::size_t end = name.find('\n', start);
        std::string line = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty line ends the list, so "A\n\nB" gives only "A" and an empty name gives no
        // lines; a trailing newline adds nothing because the loop ends when start reaches the
        // size.
        if (line.empty())
            break;
        lines.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Does nothing when the collection offers no host services; the report carries this file and line,
// not those of the failing call.
void ReportAssertion(AAX_ICollection& collection)
{
    if (AAX_IHostServices* services = collection.GetHostServices())
        services->HandleAssertFailure(__FILE__, __LINE__, kAssertionNote);
}

// Missing IDs come out as 0: with three channel configurations and two IDs, the third component
// gets type ID 0.
AAX_CTypeID IdAt(const std::vector<AAX_CTypeID>& ids, std::size_t i) { return i < ids.size() ? ids[i] : 0; }

AAX_CPropertyValue PropertyValue(std::uint32_t value) { return static_cast<AAX_CPropertyValue>(value); }

} // namespace

std::uint32_t StemFormatForChannels(int channels)
{
    // Index n - 1: the layout the SDK gives n channels, or none.
    static constexpr std::array<std::uint32_t, 16> kStemFormats = {
        AAX_eStemFormat_Mono, AAX_eStemFormat_Stereo,
        0x00020003u,          0x000E0004u,
        0x00050005u,          0x00060006u,
        0x000B0007u,          0x000C0008u,
        0x00120009u,          0x000D000Au,
        AAX_eStemFormat_None, AAX_eStemFormat_None,
        AAX_eStemFormat_None, AAX_eStemFormat_None,
        AAX_eStemFormat_None, 0x00130010u,
    };
    // Example: 2 channels read index 1, the stereo layout; 0 (an absent bus) or 17 return
    // AAX_eStemFormat_None before any index is read.
    if (channels < 1 || channels > static_cast<int>(kStemFormats.size()))
        return AAX_eStemFormat_None;
    return kStemFormats[static_cast<std::size_t>(channels - 1)];
}

void DescribeAaxStems(const framework::ChannelIOConfig& io, AAX_CTypeID nativeTypeId, AAX_CTypeID audioSuiteTypeId,
                      const framework::Config& config, AaxComponentSetup& setup)
{
    // Only the first input and first output bus set the main stems; an empty bus list passes 0,
    // which maps to AAX_eStemFormat_None.
    setup.inputStemFormat = StemFormatForChannels(io.inputBuses.empty() ? 0 : io.inputBuses.front());
    setup.outputStemFormat = StemFormatForChannels(io.outputBuses.empty() ? 0 : io.outputBuses.front());
    setup.auxOutputStemFormats.clear();
    // Buses after the first become aux stems: outputBuses {2, 2, 1} gives a stereo main output and
    // aux formats for 2 and 1 channels.
    for (std::size_t bus = 1; bus < io.outputBuses.size(); ++bus)
        setup.auxOutputStemFormats.push_back(StemFormatForChannels(io.outputBuses[bus]));
    setup.manufacturerId = static_cast<AAX_CTypeID>(config.mfrId);
    setup.productId = static_cast<AAX_CTypeID>(config.uniqueId);
    setup.nativeTypeId = nativeTypeId;
    setup.audioSuiteTypeId = audioSuiteTypeId;
    setup.canBypass = true;
    const std::vector<std::string> names = NameLines(config.pluginName);
    // Both MIDI nodes share the first name line plus " Midi"; an empty plug-in name gives " Midi"
    // alone.
    const std::string midiName = (names.empty() ? std::string() : names.front()) + " Midi";
    setup.wantsInputMidi = config.plugDoesMidiIn;
    setup.inputMidiName = midiName;
    setup.inputMidiChannelMask = 0x0001;
    setup.wantsOutputMidi = config.plugDoesMidiOut;
    setup.outputMidiName = midiName;
    setup.outputMidiChannelMask = 0xFFFF;
    setup.wantsTransport = true;
    setup.latency = 0;
}

AAX_Result DescribeAaxComponent(AAX_IEffectDescriptor& effect, const AaxComponentSetup& setup)
{
    // A null descriptor from the host ends the description with AAX_ERROR_NULL_OBJECT before
    // anything is added.
    AAX_IComponentDescriptor* component = effect.NewComponentDescriptor();
    if (component == nullptr)
        return AAX_ERROR_NULL_OBJECT;

    // Field indices follow the order the fields are added.
    std::int32_t field = 0;
    // Errors are ORed rather than returned early, so every later field is still added after one
    // call fails.
    AAX_Result err = AAX_SUCCESS;
    // With no aux stems, side-chain or meters, audio in is field 0 and audio out 1, and an input
    // MIDI node and the transport take 2 and 3; turning on any earlier option shifts every later
    // index.
    err |= component->AddAudioIn(field++);
    err |= component->AddAudioOut(field++);
    for (const std::uint32_t format : setup.auxOutputStemFormats)
        err |= component->AddAuxOutputStem(field++, format, "Aux");
    if (setup.wantsSideChainInput)
        err |= component->AddSideChainIn(field++);
    if (!setup.meterIds.empty())
        err |= component->AddMeters(field++, setup.meterIds.data(), static_cast<std::uint32_t>(setup.meterIds.size()));
    if (setup.wantsGlobalMidi)
        err |= component->AddMIDINode(field++, AAX_EMIDINodeType::Global, setup.globalMidiName.c_str(),
                                      setup.globalMidiEventMask);
    if (setup.wantsInputMidi) {
        err |= component->AddMIDINode(field++, AAX_EMIDINodeType::LocalInput, setup.inputMidiName.c_str(),
                                      setup.inputMidiChannelMask);
        // Extra input nodes repeat the first node's name and mask, each on its own field index.
        for (int i = 0; i < setup.extraInputMidiNodes; ++i)
            err |= component->AddMIDINode(field++, AAX_EMIDINodeType::LocalInput, setup.inputMidiName.c_str(),
                                          setup.inputMidiChannelMask);
    }
    if (setup.wantsOutputMidi)
        err |= component->AddMIDINode(field++, AAX_EMIDINodeType::LocalOutput, setup.outputMidiName.c_str(),
                                      setup.outputMidiChannelMask);
    if (setup.wantsTransport)
        err |= component->AddMIDINode(field++, AAX_EMIDINodeType::Transport, setup.transportName.c_str(), 0xFFFF);

    AAX_IPropertyMap* properties = component->NewPropertyMap();
    // Without a property map, neither the process procedure nor the component is added, and the
    // earlier errors come back together with the null-object code.
    if (properties == nullptr)
        return err | AAX_ERROR_NULL_OBJECT;
    err |= properties->AddProperty(AAX_EProperty::ManufacturerID, PropertyValue(setup.manufacturerId));
    err |= properties->AddProperty(AAX_EProperty::ProductID, PropertyValue(setup.productId));
    err |= properties->AddProperty(AAX_EProperty::PlugInID_Native, PropertyValue(setup.nativeTypeId));
    err |= properties->AddProperty(AAX_EProperty::PlugInID_AudioSuite, PropertyValue(setup.audioSuiteTypeId));
    err |= properties->AddProperty(AAX_EProperty::InputStemFormat, PropertyValue(setup.inputStemFormat));
    err |= properties->AddProperty(AAX_EProperty::OutputStemFormat, PropertyValue(setup.outputStemFormat));
    err |= properties->AddProperty(AAX_EProperty::HybridInputStemFormat, PropertyValue(setup.hybridInputStemFormat));
    err |= properties->AddProperty(AAX_EProperty::HybridOutputStemFormat, PropertyValue(setup.hybridOutputStemFormat));
    // Boolean settings go in as 1 or 0.
    err |= properties->AddProperty(AAX_EProperty::CanBypass, setup.canBypass ? 1 : 0);
    err |= properties->AddProperty(AAX_EProperty::HostGeneratedGUI, setup.hostGeneratedGUI ? 1 : 0);
    err |= properties->AddProperty(AAX_EProperty::SupportsSideChainInput, setup.wantsSideChainInput ? 1 : 0);
    err |= properties->AddProperty(AAX_EProperty::Constraint_MultiMonoSupport, setup.multiMonoSupport ? 1 : 0);
    err |= properties->AddProperty(AAX_EProperty::LatencyContribution, setup.latency);
    // The process procedure is added only once the map holds every property; only then does the
    // component join the effect.
    err |= component->AddProcessProc(properties);
    err |= effect.AddComponent(component);
    return err;
}

AAX_Result DescribeAaxPlugin(AAX_ICollection* collection, const framework::Config& config,
                             const AaxEffectConfig& effectConfig)
{
    if (collection == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    AAX_IEffectDescriptor* effect = collection->NewDescriptor();
    if (effect == nullptr)
        return AAX_ERROR_NULL_OBJECT;

    AAX_Result err = AAX_SUCCESS;
    // Each name line becomes both an effect name and a package name; AddPackageName's result is
    // not folded into err.
    for (const std::string& name : NameLines(config.pluginName)) {
        err |= effect->AddName(name.c_str());
        collection->AddPackageName(name.c_str());
    }
    err |= effect->AddCategory(AAX_ePlugInCategory_Dynamics);

    // Index i also picks the type IDs, so their order must match the order of the configuration
    // string.
    const std::vector<framework::ChannelIOConfig> ios = framework::ParseChannelIO(config.channelIOStr);
    for (std::size_t i = 0; i < ios.size(); ++i) {
        // A fresh setup for each configuration, so nothing from the previous one carries over.
        AaxComponentSetup setup;
        DescribeAaxStems(ios[i], IdAt(effectConfig.nativeTypeIds, i), IdAt(effectConfig.audioSuiteTypeIds, i), config,
                         setup);
        err |= DescribeAaxComponent(*effect, setup);
        // The error is cumulative: every configuration after a failure reports again.
        if (err != AAX_SUCCESS)
            ReportAssertion(*collection);
    }

    err |= effect->AddProcPtr(&IPlugAAX::Create, AAX_EProcPtrID::Create_EffectParameters);
    err |= effect->AddProcPtr(&AAX_CEffectGUI_IPLUG::Create, AAX_EProcPtrID::Create_EffectGUI);

    // The effect is registered only when every earlier step succeeded; a failure of AddEffect
    // itself is reported as well.
    if (err == AAX_SUCCESS)
        err = collection->AddEffect(effectConfig.effectId.c_str(), effect);
    if (err != AAX_SUCCESS)
        ReportAssertion(*collection);

    // The manufacturer name and package version are set whatever err holds.
    collection->SetManufacturerName(config.mfrName);
    collection->SetPackageVersion(static_cast<std::uint32_t>(config.vendorVersion));
    return err;
}

} // namespace tavrel::aax
