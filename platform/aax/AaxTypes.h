#pragma once

// Basic types and codes of the AAX SDK surface that the AAX module uses:
// result codes, four-character codes, stem formats, categories, the component
// properties and the node types. Values the SDK publishes are written as such;
// the property and node enumerations are our own numbering of the roles.

#include <cstdint>

namespace tavrel::aax {

using AAX_Result = std::int32_t;
using AAX_CTypeID = std::uint32_t;
using AAX_CBoolean = std::uint8_t;
using AAX_CPropertyValue = std::int32_t;
// Parameter identifiers are texts ("1" to "15" for this plug-in).
using AAX_CParamID = const char*;

enum AAX_EError : AAX_Result {
    AAX_SUCCESS = 0,
    AAX_ERROR_INVALID_PARAMETER_ID = -20001,
    AAX_ERROR_NULL_OBJECT = -20004,
    AAX_ERROR_INVALID_CHUNK_INDEX = -20006,
    AAX_ERROR_INVALID_CHUNK_ID = -20007,
    AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008,
};

// Four characters packed first-in-most-significant byte ('oDj6' -> 0x6F446A36).
constexpr AAX_CTypeID AAX_FourCC(const char (&c)[5])
{
    return (static_cast<AAX_CTypeID>(static_cast<unsigned char>(c[0])) << 24) |
           (static_cast<AAX_CTypeID>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<AAX_CTypeID>(static_cast<unsigned char>(c[2])) << 8) |
           static_cast<AAX_CTypeID>(static_cast<unsigned char>(c[3]));
}

// A stem format: layout index in the upper 16 bits, channel count in the lower.
constexpr std::uint32_t AAX_StemFormat(std::uint32_t layoutIndex, std::uint32_t channels)
{
    return (layoutIndex << 16) | (channels & 0xFFFFu);
}
constexpr std::uint32_t AAX_StemFormatChannelCount(std::uint32_t format) { return format & 0xFFFFu; }

enum AAX_EStemFormat : std::uint32_t {
    AAX_eStemFormat_Mono = AAX_StemFormat(0, 1),
    AAX_eStemFormat_Stereo = AAX_StemFormat(1, 2),
    AAX_eStemFormat_None = AAX_StemFormat(0xFF9C, 0),
};

enum AAX_EPlugInCategory : std::uint32_t {
    AAX_ePlugInCategory_None = 0,
    AAX_ePlugInCategory_EQ = 1,
    AAX_ePlugInCategory_Dynamics = 2,
};

// What a component's property map can hold, by role.
enum class AAX_EProperty : std::int32_t {
    ManufacturerID,
    ProductID,
    PlugInID_Native,
    PlugInID_AudioSuite,
    InputStemFormat,
    OutputStemFormat,
    HybridInputStemFormat,
    HybridOutputStemFormat,
    CanBypass,
    HostGeneratedGUI,
    SupportsSideChainInput,
    Constraint_MultiMonoSupport,
    LatencyContribution,
};

enum class AAX_EMIDINodeType : std::int32_t {
    LocalInput,
    LocalOutput,
    Global,
    Transport,
};

// Notifications a host sends to the effect's parameters object
// (NotificationReceived), by the codes the SDK publishes.
enum AAX_ENotificationEvent : AAX_CTypeID {
    // The name of the instance's track changed (Pro Tools 11.2 and later); the
    // data is the host's AAX_IString holding the new name.
    AAX_eNotificationEvent_TrackNameChanged = AAX_FourCC("AXtn"),
};

// Identifiers of the two creation callbacks an effect descriptor holds.
enum class AAX_EProcPtrID : std::int32_t {
    Create_EffectParameters,
    Create_EffectGUI,
};

} // namespace tavrel::aax
