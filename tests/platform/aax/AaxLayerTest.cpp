// Our AAX layer: code packing, and the effect-parameters base that the
// plug-in's parameters object builds on.

#include "platform/aax/AaxEffectParameters.h"
#include "platform/aax/RecordingAaxHost.h"

#include <gtest/gtest.h>

using namespace tavrel::aax;

namespace {

// A four-character code puts its first character in the highest byte; a stem format puts the
// layout in the upper 16 bits and the channel count in the lower, so layout 0x000D with 10
// channels gives 0x000D000A.
TEST(AaxLayer, CodesPackFirstCharacterHighAndLayoutAboveChannels)
{
    EXPECT_EQ(AAX_FourCC("oDj6"), 0x6F446A36u);
    EXPECT_EQ(AAX_FourCC("TvRl"), 0x5476526Cu);
    EXPECT_EQ(static_cast<std::uint32_t>(AAX_eNotificationEvent_TrackNameChanged), 0x4158746Eu); // 'AXtn'
    EXPECT_EQ(AAX_StemFormat(0x000D, 10), 0x000D000Au);
    EXPECT_EQ(AAX_StemFormatChannelCount(AAX_eStemFormat_Stereo), 2u);
    EXPECT_EQ(static_cast<std::uint32_t>(AAX_eStemFormat_None), 0xFF9C0000u);
}

// A minimal parameters object with parameters "1" and "2" at 0.25 and 0.5; the using-declaration
// makes the protected RaiseChangeCount callable from the tests.
class TwoParameters : public AAX_CEffectParameters {
public:
    TwoParameters()
    {
        AddParameter("1", 0.25);
        AddParameter("2", 0.5);
    }
    using AAX_CEffectParameters::RaiseChangeCount;
};

TEST(AaxLayer, SetValueRequestsReachTheHostAndUnknownIdentifiersAreRefused)
{
    TwoParameters effect;
    RecordingAutomationDelegate automation;
    // Hands the effect the recording delegate, which collects the set-value requests checked
    // below.
    ASSERT_EQ(effect.Initialize(&automation), AAX_SUCCESS);

    EXPECT_EQ(effect.SetParameterNormalizedValue("2", 0.75), AAX_SUCCESS);
    EXPECT_EQ(effect.SetParameterNormalizedValue("3", 0.1), AAX_ERROR_INVALID_PARAMETER_ID);
    EXPECT_EQ(effect.SetParameterNormalizedValue(nullptr, 0.1), AAX_ERROR_INVALID_PARAMETER_ID);
    // Update changes the value without a request to the host: after both calls only the request
    // from Set is recorded, and unknown or null identifiers add none.
    EXPECT_EQ(effect.UpdateParameterNormalizedValue("1", 1.0), AAX_SUCCESS);
    ASSERT_EQ(automation.requests.size(), 1u);
    EXPECT_EQ(automation.requests[0], (std::pair<std::string, double>{"2", 0.75}));

    double value = 0.0;
    EXPECT_EQ(effect.GetParameterNormalizedValue("1", &value), AAX_SUCCESS);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(effect.GetParameterNormalizedValue("2", &value), AAX_SUCCESS);
    EXPECT_EQ(value, 0.75);
    EXPECT_EQ(effect.GetParameterNormalizedValue("0", &value), AAX_ERROR_INVALID_PARAMETER_ID);
}

TEST(AaxLayer, BaseHasOneChunkThatItCannotDescribeAndCountsChanges)
{
    TwoParameters effect;
    std::int32_t count = 0;
    EXPECT_EQ(effect.GetNumberOfChunks(&count), AAX_SUCCESS);
    EXPECT_EQ(count, 1);
    // Preset to 7 to show that the failing call still clears the identifier to 0.
    AAX_CTypeID id = 7;
    EXPECT_EQ(effect.ReportChunkId(0, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
    EXPECT_EQ(id, 0u);

    EXPECT_EQ(effect.GetNumberOfChanges(&count), AAX_SUCCESS);
    EXPECT_EQ(count, 0);
    // Each call adds one to the count GetNumberOfChanges reports.
    effect.RaiseChangeCount();
    effect.RaiseChangeCount();
    EXPECT_EQ(effect.GetNumberOfChanges(&count), AAX_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(effect.GetNumberOfChanges(nullptr), AAX_ERROR_NULL_OBJECT);
}

} // namespace
