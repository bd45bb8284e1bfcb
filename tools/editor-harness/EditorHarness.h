#pragma once

// The plug-in and its editor page end to end: a real TavrelBorvikRv3 processes
// a test signal on an audio thread in real-time-sized blocks, its idle timer
// ticks every 50 ms, and its editor page runs in headless chromium through the
// Windows web view over the browser-backed WebView2. The calling thread is the
// editor's main thread: it runs the web view's message loop.
//
// Each step drives the page the way a user would and checks what the plug-in,
// its processing and the page show; the end-to-end test asserts the steps one
// by one and the editor-harness command runs them all, printing as it goes.

#include "editor/windows/WindowsWebView.h"
#include "platform/webview2/BrowserWebView2.h"
#include "plugin/TavrelBorvikRv3.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::harness {

// Records what the plug-in asks of its host.
class RecordingFormatHost final : public framework::FormatHost {
public:
    void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
    bool ResizeEditorWindow(int width, int height) override;
    std::vector<std::pair<int, int>> Resizes() const;
    int ParamChanges() const;

private:
    mutable std::mutex mutex;
    std::vector<std::pair<int, int>> resizes;
    int paramChanges = 0;
};

struct StepResult {
    bool ok = false;
    std::string detail; // what was seen, or what went wrong
};

class EditorHarness {
public:
    struct Options {
        // Progress lines (and the page's console with verbose); none when empty.
        std::function<void(const std::string&)> log;
        bool pageConsole = false;
        std::string screenshotDir; // a screenshot after each step when set
        double sampleRate = 48000.0;
        int blockSize = 512;
    };

    explicit EditorHarness(Options options);
    ~EditorHarness();
    EditorHarness(const EditorHarness&) = delete;
    EditorHarness& operator=(const EditorHarness&) = delete;

    // Starts audio and the idle timer, opens the editor and waits for the
    // page to receive the plug-in's values.
    StepResult Open();
    void Close();

    // ---- steps ---------------------------------------------------------------
    StepResult PageShowsParameterValues();
    StepResult TypedGainChangesParameterAndProcessing();
    StepResult SwitchChangesParameterAndProcessing();
    StepResult PluginSideChangeShowsOnPage();
    StepResult MetersShowProcessedAudio();
    StepResult ResetRestartsLoudness();
    StepResult DarkModeWritesPreferences();
    StepResult ResizeHandleResizesEditor();
    StepResult SpaceKeyReachesHost();

    // ---- access ------------------------------------------------------------
    TavrelBorvikRv3& Plugin() { return *plugin; }
    webview2::BrowserController& Page();
    RecordingFormatHost& Host() { return host; }
    void Pump(std::chrono::milliseconds duration);
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Evaluates a script in the page, pumping until the result satisfies
    // `accept` (the JSON text of the result) or the time runs out.
    bool PageUntil(const std::string& script, const std::function<bool(const std::string&)>& accept,
                   std::chrono::milliseconds timeout, std::string* last = nullptr);
    std::vector<std::string> PageErrors() const;
    // Peak of the plug-in's output since the last call (audio thread).
    double TakeOutputPeak();
    // Peak over one full swell of the test signal, after a short settling.
    double SteadyOutputPeak();
    void SetSignalAmplitude(double value) { amplitude.store(value); }
    void Screenshot(const std::string& name);
    std::string PreferencesPath() const;

private:
    void AudioLoop();
    void Log(const std::string& line) const;
    double Plain(ParamId id) const;
    void SetFromHost(ParamId id, double plain);

    Options options;
    RecordingFormatHost host;
    std::unique_ptr<TavrelBorvikRv3> plugin;
    webview2::ComPtr<webview2::BrowserEnvironment> environment;
    std::unique_ptr<editor::WindowsEditor> editorView;
    std::thread audio;
    std::atomic<bool> running{false};
    std::atomic<double> amplitude{0.1};
    std::atomic<double> outputPeak{0.0};
    std::atomic<long> blocks{0};
    int screenshotCount = 0;
};

} // namespace tavrel::harness
