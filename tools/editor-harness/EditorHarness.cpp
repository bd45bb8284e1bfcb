/*
 * Drives a real TavrelBorvikRv3 and its editor page together. The constructor builds the plug-in,
 * the browser environment and the editor; Open starts an audio thread and the idle timer and waits
 * for the page to report setupReady; Close takes these down again. The calling thread pumps the
 * browser's message loop through Pump, PumpUntil and PageUntil, which every step uses to wait for
 * the page or the plug-in to catch up. AudioLoop feeds a pair of sines through ProcessBlock and
 * shares the output peak through atomics, which SteadyOutputPeak reads. Most steps put back the
 * parameters and the amplitude they changed before reporting, so later steps start from a known
 * state.
 */
#include "tools/editor-harness/EditorHarness.h"

#include "platform/framework/PerUserFolder.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tavrel::harness {

using namespace std::chrono_literals;
using webview2::ComPtr;

namespace {

HWND const kParentWindow = reinterpret_cast<HWND>(0x7ab0);
constexpr double kPi = 3.14159265358979323846;

// Formats with a fixed number of decimals into a 64-byte buffer: Fixed(-3.0) gives "-3.00", and
// Fixed(expected, 6) gives six places for normalised values.
std::string Fixed(double value, int decimals = 2)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Converts linear amplitude to decibels. The input is clamped to 1e-12, so silence gives -240 dB
// rather than minus infinity; 0.1 gives -20 dB.
double ToDb(double linear) { return 20.0 * std::log10(std::max(linear, 1e-12)); }

// The JSON text of a page value as a number; NaN when it is none.
double Number(const std::string& jsonText)
{
    // Parsing without exceptions: text that is not JSON yields a discarded value that is neither
    // number nor string, so it falls through to NaN. A page value of -3.00 parses as a number, and
    // a quoted "-3" goes through stod.
    const auto value = nlohmann::json::parse(jsonText, nullptr, false);
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        try {
            return std::stod(value.get<std::string>());
        } catch (...) {
        }
    }
    // NaN makes every comparison false, so a predicate built on Number keeps waiting rather than
    // passing on unreadable text.
    return std::nan("");
}

StepResult Fail(std::string detail) { return {false, std::move(detail)}; }
StepResult Pass(std::string detail) { return {true, std::move(detail)}; }

} // namespace

// Only counts the calls; the index and value are ignored. Writers and getters all lock the same
// mutex.
void RecordingFormatHost::InformHostOfParamChange(int, double)
{
    std::lock_guard lock(mutex);
    ++paramChanges;
}

bool RecordingFormatHost::ResizeEditorWindow(int width, int height)
{
    std::lock_guard lock(mutex);
    resizes.emplace_back(width, height);
    // Returning true makes every requested size look accepted, and each request is appended, so a
    // drag leaves one entry per resize call.
    return true;
}

std::vector<std::pair<int, int>> RecordingFormatHost::Resizes() const
{
    std::lock_guard lock(mutex);
    // Returns a copy taken under the lock, so callers can compare snapshots taken at different
    // times without holding the lock.
    return resizes;
}

int RecordingFormatHost::ParamChanges() const
{
    std::lock_guard lock(mutex);
    return paramChanges;
}

// ---- set-up ---------------------------------------------------------------------

EditorHarness::EditorHarness(Options opts) : options(std::move(opts))
{
    // The plug-in is created first because the host pointer, the browser size and the editor all
    // come from it. editorView holds a reference to it, and plugin is declared before editorView,
    // so it is destroyed after it.
    plugin = std::make_unique<TavrelBorvikRv3>(framework::InstanceInfo{});
    plugin->SetFormatHost(&host);
    plugin->OnParamReset(); // as a host's initialisation passes every value
    // Sample rate and block size come from Options and match what AudioLoop later passes to
    // ProcessBlock. Two input channels match the stereo test signal.
    plugin->SetSampleRate(options.sampleRate);
    plugin->SetBlockSize(options.blockSize);
    plugin->SetInputChannelsConnected(2);
    plugin->ResetProcessing();

    webview2::BrowserOptions browser;
    browser.width = plugin->GetEditorWidth();
    browser.height = plugin->GetEditorHeight();
    // Page console lines are forwarded only when the option is on and a log callback exists,
    // because Log would drop them otherwise.
    if (options.pageConsole && options.log)
        browser.console = [this](const std::string& line) { Log("  page: " + line); };
    environment = webview2::Make<webview2::BrowserEnvironment>(browser);
    editorView = std::make_unique<editor::WindowsEditor>(*plugin);
}

EditorHarness::~EditorHarness() { Close(); }

StepResult EditorHarness::Open()
{
    // running must be true before the thread starts, or AudioLoop would see false and return at
    // once.
    running = true;
    audio = std::thread([this] { AudioLoop(); });
    plugin->StartIdleTimer();

    const RECT area{0, 0, plugin->GetEditorWidth(), plugin->GetEditorHeight()};
    Log("opening the editor (" + std::to_string(area.right) + " x " + std::to_string(area.bottom) + ")");
    if (FAILED(editorView->Open(environment.Get(), kParentWindow, area)))
        return Fail("the browser bridge did not start");
    // First waits only for the web view object to exist, then separately for the page's own
    // readiness, each with its own timeout.
    if (!PumpUntil([this] { return static_cast<bool>(editorView->View().WebView()); }, 90s))
        return Fail("no web view within 90 s");
    // The page has its values once the plug-in information (sent last) is in.
    std::string last;
    // last keeps the final evaluated text, so a timeout reports what the page last returned.
    if (!PageUntil(
            "typeof document.plugInfo === 'object' && typeof setupReady !== 'undefined' && setupReady",
            [](const std::string& v) { return v == "true"; }, 120s, &last))
        return Fail("the page did not receive the plug-in's start-up calls: " + last);
    Log("page loaded and set up");
    Screenshot("loaded");
    return Pass("page loaded");
}

void EditorHarness::Close()
{
    // Teardown order: the idle timer and the editor stop while the plug-in and browser still
    // exist, then the audio thread is stopped and joined, then the environment is released. Each
    // stage is guarded and the editor and environment are reset, so a second Close, such as the
    // destructor's, skips what is already gone.
    if (plugin)
        plugin->StopIdleTimer();
    if (editorView)
        editorView->Close();
    running = false;
    if (audio.joinable())
        audio.join();
    if (environment) {
        // Pending browser work is run before the environment is released.
        environment->RunPending();
        environment.Reset();
    }
    editorView.reset();
}

// A stereo test signal at real-time pace: two sines with a slow swell, so
// that the meters and the automatic release have something to follow.
void EditorHarness::AudioLoop()
{
    // One block is 512 frames at 48 kHz by default, so blockTime is about 10.7 ms.
    const int frames = options.blockSize;
    const double rate = options.sampleRate;
    std::vector<double> inL(frames), inR(frames), outL(frames), outR(frames);
    double* inputs[2] = {inL.data(), inR.data()};
    double* outputs[2] = {outL.data(), outR.data()};
    const auto blockTime = std::chrono::duration<double>(frames / rate);
    // next advances by exactly one block per pass and sleep_until aims at it, so processing time
    // does not add up into drift. When the loop falls behind, sleep_until returns at once until
    // the schedule catches up.
    auto next = std::chrono::steady_clock::now();
    // sample keeps counting across blocks, so the sines stay continuous from one block to the
    // next.
    long sample = 0;
    while (running) {
        // The amplitude is read once per block, so SetSignalAmplitude takes effect at the next
        // block boundary.
        const double a = amplitude.load();
        for (int i = 0; i < frames; ++i, ++sample) {
            const double t = static_cast<double>(sample) / rate;
            // The swell runs at 0.5 Hz between 0.6 and 1.0, a 2 s period. The input peak over a
            // full swell therefore equals the amplitude: 0.1 gives -20 dBFS.
            const double swell = 0.8 + 0.2 * std::sin(2.0 * kPi * 0.5 * t);
            inL[i] = a * swell * std::sin(2.0 * kPi * 440.0 * t);
            inR[i] = a * swell * std::sin(2.0 * kPi * 660.0 * t);
        }
        plugin->ProcessBlock(inputs, outputs, frames);
        double peak = 0.0;
        for (int i = 0; i < frames; ++i)
            peak = std::max({peak, std::fabs(outL[i]), std::fabs(outR[i])});
        // Raises outputPeak only when this block's peak is larger. If the exchange fails,
        // compare_exchange_weak reloads seen, and the loop retries until it stores the peak or
        // finds a larger value already there.
        double seen = outputPeak.load();
        while (peak > seen && !outputPeak.compare_exchange_weak(seen, peak)) {
        }
        ++blocks;
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockTime);
        std::this_thread::sleep_until(next);
    }
}

// ---- helpers ------------------------------------------------------------------------

webview2::BrowserController& EditorHarness::Page() { return *environment->LastController(); }

void EditorHarness::Pump(std::chrono::milliseconds duration) { environment->RunFor(duration); }

bool EditorHarness::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return environment->RunUntil(done, timeout);
}

bool EditorHarness::PageUntil(const std::string& script, const std::function<bool(const std::string&)>& accept,
                              std::chrono::milliseconds timeout, std::string* last)
{
    // The predicate evaluates the script on every poll. A non-string value or a failed evaluation
    // becomes "error: ..." text, which is still recorded in last. Each failed attempt runs the
    // environment for 50 ms so the page can progress between polls.
    return PumpUntil(
        [&] {
            const auto result = Page().Eval(script);
            const std::string text =
                result.ok && result.value.is_string() ? result.value.get<std::string>() : "error: " + result.error;
            if (last)
                *last = text;
            if (result.ok && accept(text))
                return true;
            environment->RunFor(50ms);
            return false;
        },
        timeout);
}

std::vector<std::string> EditorHarness::PageErrors() const { return environment->PageErrors(); }

// Exchanging with zero both reads the peak and starts a new window, so each call covers only the
// time since the previous call.
double EditorHarness::TakeOutputPeak() { return outputPeak.exchange(0.0); }

double EditorHarness::SteadyOutputPeak()
{
    Pump(300ms); // let a change reach the audio thread and settle
    // This peak is thrown away because it mixes in blocks processed before the change reached the
    // audio thread.
    TakeOutputPeak();
    Pump(2100ms); // one period of the signal's swell
    // The 100 ms beyond the 2 s swell period makes sure the window includes the swell's 1.0 top.
    return TakeOutputPeak();
}

void EditorHarness::Log(const std::string& line) const
{
    if (options.log)
        options.log(line);
}

// Returns the plug-in's cached plain value; the steps compare it exactly, as in LimiterGain ==
// 12.0.
double EditorHarness::Plain(ParamId id) const { return plugin->CachedValue(id); }

void EditorHarness::SetFromHost(ParamId id, double plain)
{
    // Converts the plain value to normalised form through the parameter itself, then passes it on
    // as a host would. Steps follow this with OnRestoreState so the page catches up.
    const auto* param = plugin->GetParam(ToIndex(id));
    plugin->SetParameterFromHost(ToIndex(id), param->ToNormalized(plain));
}

void EditorHarness::Screenshot(const std::string& name)
{
    // Without a directory no screenshot is taken and the counter does not advance.
    if (options.screenshotDir.empty())
        return;
    char prefix[16];
    // The counter numbers files in the order taken, so the first is 01-loaded.png.
    std::snprintf(prefix, sizeof prefix, "%02d-", ++screenshotCount);
    const std::string path = options.screenshotDir + "/" + prefix + name + ".png";
    const auto result = Page().Screenshot(path);
    Log(result.ok ? "  screenshot " + path : "  screenshot failed: " + result.error);
}

std::string EditorHarness::PreferencesPath() const
{
    return framework::PerUserFolder("TavrelBorvikRv3") + "/preferences.json";
}

// ---- steps ---------------------------------------------------------------------------

StepResult EditorHarness::PageShowsParameterValues()
{
    // Every bound control holds the plug-in's normalised value.
    std::string script = "[";
    // Builds one array expression,
    // [GetControlByParamId(0)[0].getValue(),GetControlByParamId(1)[0].getValue(),...], so all
    // controls are read in a single evaluation.
    for (int i = 0; i < kNumParams; ++i)
        script += std::string(i ? "," : "") + "GetControlByParamId(" + std::to_string(i) + ")[0].getValue()";
    script += "]";
    std::string last;
    std::string mismatch;
    const bool same = PageUntil(
        script,
        [&](const std::string& text) {
            const auto array = nlohmann::json::parse(text, nullptr, false);
            // A non-array or an array of the wrong length, including error text, simply fails this
            // poll.
            if (!array.is_array() || array.size() != kNumParams)
                return false;
            for (int i = 0; i < kNumParams; ++i) {
                // Expected values are read from the plug-in on every poll. The first mismatch is
                // recorded and ends that poll.
                const double expected = plugin->GetParam(i)->GetNormalized();
                if (!array[i].is_number() || std::fabs(array[i].get<double>() - expected) > 1e-6) {
                    mismatch = "parameter " + std::to_string(i) + ": page " + array[i].dump() + ", plug-in " +
                               Fixed(expected, 6);
                    return false;
                }
            }
            return true;
        },
        5s, &last);
    if (!same)
        return Fail("page values differ: " + mismatch + " (" + last + ")");
    // The Clipper Gain field is only reported, not checked.
    const auto gain = Page().Eval("document.getElementById('clip-gain-val').value");
    return Pass("all 15 controls hold the plug-in's values; the Clipper Gain field shows " +
                (gain.value.is_string() ? gain.value.get<std::string>() : gain.error));
}

StepResult EditorHarness::TypedGainChangesParameterAndProcessing()
{
    Log("typing 12 into the limiter gain field");
    const double before = Plain(ParamId::LimiterGain);
    const double peakBefore = SteadyOutputPeak();
    const auto typed = Page().Fill("#limit-gain-val", "12");
    if (!typed.ok)
        return Fail("could not type into #limit-gain-val: " + typed.error);
    // Exact comparison: the typed text must arrive as a plain value of exactly 12.0.
    if (!PumpUntil([&] { return Plain(ParamId::LimiterGain) == 12.0; }, 3s))
        return Fail("Limiter Gain stayed " + Fixed(Plain(ParamId::LimiterGain)) + " dB (was " + Fixed(before) + ")");
    const double peakAfter = SteadyOutputPeak();
    Screenshot("limiter-gain-12");
    // Gain goes back to 0 before the peaks are judged, so a failed rise check still leaves it at 0
    // dB.
    Page().Fill("#limit-gain-val", "0");
    PumpUntil([&] { return Plain(ParamId::LimiterGain) == 0.0; }, 3s);
    // For example, -20 dBFS before and -8 dBFS after gives a rise of 12 dB. Anything outside 11 to
    // 13 dB fails.
    const double rise = ToDb(peakAfter) - ToDb(peakBefore);
    if (std::fabs(rise - 12.0) > 1.0)
        return Fail("output peak moved " + Fixed(rise) + " dB for a 12 dB gain (" + Fixed(ToDb(peakBefore)) + " -> " +
                    Fixed(ToDb(peakAfter)) + " dBFS)");
    return Pass("Limiter Gain = 12 dB; output peak " + Fixed(ToDb(peakBefore)) + " -> " + Fixed(ToDb(peakAfter)) +
                " dBFS");
}

StepResult EditorHarness::SwitchChangesParameterAndProcessing()
{
    // With 24 dB into the limiter the ceiling holds the output; switched off,
    // the stage (its gain included) is skipped and the input passes.
    SetFromHost(ParamId::LimiterGain, 24.0);
    // Called after each SetFromHost here so the page catches up with the host-side change.
    plugin->OnRestoreState();
    const double limited = SteadyOutputPeak();
    Log("clicking the limiter switch");
    const auto clicked = Page().Click("#limiter-on-off");
    if (!clicked.ok)
        return Fail("could not click #limiter-on-off: " + clicked.error);
    // Waits on the plug-in, not the page: the click must reach the parameter itself.
    if (!PumpUntil([&] { return Plain(ParamId::LimiterEnabled) == 0.0; }, 3s))
        return Fail("Limiter enabled stayed " + Fixed(Plain(ParamId::LimiterEnabled)));
    const double bypassed = SteadyOutputPeak();
    Screenshot("limiter-off");
    Page().Click("#limiter-on-off"); // back on for the steps after this one
    PumpUntil([&] { return Plain(ParamId::LimiterEnabled) == 1.0; }, 3s);
    // Gain and switch are put back before the checks, so a failure leaves the same state as a
    // pass.
    SetFromHost(ParamId::LimiterGain, 0.0);
    plugin->OnRestoreState();
    const double ceiling = Plain(ParamId::LimiterCeiling);
    const double input = ToDb(amplitude.load());
    // The limited peak must lie within 0.5 dB of the ceiling and the bypassed peak within 1.5 dB
    // of the input. At the default amplitude of 0.1, the input is -20 dBFS.
    if (std::fabs(ToDb(limited) - ceiling) > 0.5 || std::fabs(ToDb(bypassed) - input) > 1.5)
        return Fail("limiter on " + Fixed(ToDb(limited)) + " dBFS (ceiling " + Fixed(ceiling) + "), off " +
                    Fixed(ToDb(bypassed)) + " dBFS (input " + Fixed(input) + ")");
    return Pass("Limiter enabled = 0; output peak " + Fixed(ToDb(limited)) + " dBFS (the ceiling) -> " +
                Fixed(ToDb(bypassed)) + " dBFS (the input)");
}

StepResult EditorHarness::PluginSideChangeShowsOnPage()
{
    Log("host sets Limiter ceiling to -3 dB");
    SetFromHost(ParamId::LimiterCeiling, -3.0);
    plugin->OnRestoreState(); // the framework brings the page up to date
    std::string last;
    if (!PageUntil(
            "document.getElementById('limit-ceiling-val').value",
            [](const std::string& v) { return Number(v) == -3.0; }, 5s, &last))
        return Fail("ceiling field shows " + last);
    Screenshot("ceiling-minus-3");
    // The ceiling is set back to -0.2 dB before the automatic release part.
    SetFromHost(ParamId::LimiterCeiling, -0.2);
    plugin->OnRestoreState();

    // The idle hook's automatic release writes Limiter Release itself.
    Log("switching Auto release on from the page");
    const auto clicked = Page().Click("#limiter-autorelease");
    if (!clicked.ok)
        return Fail("could not click #limiter-autorelease: " + clicked.error);
    // The wait ends only when the switch reads on and Limiter Release no longer reads 100.0.
    if (!PumpUntil([&] { return Plain(ParamId::AutoRelease) == 1.0 && Plain(ParamId::LimiterRelease) != 100.0; }, 3s))
        return Fail("automatic release did not move Limiter Release");
    // A further 200 ms lets the release value settle before it is read.
    Pump(200ms);
    const double release = Plain(ParamId::LimiterRelease);
    const auto* param = plugin->GetParam(ToIndex(ParamId::LimiterRelease));
    const double expected = param->GetNormalized();
    // The predicate reads the parameter's normalised value afresh on every poll, since automatic
    // release may keep moving it. expected is captured once and used only in the failure message.
    if (!PageUntil(
            "GetControlByParamId(6)[0].getValue()",
            [&](const std::string& v) { return std::fabs(Number(v) - param->GetNormalized()) < 1e-6; }, 3s, &last))
        return Fail("page release " + last + ", plug-in " + Fixed(expected, 6));
    // A second click switches automatic release back off for the later steps.
    Page().Click("#limiter-autorelease");
    PumpUntil([&] { return Plain(ParamId::AutoRelease) == 0.0; }, 3s);
    return Pass("ceiling -3 dB shown; automatic release " + Fixed(release) + " ms shown on the page");
}

StepResult EditorHarness::MetersShowProcessedAudio()
{
    // 24 dB into the limiter forces reduction, so the reduction meter has something to show.
    SetFromHost(ParamId::LimiterGain, 24.0);
    plugin->OnRestoreState();
    std::string reduction;
    const bool reduced = PageUntil(
        "GetControlById('limit-gr').getValue()", [](const std::string& v) { return Number(v) > 3.0; }, 15s, &reduction);
    std::string lufs;
    const bool loud = PageUntil(
        "document.getElementById('out-int-lufs').textContent",
        [](const std::string& v) { return Number(v) > -40.0 && Number(v) < 0.0; }, 15s, &lufs);
    std::string truePeak;
    // The true-peak result is only reported; it does not decide the step.
    PageUntil(
        "document.getElementById('out-tp-db').textContent",
        [](const std::string& v) { return Number(v) > -3.0 && Number(v) < 1.0; }, 3s, &truePeak);
    Screenshot("meters");
    // Gain returns to 0 before any failure is reported.
    SetFromHost(ParamId::LimiterGain, 0.0);
    plugin->OnRestoreState();
    if (!reduced)
        return Fail("limiter reduction meter shows " + reduction);
    if (!loud)
        return Fail("integrated loudness card shows " + lufs);
    return Pass("limiter reduction " + reduction + " dB, integrated " + lufs + " LUFS, true peak " + truePeak + " dB");
}

StepResult EditorHarness::ResetRestartsLoudness()
{
    // Loud first, then 30 dB quieter: the relative gate keeps the integrated
    // loudness near the loud part until the meters restart. Whatever earlier
    // steps left on the meters, the step starts from a reset taken in silence,
    // which reads minus infinity for as long as the silence lasts: the page
    // shows the restart however late the reset reaches the meters.
    SetSignalAmplitude(0.0);
    // Lets silent blocks reach the plug-in before the first reset.
    Pump(200ms);
    const auto first = Page().Click("#lufs-reset");
    if (!first.ok)
        return Fail("could not click #lufs-reset: " + first.error);
    std::string silent;
    if (!PageUntil(
            "document.getElementById('out-int-lufs').textContent",
            [](const std::string& v) { return Number(v) < -70.0; }, 15s, &silent))
        return Fail("Reset in silence left the integrated loudness at " + silent);
    // 0.3 is about 9.5 dB above the default 0.1; integrated loudness must rise above -16.
    SetSignalAmplitude(0.3);
    std::string loud;
    if (!PageUntil(
            "document.getElementById('out-int-lufs').textContent",
            [](const std::string& v) { return Number(v) > -16.0; }, 15s, &loud))
        return Fail("integrated loudness never rose: " + loud);
    // 0.01 is 20*log10(30), about 29.5 dB, below 0.3.
    SetSignalAmplitude(0.01);
    Pump(1500ms);
    std::string held;
    // held is read once, after 1.5 s at the quiet level, from the page's stored value rather than
    // the text field.
    const auto heldResult = Page().Eval("String(document.outIntLufs)");
    held = heldResult.value.is_string() ? heldResult.value.get<std::string>() : "";
    Log("clicking Reset");
    const auto clicked = Page().Click("#lufs-reset");
    if (!clicked.ok)
        return Fail("could not click #lufs-reset: " + clicked.error);
    std::string quiet;
    // After Reset only the quiet signal counts, so integrated loudness must drop below -35.
    const bool restarted = PageUntil(
        "document.getElementById('out-int-lufs').textContent", [](const std::string& v) { return Number(v) < -35.0; },
        15s, &quiet);
    Screenshot("after-reset");
    // Amplitude returns to the default 0.1 before the verdict.
    SetSignalAmplitude(0.1);
    // held below -30 would mean the quiet part pulled the loudness down before any reset.
    if (Number(held) < -30.0)
        return Fail("loudness fell without a reset: " + held);
    if (!restarted)
        return Fail("after Reset the integrated loudness shows " + quiet);
    return Pass("integrated " + loud + " LUFS, held " + held + " after the level drop, " + quiet + " after Reset");
}

StepResult EditorHarness::DarkModeWritesPreferences()
{
    const std::string path = PreferencesPath();
    // The old file is removed first, so the poll below can pass only on a file written by this
    // choice.
    std::remove(path.c_str());
    Log("opening the About dialog and choosing Dark");
    auto clicked = Page().Click("img.plug-logo[data-bs-toggle=modal]");
    if (!clicked.ok)
        return Fail("could not open the About dialog: " + clicked.error);
    // Waits up to 30000 ms in the page for the dialog's handler to be attached before selecting.
    const auto shown = Page().WaitFor("document.getElementById('dark').onchange !== null", 30000);
    if (!shown.ok)
        return Fail("the About dialog did not show: " + shown.error);
    const auto chosen = Page().Select("#dark", "2");
    if (!chosen.ok)
        return Fail("could not choose Dark: " + chosen.error);
    std::string text;
    const bool written = PumpUntil(
        [&] {
            // Re-reads the whole file on each poll; a missing or half-written file does not parse
            // as an object, so the poll continues.
            std::ifstream file(path);
            std::stringstream content;
            content << file.rdbuf();
            text = content.str();
            const auto root = nlohmann::json::parse(text, nullptr, false);
            return root.is_object() && root.contains("dark") && root["dark"] == 2;
        },
        3s);
    Screenshot("about-dark");
    // The dialog is closed before the verdict, so later steps see the plain page.
    Page().Click("#aboutModalOk");
    Pump(500ms);
    if (!written)
        return Fail(path + " holds \"" + text + "\"");
    return Pass(path + " holds " + text + "; plug-in mode " + std::to_string(plugin->GetDarkMode()));
}

StepResult EditorHarness::ResizeHandleResizesEditor()
{
    const int width = plugin->GetEditorWidth();
    const int height = plugin->GetEditorHeight();
    // Only resize calls after this count are considered.
    const std::size_t before = host.Resizes().size();
    Log("dragging the resize handle from the bottom-right corner to (700, 500)");
    // Grabs near the bottom-right corner, passes through an intermediate point and ends at (700,
    // 500).
    const auto dragged = Page().Drag(width - 20, height - 20, {{width - 40, height - 40}, {700, 500}});
    if (!dragged.ok)
        return Fail("could not drag: " + dragged.error);
    // The height follows from width 700 and the editor's aspect ratio, truncated to int. A 900 x
    // 600 editor gives 700 / 1.5 = 466.67, so 466; the drag's y of 500 does not enter.
    const int expectedHeight = static_cast<int>(700.0 / (static_cast<double>(width) / height));
    const bool resized = PumpUntil(
        [&] {
            const auto resizes = host.Resizes();
            // Only the latest request must match exactly; intermediate requests made during the
            // drag are allowed.
            return resizes.size() > before && resizes.back() == std::make_pair(700, expectedHeight);
        },
        3s);
    const RECT bounds = Page().Bounds();
    Screenshot("resized");
    if (!resized) {
        const auto resizes = host.Resizes();
        return Fail(resizes.size() > before ? "last host resize " + std::to_string(resizes.back().first) + " x " +
                                                  std::to_string(resizes.back().second)
                                            : "no host resize");
    }
    if (bounds.right != 700 || bounds.bottom != expectedHeight)
        return Fail("web view bounds " + std::to_string(bounds.right) + " x " + std::to_string(bounds.bottom));
    return Pass("host asked for 700 x " + std::to_string(expectedHeight) + "; web view bounds follow (" +
                std::to_string(host.Resizes().size() - before) + " resize calls while dragging)");
}

StepResult EditorHarness::SpaceKeyReachesHost()
{
    // Drains messages already queued on the thread, so only those caused by the key press are
    // counted.
    webview2::TakeThreadMessages();
    Log("pressing the space bar on the page");
    // Clicking the body first gives the page focus, so the key press goes to it.
    Page().Click("body");
    const auto pressed = Page().Press("Space");
    if (!pressed.ok)
        return Fail("could not press Space: " + pressed.error);
    std::vector<MSG> posted;
    PumpUntil(
        [&] {
            for (const MSG& m : webview2::TakeThreadMessages())
                posted.push_back(m);
            return !posted.empty();
        },
        3s);
    Pump(300ms); // a key-up must add nothing
    for (const MSG& m : webview2::TakeThreadMessages())
        posted.push_back(m);
    // Requires exactly one message: a WM_KEYDOWN with wParam 32, the space virtual key, posted as
    // a thread message and so with no window handle.
    if (posted.size() != 1 || posted[0].message != WM_KEYDOWN || posted[0].wParam != 32 || posted[0].hwnd != nullptr)
        return Fail(std::to_string(posted.size()) + " messages posted");
    return Pass("one WM_KEYDOWN 32 posted to the main thread's queue");
}

} // namespace tavrel::harness
