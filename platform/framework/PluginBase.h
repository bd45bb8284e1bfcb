#pragma once

#include "platform/framework/AaxViewInterface.h"
#include "platform/framework/ByteChunk.h"
#include "platform/framework/HostIdentity.h"
#include "platform/framework/Param.h"
#include "platform/framework/ProcessServices.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel::framework {

class IWebView;

// A key event from the editor: the framework's key code, the key's text (a
// UTF-8 character of at most 4 bytes, always zero-terminated) and modifiers.
struct IKeyPress {
    int VK = 0;
    char utf8[5] = {0, 0, 0, 0, 0};
    bool S = false;
    bool C = false;
    bool A = false;
};

// What a format gives a new instance. Carries nothing for VST3.
struct InstanceInfo {};

// The fixed description of a plug-in that its constructor hands the base.
struct Config {
    int nParams = 0;
    int nPresets = 0;
    const char* channelIOStr = "";
    const char* pluginName = "";
    const char* mfrName = "";
    int vendorVersion = 0;
    int uniqueId = 0;
    int mfrId = 0;
    int latency = 0;
    bool plugDoesMidiIn = false;
    bool plugDoesMidiOut = false;
    int plugWidth = 0;
    int plugHeight = 0;
    int plugMinWidth = 0;
    int plugMaxWidth = 0;
    int plugMinHeight = 0;
    int plugMaxHeight = 0;
    // Whether the host may let the user resize the editor window; the
    // editor's own resizes (EditorResizeFromUI) go to the host either way.
    bool hostResize = false;
    const char* bundleId = "";
    const char* appGroupId = "";
};

// Four characters packed first-in-most-significant byte ('oDj6' -> 0x6F446A36).
constexpr int FourCharCode(const char (&c)[5])
{
    return static_cast<int>((static_cast<unsigned>(static_cast<unsigned char>(c[0])) << 24) |
                            (static_cast<unsigned>(static_cast<unsigned char>(c[1])) << 16) |
                            (static_cast<unsigned>(static_cast<unsigned char>(c[2])) << 8) |
                            static_cast<unsigned>(static_cast<unsigned char>(c[3])));
}

// What a format wrapper does for the plug-in towards its host. The default
// does nothing, which is what a plug-in without a host (tests) needs.
class FormatHost {
public:
    virtual ~FormatHost() = default;
    // A parameter changed outside the host's own automation (editor, automatic
    // release); the wrapper forwards the normalised value to the host.
    virtual void InformHostOfParamChange(int paramIdx, double normalizedValue) {}
    virtual void BeginInformHostOfParamChange(int paramIdx) {}
    virtual void EndInformHostOfParamChange(int paramIdx) {}
    // The latency changed; the host should read it again.
    virtual void InformHostOfLatencyChange(int latency) {}
    // Asks the host to give the editor window this size in pixels.
    virtual bool ResizeEditorWindow(int width, int height) { return false; }
};

// Base of the plug-in class: parameters, processor data, the preset slot, the
// idle timer and the editor services. Hooks are documented with the thread that
// calls them.
class PluginBase {
public:
    PluginBase(const InstanceInfo& info, const Config& config);
    virtual ~PluginBase();
    PluginBase(const PluginBase&) = delete;
    PluginBase& operator=(const PluginBase&) = delete;

    // ---- Hooks the plug-in overrides -------------------------------------
    // Audio thread, for every block not bypassed, after the block's parameter
    // changes went through ApplyParamChange. `inputs` and `outputs` may be
    // the same buffers: the VST3 wrapper processes in place.
    virtual void ProcessBlock(double** inputs, double** outputs, int nFrames) {}
    // Set-up thread, after the rate and block size are stored, and when
    // processing stops.
    virtual void ResetProcessing() {}
    // Any thread that gave parameter idx a new value.
    virtual void ApplyParamChange(int paramIdx) {}
    // On the process's idle thread, from StartIdleTimer on: every 50 ms while
    // a web view is attached, otherwise at the next 50 ms tick after
    // RequestIdle (an idle hook with nothing new to work on would do nothing).
    virtual void HandleIdle() {}
    // Main thread: state save and restore. Read returns the position after
    // the state, or -1.
    virtual bool WriteStateChunk(ByteChunk& chunk) const { return true; }
    virtual int ReadStateChunk(const ByteChunk& chunk, int startPos) { return startPos; }
    // Main thread: false after a ReadStateChunk that met a damaged state and
    // applied it in part or not at all. Carriers then report the restore as
    // failed, whatever position the read returned.
    bool LastStateReadWhole() const { return lastStateReadWhole; }
    // Main thread: whether the state at startPos holds the current state (the
    // AAX compare request). The default compares with what WriteStateChunk
    // writes now, byte for byte.
    virtual bool CompareParamValues(const ByteChunk& chunk, int startPos) const;
    // Main thread: where the AAX editor wrapper keeps the host's view
    // container; none by default, and the wrapper then answers highlight
    // requests with an error.
    virtual IPlugAAXView_Interface* ProvideAaxView() { return nullptr; }
    // Main thread: editor hooks.
    virtual void HandleEditorOpen() {}
    virtual bool HandlePageCommand(int msgTag, int ctrlTag, int dataSize, const void* data) { return false; }
    virtual void HandlePageLoaded() {}
    virtual void DispatchPageMessage(const char* jsonText, std::size_t size) {}
    // Key hooks of the editor. The platform's web view layer installs the
    // key-down handler (on Windows it forwards the space key to the host);
    // without one a key is not handled. Key-up does nothing and reports handled.
    bool OnKeyDown(const IKeyPress& key) { return keyDownHandler ? keyDownHandler(key) : false; }
    bool OnKeyUp(const IKeyPress& key) { return true; }
    void SetKeyDownHandler(std::function<bool(const IKeyPress&)> handler) { keyDownHandler = std::move(handler); }

    // ---- Configuration -----------------------------------------------------
    const Config& GetConfig() const { return config; }
    int NParams() const { return static_cast<int>(params.size()); }
    IParam* GetParam(int paramIdx);
    const IParam* GetParam(int paramIdx) const;
    // Index of the parameter with this name, -1 when none has it.
    int FindParam(const std::string& name) const;
    std::string GetVersionText() const;

    // ---- Processor data (written by the format wrapper) ---------------------
    void SetSampleRate(double rate) { sampleRate.store(rate, std::memory_order_relaxed); }
    double GetSampleRate() const { return sampleRate.load(std::memory_order_relaxed); }
    void SetBlockSize(int frames) { blockSize.store(frames, std::memory_order_relaxed); }
    int GetBlockSize() const { return blockSize.load(std::memory_order_relaxed); }
    void SetInputChannelsConnected(int count) { inputsConnected.store(count, std::memory_order_relaxed); }
    int NInChansConnected() const { return inputsConnected.load(std::memory_order_relaxed); }
    void SetTempo(double bpm) { tempo.store(bpm, std::memory_order_relaxed); }
    double GetTempo() const { return tempo.load(std::memory_order_relaxed); }
    // Offline: the host renders faster than real time (an export) and waits
    // for each block, so processing may take locks and wait where a real-time
    // block never would.
    void SetRenderingOffline(bool offline) { renderingOffline.store(offline, std::memory_order_relaxed); }
    bool IsRenderingOffline() const { return renderingOffline.load(std::memory_order_relaxed); }
    void SetBypassed(bool bypassed) { bypass.store(bypassed, std::memory_order_relaxed); }
    bool GetBypassed() const { return bypass.load(std::memory_order_relaxed); }
    void SetHost(const std::string& hostName);
    Host GetHost() const { return host.load(std::memory_order_relaxed); }
    // Stores the latency and asks the host to read it again.
    void SetLatency(int samples);
    int GetLatency() const { return latency.load(std::memory_order_relaxed); }
    void SetTailSize(int samples) { tailSize.store(samples, std::memory_order_relaxed); }
    int GetTailSize() const { return tailSize.load(std::memory_order_relaxed); }

    // ---- Parameter changes from formats and the editor ---------------------
    // A format's automation: store the value and run the hook.
    void SetParameterFromHost(int paramIdx, double normalizedValue);
    // Runs ApplyParamChange for every parameter in index order (initialisation
    // and after a preset or state recall).
    void OnParamReset();

    // ---- Preset slot --------------------------------------------------------
    struct Preset {
        bool initialized = false;
        std::string name;
        ByteChunk chunk;
    };
    // Fills the first uninitialised slot with the current state, named
    // "Empty" when no name is given.
    void MakeDefaultPreset(const char* name = nullptr, int count = 1);
    // Reads a slot back through ReadStateChunk; false for an empty slot.
    bool RestorePreset(int index);
    int NPresets() const { return static_cast<int>(presets.size()); }
    const Preset* GetPreset(int index) const;
    // Sends every normalised value to the page after a state restore.
    void OnRestoreState();

    // ---- Editor -------------------------------------------------------------
    void SetFormatHost(FormatHost* formatHost);
    FormatHost* GetFormatHost() const { return formatHost; }
    // The web view of the open editor, or none. Attached and detached on the
    // main thread; read from any.
    void AttachWebView(IWebView* view);
    IWebView* GetWebView() const;
    // Dropped while no web view exists.
    void EvaluateJavaScript(const char* script);
    void LoadHTML(const char* html);
    // Called by the web view platform layer.
    void SetEditorInitFunc(std::function<void()> func) { editorInitFunc = std::move(func); }
    void OnWebViewReady();
    void OnWebContentLoaded() { HandlePageLoaded(); }
    void OnMessageFromWebView(const char* jsonText, std::size_t size) { DispatchPageMessage(jsonText, size); }
    // Parameter changes and messages that the page sends.
    void SendParameterValueFromUI(int paramIdx, double normalizedValue);
    void BeginInformHostOfParamChangeFromUI(int paramIdx);
    void EndInformHostOfParamChangeFromUI(int paramIdx);
    void SendArbitraryMsgFromUI(int msgTag, int ctrlTag, int dataSize, const void* data);
    // MIDI from the editor. The framework has no MIDI path to processing, so a
    // plug-in that wants it overrides this; by default the message is dropped.
    virtual void SendMidiMsgFromUI(int status, int data1, int data2) {}
    // Plug-in side change, e.g. the automatic release; tells the host.
    void InformHostOfParamChange(int paramIdx, double normalizedValue);
    // Resizes the web view and asks the host for the window size.
    void EditorResizeFromUI(int width, int height);
    // A scale that UsableDrawScale (WebView.h) refuses is kept as 1.
    void SetDrawScale(float scale);
    float GetDrawScale() const { return drawScale; }
    int GetEditorWidth() const { return editorWidth; }
    int GetEditorHeight() const { return editorHeight; }
    // Posted to the page as a parameter value; the editor bridge overrides it.
    virtual void PostParamValueToPage(int paramIdx, double value, bool normalized) {}

    // The host's track name, from any format's wrapper and on any thread. It
    // is kept as valid UTF-8: a byte that does not begin a well-formed UTF-8
    // sequence is kept as U+FFFD, as a lone surrogate in a UTF-16 name is.
    void SetTrackName(const std::string& name);
    std::string GetTrackName() const;

    // Called by ReadStateChunk overrides to record whether the state was whole.
    void SetLastStateReadWhole(bool whole) { lastStateReadWhole = whole; }

    // ---- Idle timer ---------------------------------------------------------
    // Held around each run of the idle work. A state restore holds it too:
    // the idle work may move parameters (an automatic release), and doing so
    // half-way through a restore would overwrite what the state holds.
    std::unique_lock<std::mutex> HoldIdleWork() { return std::unique_lock(idleWorkMutex); }
    // Registers the instance with the process's idle thread. Formats start it
    // once the object is fully constructed; the plug-in's destructor stops it
    // first thing. Stop waits for an idle run in progress, unless called from
    // that run.
    void StartIdleTimer();
    void StopIdleTimer();
    bool IdleTimerStarted() const { return idleClient.IsStarted(); }
    // Any thread, the audio thread included (no lock, no allocation): the idle
    // hook has something new to work on and runs at the next 50 ms tick.
    void RequestIdle() noexcept { idleClient.Poke(); }

private:
    Config config;
    std::vector<std::unique_ptr<IParam>> params;
    std::vector<Preset> presets;
    std::atomic<double> sampleRate{44100.0};
    std::atomic<int> blockSize{512};
    std::atomic<int> inputsConnected{0};
    std::atomic<double> tempo{120.0};
    std::atomic<bool> bypass{false};
    std::atomic<bool> renderingOffline{false};
    std::atomic<Host> host{Host::Unknown};
    std::atomic<int> latency{0};
    std::atomic<int> tailSize{0};
    FormatHost defaultFormatHost;
    FormatHost* formatHost = &defaultFormatHost;
    // The idle timer sends to the page from its own thread while the main
    // thread opens and closes the editor: the view is used and swapped under a
    // lock (never taken on the audio thread). Recursive, so that a view may
    // call back into the plug-in while it runs a script.
    mutable std::recursive_mutex webViewMutex;
    IWebView* webView = nullptr;
    std::function<void()> editorInitFunc;
    std::function<bool(const IKeyPress&)> keyDownHandler;
    float drawScale = 1.0f;
    int editorWidth = 0;
    int editorHeight = 0;
    mutable std::mutex trackNameMutex;
    std::string trackName;
    std::mutex idleWorkMutex;
    ServiceThread::Clock::duration RunIdle();
    void RepairLocksAfterFork() noexcept;
    ServiceClient idleClient{IdleService(), [this] { return RunIdle(); }, [this] { RepairLocksAfterFork(); }};
    bool lastStateReadWhole = true;
};

} // namespace tavrel::framework
