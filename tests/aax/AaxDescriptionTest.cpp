// The AAX module registered by a recording host: every value the host sees,
// and the failure rules of the description.

#include "aax/AaxDescription.h"
#include "aax/AaxModule.h"
#include "platform/aax/RecordingAaxHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace tavrel::aax;

namespace {

// The error injected for a failing component through failProcessProcOf; the third test expects
// GetEffectDescriptions to hand back this same value, not a generic error.
constexpr AAX_Result kComponentFailure = -20009;

// Registers the module once and checks what the recording host collected: one effect with a fixed
// id, name, category, manufacturer and version, both creation callbacks, and two components that
// differ only in their ids and stem formats.
TEST(AaxDescription, HostSeesOneDynamicsEffectWithAMonoAndAStereoComponent)
{
    RecordingCollection host;
    ASSERT_EQ(GetEffectDescriptions(&host), AAX_SUCCESS);

    // ASSERT, not EXPECT, because the lines below index effects[0] and would read out of range if
    // nothing was registered.
    ASSERT_EQ(host.effects.size(), 1u);
    EXPECT_EQ(host.effects[0].first, "com.Tavrel.aax.TavrelBorvikRv3");
    const RecordingEffectDescriptor& effect = *host.effects[0].second;
    EXPECT_EQ(effect.names, std::vector<std::string>{"TavrelBorvikRv3"});
    EXPECT_EQ(host.packageNames, std::vector<std::string>{"TavrelBorvikRv3"});
    EXPECT_EQ(effect.categories, std::vector<std::uint32_t>{2});
    EXPECT_EQ(host.manufacturerName, "Tavrel");
    EXPECT_EQ(host.packageVersion, 0x00010102u);
    // The failure cases record one note here for each step that reports an error, so an empty list
    // means the whole description succeeded.
    EXPECT_TRUE(host.hostServices.assertionNotes.empty());
    EXPECT_EQ(effect.procs.count(AAX_EProcPtrID::Create_EffectParameters), 1u);
    EXPECT_EQ(effect.procs.count(AAX_EProcPtrID::Create_EffectGUI), 1u);

    struct Expected {
        std::uint32_t nativeId, audioSuiteId, stemFormat;
    };
    const Expected expected[] = {
        {0x49454631u, 0x49454131u, 0x00000001u}, // 'IEF1' 'IEA1', mono
        {0x49454632u, 0x49454132u, 0x00010002u}, // 'IEF2' 'IEA2', stereo
    };
    // Components are checked in registration order: index 0 must be the mono row of expected and
    // index 1 the stereo row.
    ASSERT_EQ(effect.components.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("component " + std::to_string(i));
        const RecordingComponentDescriptor& component = *effect.components[i];
        EXPECT_EQ(component.audioIns, 1);
        EXPECT_EQ(component.audioOuts, 1);
        EXPECT_TRUE(component.auxOutputStems.empty());
        EXPECT_EQ(component.sideChainIns, 0);
        EXPECT_TRUE(component.meters.empty());
        // ASSERT guards the midiNodes[0] reads on the next two lines.
        ASSERT_EQ(component.midiNodes.size(), 1u); // the transport, and no MIDI node
        EXPECT_EQ(component.midiNodes[0].type, AAX_EMIDINodeType::Transport);
        EXPECT_EQ(component.midiNodes[0].name, "Transport");

        // ASSERT because the comparison at the end of the loop dereferences this pointer.
        ASSERT_NE(component.processProperties, nullptr);
        // Compared as a whole map, so an extra or missing property fails the test just as a wrong
        // value does.
        const std::map<AAX_EProperty, AAX_CPropertyValue> properties = {
            {AAX_EProperty::ManufacturerID, 0x5476526C}, // 'TvRl'
            {AAX_EProperty::ProductID, 0x6F446A36},      // 'oDj6'
            {AAX_EProperty::PlugInID_Native, static_cast<AAX_CPropertyValue>(expected[i].nativeId)},
            {AAX_EProperty::PlugInID_AudioSuite, static_cast<AAX_CPropertyValue>(expected[i].audioSuiteId)},
            {AAX_EProperty::InputStemFormat, static_cast<AAX_CPropertyValue>(expected[i].stemFormat)},
            {AAX_EProperty::OutputStemFormat, static_cast<AAX_CPropertyValue>(expected[i].stemFormat)},
            {AAX_EProperty::HybridInputStemFormat, static_cast<AAX_CPropertyValue>(0xFF9C0000u)},
            {AAX_EProperty::HybridOutputStemFormat, static_cast<AAX_CPropertyValue>(0xFF9C0000u)},
            {AAX_EProperty::CanBypass, 1},
            {AAX_EProperty::HostGeneratedGUI, 0},
            {AAX_EProperty::SupportsSideChainInput, 0},
            {AAX_EProperty::Constraint_MultiMonoSupport, 1},
            {AAX_EProperty::LatencyContribution, 0},
        };
        EXPECT_EQ(component.processProperties->properties, properties);
    }
}

TEST(AaxDescription, NoDescriptorFailsAtOnceWithNoFurtherCall)
{
    RecordingCollection host;
    // Without a descriptor the module must stop after its first host call, leaving the
    // manufacturer unset and registering nothing.
    host.canMakeDescriptor = false;
    EXPECT_EQ(GetEffectDescriptions(&host), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(host.calls, std::vector<std::string>{"NewDescriptor"});
    EXPECT_TRUE(host.manufacturerName.empty());
}

// Each case injects the failure into one component by index; the effect is never added, yet the
// manufacturer, version and creation callbacks are still described.
TEST(AaxDescription, AFailedComponentKeepsTheEffectOutButDescribesTheRest)
{
    struct Case {
        const char* label;
        std::map<int, AAX_Result> failures;
        bool offersServices;
        // How many "err == AAX_SUCCESS" notes the host services should record; zero when the host
        // offers no services to record them.
        std::size_t assertions;
    };
    const Case cases[] = {
        // After the second component, and again at the add-effect step.
        {"second fails", {{1, kComponentFailure}}, true, 2},
        // The error is cumulative: both components and the add-effect step report.
        {"first fails", {{0, kComponentFailure}}, true, 3},
        {"no host services", {{1, kComponentFailure}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingCollection host;
        host.failProcessProcOf = c.failures;
        host.offersHostServices = c.offersServices;

        // The result is the component error itself, even in the first-fails case where later steps
        // also report.
        EXPECT_EQ(GetEffectDescriptions(&host), kComponentFailure);
        EXPECT_TRUE(host.effects.empty());
        EXPECT_EQ(host.hostServices.assertionNotes, std::vector<std::string>(c.assertions, "err == AAX_SUCCESS"));
        // The creation callbacks, the manufacturer and the version are still given.
        EXPECT_EQ(host.LastDescriptor()->procs.size(), 2u);
        EXPECT_EQ(host.manufacturerName, "Tavrel");
        EXPECT_EQ(host.packageVersion, 0x00010102u);
    }
}

// Every channel count from -1 to 17 is listed, so any change to the table fails; -1, 0, 11 to 15
// and 17 all give the same value as the hybrid stem properties above.
TEST(AaxDescription, StemTableHasNoLayoutOutsideItsRows)
{
    const std::pair<int, std::uint32_t> rows[] = {
        {-1, 0xFF9C0000u}, {0, 0xFF9C0000u},  {1, 0x00000001u},  {2, 0x00010002u},  {3, 0x00020003u},
        {4, 0x000E0004u},  {5, 0x00050005u},  {6, 0x00060006u},  {7, 0x000B0007u},  {8, 0x000C0008u},
        {9, 0x00120009u},  {10, 0x000D000Au}, {11, 0xFF9C0000u}, {12, 0xFF9C0000u}, {13, 0xFF9C0000u},
        {14, 0xFF9C0000u}, {15, 0xFF9C0000u}, {16, 0x00130010u}, {17, 0xFF9C0000u},
    };
    for (const auto& [channels, format] : rows)
        EXPECT_EQ(StemFormatForChannels(channels), format) << channels << " channels";
}

// Uses a custom config instead of the module's own: with "2-2.2.1", the output buses after the
// first must become auxiliary stems, stereo then mono, in bus order.
TEST(AaxDescription, ExtraOutputBusesBecomeAuxiliaryStems)
{
    tavrel::framework::Config config;
    config.pluginName = "Two\nLines\n\nIgnored";
    config.channelIOStr = "2-2.2.1";
    RecordingCollection host;
    AaxEffectConfig effect{"fx", {1}, {2}};
    ASSERT_EQ(DescribeAaxPlugin(&host, config, effect), AAX_SUCCESS);
    const RecordingEffectDescriptor& descriptor = *host.effects.at(0).second;
    // Names stop at the first empty line, so "Ignored", which follows the blank line, is not
    // registered.
    EXPECT_EQ(descriptor.names, (std::vector<std::string>{"Two", "Lines"}));
    ASSERT_EQ(descriptor.components.size(), 1u);
    EXPECT_EQ(descriptor.components[0]->auxOutputStems, (std::vector<std::uint32_t>{0x00010002u, 0x00000001u}));
}

} // namespace
