// The plug-in processes audio while its editor page runs in headless chromium
// through the Windows web view; each test drives the page as a user would.

#include "tools/editor-harness/EditorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using tavrel::harness::EditorHarness;
using tavrel::harness::StepResult;

class EditorEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Preferences go to a folder of this test, never the user's.
        config =
            std::filesystem::temp_directory_path() / ("tavrel-e2e-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The process id and test name keep the folder apart from other runs and from the other
        // tests of this run.
        std::filesystem::create_directories(config);
        // Set before the harness opens, so the plug-in it creates uses this folder; the 1 replaces
        // any earlier value.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);

        harness = std::make_unique<EditorHarness>(EditorHarness::Options{});
        const StepResult opened = harness->Open();
        // Failing here ends the test before its body runs.
        ASSERT_TRUE(opened.ok) << opened.detail;
    }

    void TearDown() override
    {
        if (harness) {
            const auto errors = harness->PageErrors();
            // The streamed front() is evaluated only when the expectation fails, that is, when the
            // list is not empty.
            EXPECT_TRUE(errors.empty()) << errors.front();
            // The harness is released before its preferences folder is removed.
            harness.reset();
        }
        // This also runs when SetUp failed before creating the harness.
        std::filesystem::remove_all(config);
    }

    // Each harness step reports ok plus a detail text, which is printed on failure.
    static void Expect(const StepResult& result) { EXPECT_TRUE(result.ok) << result.detail; }

    std::filesystem::path config;
    std::unique_ptr<EditorHarness> harness;
};

TEST_F(EditorEndToEnd, AfterLoadThePageShowsThePluginsParameterValues) { Expect(harness->PageShowsParameterValues()); }

TEST_F(EditorEndToEnd, TypingAGainChangesTheParameterAndTheProcessing)
{
    Expect(harness->TypedGainChangesParameterAndProcessing());
}

TEST_F(EditorEndToEnd, ClickingASwitchChangesTheParameterAndTheProcessing)
{
    Expect(harness->SwitchChangesParameterAndProcessing());
}

TEST_F(EditorEndToEnd, AValueChangedOnThePluginSideShowsOnThePage) { Expect(harness->PluginSideChangeShowsOnPage()); }

TEST_F(EditorEndToEnd, MetersAndLoudnessCardsShowTheProcessedAudio) { Expect(harness->MetersShowProcessedAudio()); }

TEST_F(EditorEndToEnd, ResetRestartsTheLoudnessMeters) { Expect(harness->ResetRestartsLoudness()); }

TEST_F(EditorEndToEnd, ChoosingDarkWritesThePreferencesFile)
{
    Expect(harness->DarkModeWritesPreferences());
    EXPECT_EQ(harness->Plugin().GetDarkMode(), 2);
}

TEST_F(EditorEndToEnd, DraggingTheResizeHandleResizesTheEditor) { Expect(harness->ResizeHandleResizesEditor()); }

TEST_F(EditorEndToEnd, ASpaceKeyOnThePageIsPostedAsAKeyDown) { Expect(harness->SpaceKeyReachesHost()); }

} // namespace
