// The AAX chunk calls on a plug-in made through the module's creation
// callback, as a recording host drives them.

#include "aax/AaxEditorGUI.h"
#include "plugin/ParamTable.h"
#include "plugin/TavrelBorvikRv3.h"
#include "tests/aax/AaxHostFixture.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <tuple>

using namespace tavrel::aax;
using namespace tavrel::aax::test;

namespace {

// Positions in the parameter table, which are also the indices Param() takes.
constexpr int kCeiling = ToIndex(ParamId::LimiterCeiling);
constexpr int kRelease = ToIndex(ParamId::LimiterRelease);
constexpr int kLimiterType = ToIndex(ParamId::LimiterType);

// Builds a record the way the plug-in writes its state: a four-byte int32 byte count in native
// order, then the JSON text. A 10-character text gives 14 bytes.
std::string StateOf(const nlohmann::json& root)
{
    const std::string text = root.dump();
    const auto count = static_cast<std::int32_t>(text.size());
    std::string data(4, '\0');
    std::memcpy(data.data(), &count, 4);
    return data + text;
}

using AaxChunks = AaxHost;

// Index 0 is the only chunk. Every other index, negative included, fails and still writes 0 to the
// id, and an unknown id writes 0 to the size.
TEST_F(AaxChunks, OneChunkNamedByTheUniqueIdSizedForTheState)
{
    const std::tuple<std::int32_t, AAX_CTypeID, AAX_Result> indices[] = {
        {0, kChunkId, AAX_SUCCESS}, {1, 0, AAX_ERROR_INVALID_CHUNK_INDEX}, {-1, 0, AAX_ERROR_INVALID_CHUNK_INDEX}};
    for (const auto& [index, id, result] : indices) {
        AAX_CTypeID got = 12345;
        EXPECT_EQ(effect->ReportChunkId(index, &got), result) << index;
        EXPECT_EQ(got, id) << index;
    }

    std::uint32_t size = 99;
    EXPECT_EQ(effect->ReportChunkSize(kChunkId, &size), AAX_SUCCESS);
    EXPECT_EQ(size, 618u);
    EXPECT_EQ(effect->ReportChunkSize(AAX_FourCC("oDj7"), &size), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(size, 0u);
}

TEST_F(AaxChunks, CopyWritesTheReportedBytesAndLeavesTheHostsHeader)
{
    std::uint32_t size = 0;
    ASSERT_EQ(effect->ReportChunkSize(kChunkId, &size), AAX_SUCCESS);
    HostRecord record(size);
    const HostRecord before = record;

    // A failed copy leaves the whole record as the host handed it over, header included.
    EXPECT_EQ(effect->CopyStateToChunk(AAX_FourCC("xxxx"), record.Get()), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(record.bytes, before.bytes);

    ASSERT_EQ(effect->CopyStateToChunk(kChunkId, record.Get()), AAX_SUCCESS);
    // The size field gets the reported size, while the header bytes after it stay the host's.
    EXPECT_EQ(record.SizeField(), static_cast<std::int32_t>(size));
    EXPECT_TRUE(
        std::equal(record.bytes.begin() + 4, record.bytes.begin() + kAAX_ChunkHeaderSize, before.bytes.begin() + 4));
    tavrel::framework::ByteChunk state;
    plugin->WriteStateChunk(state);
    EXPECT_EQ(record.Data(), std::vector<unsigned char>(state.Data(), state.Data() + state.Size()));
}

// The host allocates the record from the size report and copies later; a
// value that moved in between (needing more digits, or fewer) must neither
// fail the save nor be written past the record: the copy is the state as it
// was at the report. Without a report there is no size to fill.
TEST_F(AaxChunks, CopyWritesTheStateOfTheLastSizeReport)
{
    // No size was reported before this copy, so it fails and writes nothing.
    HostRecord unreported(700);
    const HostRecord untouched = unreported;
    EXPECT_EQ(effect->CopyStateToChunk(kChunkId, unreported.Get()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    EXPECT_EQ(unreported.bytes, untouched.bytes);

    const std::pair<double, double> moves[] = {{100.0, 123.456789}, {123.456789, 100.0}};
    for (const auto& [atReport, atCopy] : moves) {
        SCOPED_TRACE(atCopy);
        Param(kRelease).Set(atReport);
        std::uint32_t size = 0;
        ASSERT_EQ(effect->ReportChunkSize(kChunkId, &size), AAX_SUCCESS);
        tavrel::framework::ByteChunk reported;
        // Taken right after the report and before the value moves, so it is the expected copy.
        plugin->WriteStateChunk(reported);
        HostRecord record(size);
        Param(kRelease).Set(atCopy);
        ASSERT_EQ(effect->CopyStateToChunk(kChunkId, record.Get()), AAX_SUCCESS);
        EXPECT_EQ(record.SizeField(), static_cast<std::int32_t>(size));
        EXPECT_EQ(record.Data(), std::vector<unsigned char>(reported.Data(), reported.Data() + reported.Size()));
    }
}

TEST_F(AaxChunks, RestoreSetsEveryParameterAndTellsHostAndPage)
{
    Param(kCeiling).Set(-3.5);
    Param(kLimiterType).Set(1.0);
    Param(kRelease).Set(250.7);
    HostRecord record = SavedRecord();
    // The restored state as the parameter table defines it: plain value and
    // its position in the parameter's range.
    const std::pair<double, double> restored[15] = {
        {0.0, 0.2},                  // clipper gain, -6 to 24 dB
        {1.0, 0.25},                 // clipper type, 5 choices
        {0.0, 0.0},                  // clipper oversampling
        {1.0, 1.0},                  // clipper enabled
        {0.0, 0.2},                  // limiter gain, -6 to 24 dB
        {1.0, 0.25},                 // limiter type, 5 choices
        {250.7, 0.5004008016032064}, // limiter release, 1 to 500 ms
        {-3.5, 0.7666666666666667},  // limiter ceiling, -15 to 0 dB
        {11.0, 0.5238095238095238},  // sync release to tempo, 22 choices
        {0.0, 0.0},                  // auto release
        {0.0, 0.0},                  // limiter oversampling
        {1.0, 1.0},                  // limiter enabled
        {0.0, 0.0},                  // gain compensation
        {0.0, 0.0},                  // delta
        {0.0, 0.0},                  // limiter lookahead
    };
    // Every parameter goes back to its default so the restore has something to change. The change
    // count is taken from this point.
    for (int i = 0; i < 15; ++i)
        Param(i).SetToDefault();
    const std::int32_t changes = Changes();

    // A second restore of the same record again reports all 15 values to host and page, and counts
    // one more change.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(effect->RestoreStateFromChunk(kChunkId, record.Get(), record.Size()), AAX_SUCCESS);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(Param(i).Value(), restored[i].first) << i;
        ASSERT_EQ(automation.requests.size(), 15u * static_cast<std::size_t>(pass));
        const auto pageValues = PageValues();
        ASSERT_EQ(pageValues.size(), 15u * static_cast<std::size_t>(pass));
        for (int i = 0; i < 15; ++i) {
            const auto& [id, value] = automation.requests[static_cast<std::size_t>(15 * (pass - 1) + i)];
            // Host identifiers count from 1 as text, while the page's indices count from 0.
            EXPECT_EQ(id, std::to_string(i + 1));
            // Each value is its plain value's position in the range. The release of 250.7 in
            // 1..500 gives 249.7/499 = 0.5004; the ceiling of -3.5 in -15..0 gives 11.5/15.
            EXPECT_DOUBLE_EQ(value, restored[i].second) << i;
            const auto& [index, pageValue] = pageValues[static_cast<std::size_t>(15 * (pass - 1) + i)];
            EXPECT_EQ(index, i);
            EXPECT_NEAR(pageValue, restored[i].second, 1e-6) << i; // printed with six decimals
        }
        EXPECT_EQ(Changes(), changes + pass);
    }
}

// Records a reader cannot take: nothing is restored, the preset slot takes the
// current state, and the host and the page still hear the current values.
TEST_F(AaxChunks, AnUnreadableRecordRestoresNothingButStillCompletes)
{
    Param(kCeiling).Set(-1.0);
    HostRecord saved = SavedRecord();
    struct Case {
        const char* label;
        std::int32_t sizeField;
        std::size_t dataHeld;
    };
    const Case cases[] = {
        {"size 0", 0, 618},
        {"negative size", -4, 618},
        {"size beyond the data held", 619, 618},
        {"size far beyond", 0x7FFFFFFF, 618},
        {"truncated state", 300, 300},
    };
    // Saved at -1 and now moved to -2, so a restore that took any of these records would show -1.
    Param(kCeiling).Set(-2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HostRecord record(c.dataHeld);
        // Each case keeps the first dataHeld bytes of the saved record and then overwrites its
        // size field.
        std::copy(saved.bytes.begin(), saved.bytes.begin() + static_cast<std::ptrdiff_t>(record.Size()),
                  record.bytes.begin());
        record.SetSizeField(c.sizeField);
        const std::int32_t changes = Changes();
        const std::size_t requests = automation.requests.size();

        ASSERT_EQ(effect->RestoreStateFromChunk(kChunkId, record.Get(), record.Size()), AAX_SUCCESS);
        EXPECT_EQ(Param(kCeiling).Value(), -2.0);
        EXPECT_EQ(automation.requests.size(), requests + 15);
        // -2 dB in -15..0 sits at 13/15.
        EXPECT_DOUBLE_EQ(automation.requests.at(requests + kCeiling).second, 0.8666666666666667); // -2 dB of -15..0
        EXPECT_EQ(Changes(), changes + 1);
        ASSERT_TRUE(plugin->GetPreset(0)->initialized);
        EXPECT_EQ(plugin->GetPreset(0)->name, "Empty");
    }
}

// With a wrong chunk id the restore leaves no trace: the value stays, no change is counted, and
// neither host nor page hears anything.
TEST_F(AaxChunks, ForeignRestoreChangesNothing)
{
    HostRecord record = SavedRecord();
    Param(kCeiling).Set(-5.0);
    EXPECT_EQ(effect->RestoreStateFromChunk(AAX_FourCC("oDj7"), record.Get(), record.Size()),
              AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(Param(kCeiling).Value(), -5.0);
    EXPECT_EQ(Changes(), 0);
    EXPECT_TRUE(automation.requests.empty());
    EXPECT_TRUE(PageValues().empty());
}

TEST_F(AaxChunks, CompareMatchesValuesAtFloatResolution)
{
    HostRecord record = SavedRecord();
    struct Case {
        const char* label;
        double ceiling;
        bool equal;
    };
    // The record holds the ceiling at -0.2. A move of 0.000005 still compares equal and one of
    // 0.0001 does not, so the tolerance lies between the two.
    const Case cases[] = {
        {"unchanged", -0.2, true},
        {"below float resolution", -0.2 + 1e-9, true},
        {"below 0.00001", -0.2 + 0.000005, true},
        {"moved to -0.3", -0.3, false},
        {"0.0001 away", -0.2 + 0.0001, false},
    };
    for (const Case& c : cases) {
        Param(kCeiling).Set(c.ceiling);
        // Seeded with 2 so that the test sees the call write either 0 or 1.
        AAX_CBoolean equal = 2;
        EXPECT_EQ(effect->CompareStateChunk(record.Get(), record.Size(), &equal), AAX_SUCCESS);
        EXPECT_EQ(equal, c.equal ? 1 : 0) << c.label;
    }
}

TEST_F(AaxChunks, CompareReadsTheStateAsARestoreWould)
{
    tavrel::framework::ByteChunk written;
    plugin->WriteStateChunk(written);
    const nlohmann::json current =
        nlohmann::json::parse(std::string(written.Data() + 4, written.Data() + written.Size()));

    // Entries are matched by name, so their order does not matter, and the version text does not
    // change the result.
    nlohmann::json reversed = current;
    std::reverse(reversed["params"].begin(), reversed["params"].end());
    reversed["version"] = "0.9";
    // The earlier -6 is overridden by the current entry after it, and an unknown name with a text
    // value is passed over.
    nlohmann::json duplicated = current;
    duplicated["params"].insert(duplicated["params"].begin(),
                                nlohmann::json::object({{"name", "Limiter ceiling"}, {"value", -6.0}}));
    duplicated["params"].push_back({{"name", "Unknown"}, {"value", "text"}});
    // The appended -6 comes last and wins, so the state no longer matches.
    nlohmann::json lastWins = current;
    lastWins["params"].push_back({{"name", "Limiter ceiling"}, {"value", -6.0}});
    nlohmann::json missing = current;
    // Without a ceiling entry the state does not name every parameter.
    missing["params"].erase(missing["params"].begin() + kCeiling);
    nlohmann::json notANumber = current;
    notANumber["params"][kCeiling]["value"] = true;

    struct Case {
        const char* label;
        std::string data;
        bool equal;
    };
    const Case cases[] = {
        {"other order and version", StateOf(reversed), true},
        {"earlier entry overridden", StateOf(duplicated), true},
        {"later entry differs", StateOf(lastWins), false},
        {"parameter not named", StateOf(missing), false},
        {"value not a number", StateOf(notANumber), false},
        {"not JSON", StateOf(nlohmann::json("x")).substr(0, 6) + "{", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        HostRecord record(0);
        record.SetData(c.data);
        AAX_CBoolean equal = 2;
        EXPECT_EQ(effect->CompareStateChunk(record.Get(), record.Size(), &equal), AAX_SUCCESS);
        EXPECT_EQ(equal, c.equal ? 1 : 0) << c.label;
    }

    // A size field beyond the record is not read past; a foreign record is
    // not ours to judge.
    HostRecord oversized = SavedRecord();
    // The size field now claims one byte more than the record holds, and the comparison answers
    // unequal.
    oversized.SetSizeField(oversized.SizeField() + 1);
    HostRecord foreign(3, AAX_FourCC("abcd"));
    foreign.SetSizeField(-1);
    const std::tuple<const char*, HostRecord*, AAX_CBoolean> records[] = {{"oversized", &oversized, 0},
                                                                          {"foreign", &foreign, 1}};
    for (const auto& [label, record, expected] : records) {
        AAX_CBoolean equal = 2;
        EXPECT_EQ(effect->CompareStateChunk(record->Get(), record->Size(), &equal), AAX_SUCCESS);
        EXPECT_EQ(equal, expected) << label;
    }
}

TEST_F(AaxChunks, HostAutomationReachesThePluginAndAbsurdValuesStayContained)
{
    const std::string id = IPlugAAX::ParamIdOf(kCeiling);
    // Normalised values are clamped into 0..1 and NaN is taken as 0, both in the read-back and in
    // the parameter itself.
    const std::tuple<double, double> cases[] = {{0.5, 0.5}, {7.0, 1.0}, {-1.0, 0.0}, {std::nan(""), 0.0}};
    for (const auto& [sent, taken] : cases) {
        ASSERT_EQ(effect->UpdateParameterNormalizedValue(id.c_str(), sent), AAX_SUCCESS);
        double readBack = -1.0;
        ASSERT_EQ(effect->GetParameterNormalizedValue(id.c_str(), &readBack), AAX_SUCCESS);
        EXPECT_EQ(readBack, taken) << sent;
        EXPECT_EQ(Param(kCeiling).GetNormalized(), taken) << sent;
    }
    // There are 15 parameters numbered from 1, so "16" names none, and neither does an empty id.
    EXPECT_EQ(effect->UpdateParameterNormalizedValue("16", 0.5), AAX_ERROR_INVALID_PARAMETER_ID);
    EXPECT_EQ(effect->UpdateParameterNormalizedValue("", 0.5), AAX_ERROR_INVALID_PARAMETER_ID);
}

TEST_F(AaxChunks, EditorKeepsTheHostsContainerInThePluginsViewInterface)
{
    tavrel::framework::IPlugAAXView_Interface* view = plugin->ProvideAaxView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(plugin->ProvideAaxView(), view);
    // The same interface object is returned each time, and it holds no container until a GUI sets
    // one.
    EXPECT_EQ(view->GetViewContainer(), nullptr);

    std::unique_ptr<AAX_IEffectGUI> gui(static_cast<AAX_IEffectGUI*>(createGUI()));
    ASSERT_EQ(gui->Initialize(effect.get()), AAX_SUCCESS);
    RecordingViewContainer container;
    ASSERT_EQ(gui->SetViewContainer(&container), AAX_SUCCESS);
    EXPECT_EQ(view->GetViewContainer(), &container);

    plugin->EditorResizeFromUI(900, 700);
    plugin->EditorResizeFromUI(900, 700);
    plugin->EditorResizeFromUI(1000, 700);
    // A resize to the size last sent reaches the container only once, so three calls give two
    // sizes.
    ASSERT_EQ(container.sizes.size(), 2u);
    EXPECT_EQ(container.sizes[0].vert, 700.0f);
    EXPECT_EQ(container.sizes[0].horz, 900.0f);
    EXPECT_EQ(container.sizes[1].horz, 1000.0f);

    // Clearing the container leaves the plug-in's view interface in place, just empty.
    ASSERT_EQ(gui->SetViewContainer(nullptr), AAX_SUCCESS);
    EXPECT_EQ(view->GetViewContainer(), nullptr);
    EXPECT_EQ(plugin->ProvideAaxView(), view);
}

// The plug-in with a view interface that keeps the highlights it is given,
// or with none.
class HighlightedPlugin final : public TavrelBorvikRv3 {
public:
    using Highlight = std::tuple<int, bool, int>; // parameter index, on, colour
    struct View final : tavrel::framework::IPlugAAXView_Interface {
        void SetControlHighlightInfo(int paramIdx, bool highlighted, int colour) override
        {
            received.emplace_back(paramIdx, highlighted, colour);
        }
        std::vector<Highlight> received;
    };
    explicit HighlightedPlugin(bool offersView)
        : TavrelBorvikRv3(tavrel::framework::InstanceInfo{}),
          offersView(offersView)
    {
    }
    // Without a view interface the AAX GUI has nowhere to send highlights.
    tavrel::framework::IPlugAAXView_Interface* ProvideAaxView() override { return offersView ? &view : nullptr; }
    View view;

private:
    bool offersView;
};

TEST(AaxEditorHighlights, TheControlOfTheParameterNamedIsMarked)
{
    ScopedConfigHome configHome;
    IPlugAAX effect(std::make_unique<HighlightedPlugin>(true));
    auto& plugin = static_cast<HighlightedPlugin&>(effect.Plugin());
    std::unique_ptr<AAX_IEffectGUI> gui(static_cast<AAX_IEffectGUI*>(AAX_CEffectGUI_IPLUG::Create()));
    ASSERT_EQ(gui->Initialize(&effect), AAX_SUCCESS);

    const struct {
        const char* id;
        AAX_CBoolean highlighted;
        std::int32_t colour;
        HighlightedPlugin::Highlight received;
    } rows[] = {
        {"1", 1, 3, {0, true, 3}},                                // identifiers count from 1, indices from 0
        {"8", 0, 1, {7, false, 1}},  {"15", 2, 0, {14, true, 0}}, // any non-zero flag marks
        {"0", 1, 0, {-1, true, 0}},                               // no parameter of that name
        {"3x", 1, 0, {-1, true, 0}}, {"nonsense", 1, 0, {-1, true, 0}},
        {"", 0, 0, {-1, false, 0}},  {nullptr, 0, 0, {-1, false, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id ? row.id : "(none)");
        EXPECT_EQ(gui->SetControlHighlightInfo(row.id, row.highlighted, row.colour), AAX_SUCCESS);
        ASSERT_FALSE(plugin.view.received.empty());
        EXPECT_EQ(plugin.view.received.back(), row.received);
    }
    // Every call reached the view exactly once, unknown identifiers included.
    EXPECT_EQ(plugin.view.received.size(), std::size(rows));

    // A plug-in without a view interface: the host hears of it.
    IPlugAAX viewless(std::make_unique<HighlightedPlugin>(false));
    std::unique_ptr<AAX_IEffectGUI> viewlessGui(static_cast<AAX_IEffectGUI*>(AAX_CEffectGUI_IPLUG::Create()));
    ASSERT_EQ(viewlessGui->Initialize(&viewless), AAX_SUCCESS);
    // With no view interface even a valid identifier is refused.
    EXPECT_EQ(viewlessGui->SetControlHighlightInfo("1", 1, 0), AAX_ERROR_INVALID_PARAMETER_ID);
}

} // namespace
