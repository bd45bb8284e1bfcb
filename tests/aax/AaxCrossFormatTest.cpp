// One state for both formats: what the VST3 component state carries restores
// through the AAX chunk calls and the other way round, and the AAX chunk's
// data is the same bytes as the state chunk inside the VST3 component state.

#include "tests/aax/AaxHostFixture.h"
#include "platform/framework/PluginFactoryHook.h"
#include "platform/vst3/wrapper/Vst3StateStream.h"
#include "plugin/ParamTable.h"
#include "tests/support/Vst3HostDoubles.h"

#include <cstdint>
#include <vector>

using namespace tavrel::aax;
using namespace tavrel::aax::test;
using tavrel::vst3::Ref;
using tavrel::vst3::test::MemoryStream;

namespace {

class ControllerValues final : public tavrel::vst3::Vst3ControllerParams {
public:
    void SetControllerNormalized(int, double) override {}
    bool HasBypassParam() const override { return true; }
    void SetControllerBypass(double) override {}
};

// Values that need every digit of a double, a rounded step and the extremes.
const std::pair<ParamId, double> kSettings[] = {
    {ParamId::ClipperGain, 7.123456789012345},
    {ParamId::ClipperType, 4.0},
    {ParamId::LimiterType, 0.0},
    {ParamId::LimiterRelease, 0.30000000000000004 * 1000.0},
    {ParamId::LimiterCeiling, -0.30000000000000004},
    {ParamId::SyncReleaseToTempo, 21.0},
    {ParamId::Delta, 1.0},
    {ParamId::LimiterLookahead, 1.0},
};

void Apply(tavrel::framework::PluginBase& plugin)
{
    for (const auto& [id, value] : kSettings)
        plugin.GetParam(ToIndex(id))->Set(value);
}

std::vector<double> Values(const tavrel::framework::PluginBase& plugin)
{
    std::vector<double> values;
    for (int i = 0; i < plugin.NParams(); ++i)
        values.push_back(plugin.GetParam(i)->Value());
    return values;
}

using AaxCrossFormat = AaxHost;

TEST_F(AaxCrossFormat, VstComponentStateAndAaxChunkCarryTheSameState)
{
    auto vst3Side = tavrel::framework::CreatePlugin({});
    Apply(*vst3Side);
    Apply(*plugin);
    ASSERT_EQ(Values(*vst3Side), Values(*plugin));

    auto saved = Ref<MemoryStream>::Adopt(new MemoryStream());
    ASSERT_EQ(tavrel::vst3::SaveComponentState(*vst3Side, saved.get()), tavrel::vst3::kResultOk);
    // The component state is the state chunk, then the 4-byte bypass word.
    const std::vector<std::uint8_t> stateChunk(saved->bytes.begin(), saved->bytes.end() - 4);
    const HostRecord record = SavedRecord();
    EXPECT_EQ(record.Data(), stateChunk);
}

TEST_F(AaxCrossFormat, StateSavedByOneFormatRestoresThroughTheOther)
{
    // VST3 to AAX.
    auto vst3Side = tavrel::framework::CreatePlugin({});
    Apply(*vst3Side);
    auto saved = Ref<MemoryStream>::Adopt(new MemoryStream());
    ASSERT_EQ(tavrel::vst3::SaveComponentState(*vst3Side, saved.get()), tavrel::vst3::kResultOk);
    HostRecord fromVst3(0);
    fromVst3.SetData(std::string(saved->bytes.begin(), saved->bytes.end() - 4));
    ASSERT_EQ(effect->RestoreStateFromChunk(kChunkId, fromVst3.Get(), fromVst3.Size()), AAX_SUCCESS);
    EXPECT_EQ(Values(*plugin), Values(*vst3Side));

    // AAX to VST3: the chunk's data, and the bypass word a VST3 host appends.
    auto vst3Target = tavrel::framework::CreatePlugin({});
    const HostRecord fromAax = SavedRecord();
    std::vector<std::uint8_t> stream = fromAax.Data();
    stream.insert(stream.end(), 4, 0);
    auto restore = Ref<MemoryStream>::Adopt(new MemoryStream(stream));
    ControllerValues controller;
    ASSERT_TRUE(tavrel::vst3::RestoreComponentState(*vst3Target, restore.get(), controller));
    EXPECT_EQ(Values(*vst3Target), Values(*plugin));
    EXPECT_NE(Values(*vst3Target), Values(*tavrel::framework::CreatePlugin({})));
}

} // namespace
