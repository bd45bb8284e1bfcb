// Runs the plug-in with its editor page in headless chromium and walks through
// what a user does on the page, printing what the plug-in and the page show.
//
//   tavrel-editor-harness [--screenshots DIR] [--console]
//
// Preferences are written to a fresh folder (XDG_CONFIG_HOME), never to the
// user's own.

#include "tools/editor-harness/EditorHarness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    tavrel::harness::EditorHarness::Options options;
    // Each progress line is printed and flushed at once, so output keeps pace with the steps.
    options.log = [](const std::string& line) { std::printf("%s\n", line.c_str()), std::fflush(stdout); };
    for (int i = 1; i < argc; ++i) {
        // --screenshots needs a following argument. Without one, or with any unknown flag, the
        // usage line is printed and the exit code is 2.
        if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) {
            options.screenshotDir = argv[++i];
            std::filesystem::create_directories(options.screenshotDir);
        } else if (std::strcmp(argv[i], "--console") == 0) {
            options.pageConsole = true;
        } else {
            std::fprintf(stderr, "usage: %s [--screenshots DIR] [--console]\n", argv[0]);
            return 2;
        }
    }
    // The process id in the folder name keeps concurrent runs apart.
    const auto config = std::filesystem::temp_directory_path() / ("tavrel-harness-" + std::to_string(getpid()));
    std::filesystem::create_directories(config);
    // Set before the harness is constructed, so every later preference access sees the fresh
    // folder.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::printf("preferences folder: %s\n", config.c_str());

    int failures = 0;
    {
        // The harness lives in this block, so its destructor closes the editor and joins the audio
        // thread before the folder is removed.
        tavrel::harness::EditorHarness harness(options);
        using Step = tavrel::harness::StepResult (tavrel::harness::EditorHarness::*)();
        // Steps run in this order, and each starts from the state the earlier steps leave behind.
        const std::pair<const char*, Step> steps[] = {
            {"open the editor", &tavrel::harness::EditorHarness::Open},
            {"page shows the parameter values", &tavrel::harness::EditorHarness::PageShowsParameterValues},
            {"typed gain changes parameter and processing",
             &tavrel::harness::EditorHarness::TypedGainChangesParameterAndProcessing},
            {"switch changes parameter and processing",
             &tavrel::harness::EditorHarness::SwitchChangesParameterAndProcessing},
            {"plug-in side change shows on the page", &tavrel::harness::EditorHarness::PluginSideChangeShowsOnPage},
            {"meters show the processed audio", &tavrel::harness::EditorHarness::MetersShowProcessedAudio},
            {"Reset restarts the loudness meters", &tavrel::harness::EditorHarness::ResetRestartsLoudness},
            {"Dark writes the preferences file", &tavrel::harness::EditorHarness::DarkModeWritesPreferences},
            {"resize handle resizes the editor", &tavrel::harness::EditorHarness::ResizeHandleResizesEditor},
            {"space key reaches the host", &tavrel::harness::EditorHarness::SpaceKeyReachesHost},
        };
        for (const auto& [name, step] : steps) {
            std::printf("== %s\n", name);
            const auto result = (harness.*step)();
            std::printf("%s %s\n", result.ok ? "   ok:" : "   FAILED:", result.detail.c_str());
            // ++failures is always nonzero, so every failure is counted. Only a failed Open stops
            // the run, because the other steps need the page.
            if (!result.ok && ++failures && step == &tavrel::harness::EditorHarness::Open)
                break;
        }
        // Errors the page reported also count as failures.
        for (const auto& error : harness.PageErrors()) {
            std::printf("page error: %s\n", error.c_str());
            ++failures;
        }
    }
    // The temporary preferences folder is removed whatever the result.
    std::filesystem::remove_all(config);
    std::printf(failures ? "%d step(s) failed\n" : "all steps passed\n", failures);
    // Exits with 1 on any failure and 0 when all steps pass; bad arguments exit earlier with 2.
    return failures ? 1 : 0;
}
