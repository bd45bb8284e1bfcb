#include "platform/framework/PluginBase.h"

#include "platform/framework/ForkedLocks.h"
#include "platform/framework/WebView.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tavrel::framework {

namespace {

// The bytes with each one that does not begin a well-formed UTF-8 sequence
// (shortest form, no surrogate, at most U+10FFFF) replaced by U+FFFD.
std::string WellFormedUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        // Continuation bytes the lead byte announces; 4 for a byte that leads none.
        std::size_t extra = 4;
        if (b0 < 0x80)
            extra = 0;
        else if (b0 >= 0xC0 && b0 < 0xE0)
            extra = 1;
        else if (b0 >= 0xE0 && b0 < 0xF0)
            extra = 2;
        else if (b0 >= 0xF0 && b0 < 0xF8)
            extra = 3;
        bool ok = extra < 4 && extra < bytes.size() - i;
        if (ok && extra > 0) {
            char32_t v = b0 & (0x3F >> extra);
            for (std::size_t k = 1; ok && k <= extra; ++k) {
                const auto b = static_cast<unsigned char>(bytes[i + k]);
                ok = (b & 0xC0) == 0x80;
                v = (v << 6) | (b & 0x3F);
            }
            static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
            ok = ok && v >= kMinimum[extra] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
        }
        if (ok) {
            out.append(bytes, i, extra + 1);
            i += extra + 1;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A size in the editor's pixels times a usable draw scale, in whole pixels as
// hosts have always been given it (figured in float, truncated), held to int's
// range: a size that no configured bounds hold may pass it at a scale of 16.
int ScaledPixels(int size, float scale)
{
    const float scaled = static_cast<float>(size) * scale;
    if (scaled >= 2147483648.0f) // 2^31, the first float past int's range
        return std::numeric_limits<int>::max();
    if (scaled < -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(scaled);
}

} // namespace

PluginBase::PluginBase(const InstanceInfo&, const Config& cfg)
    : config(cfg),
      editorWidth(cfg.plugWidth),
      editorHeight(cfg.plugHeight)
{
    params.reserve(static_cast<std::size_t>(std::max(0, cfg.nParams)));
    for (int i = 0; i < cfg.nParams; ++i)
        params.push_back(std::make_unique<IParam>());
    presets.resize(static_cast<std::size_t>(std::max(0, cfg.nPresets)));
    latency.store(cfg.latency, std::memory_order_relaxed);
}

PluginBase::~PluginBase() { StopIdleTimer(); }

IParam* PluginBase::GetParam(int paramIdx)
{
    if (paramIdx < 0 || paramIdx >= NParams())
        return nullptr;
    return params[static_cast<std::size_t>(paramIdx)].get();
}

const IParam* PluginBase::GetParam(int paramIdx) const { return const_cast<PluginBase*>(this)->GetParam(paramIdx); }

int PluginBase::FindParam(const std::string& name) const
{
    for (int i = 0; i < NParams(); ++i) {
        if (params[static_cast<std::size_t>(i)]->GetName() == name)
            return i;
    }
    return -1;
}

std::string PluginBase::GetVersionText() const
{
    const int v = config.vendorVersion;
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", (v >> 16) & 0xFFFF, (v >> 8) & 0xFF, v & 0xFF);
    return text;
}

void PluginBase::SetHost(const std::string& hostName) { host.store(LookUpHost(hostName)); }

void PluginBase::SetLatency(int samples)
{
    latency.store(samples, std::memory_order_relaxed);
    formatHost->InformHostOfLatencyChange(samples);
}

void PluginBase::SetParameterFromHost(int paramIdx, double normalizedValue)
{
    IParam* param = GetParam(paramIdx);
    if (!param)
        return;
    param->SetNormalized(normalizedValue);
    ApplyParamChange(paramIdx);
}

void PluginBase::OnParamReset()
{
    for (int i = 0; i < NParams(); ++i)
        ApplyParamChange(i);
}

void PluginBase::MakeDefaultPreset(const char* name, int count)
{
    for (auto& preset : presets) {
        if (count <= 0)
            break;
        if (preset.initialized)
            continue;
        preset.initialized = true;
        preset.name = (name && name[0]) ? name : "Empty";
        preset.chunk.Clear();
        WriteStateChunk(preset.chunk);
        --count;
    }
}

bool PluginBase::RestorePreset(int index)
{
    if (index < 0 || index >= NPresets() || !presets[static_cast<std::size_t>(index)].initialized)
        return false;
    // Copy first: a failing read may fill a slot, and must not see this one change under it.
    const ByteChunk chunk = presets[static_cast<std::size_t>(index)].chunk;
    ReadStateChunk(chunk, 0);
    return true;
}

bool PluginBase::CompareParamValues(const ByteChunk& chunk, int startPos) const
{
    ByteChunk current;
    WriteStateChunk(current);
    if (startPos < 0 || static_cast<std::size_t>(startPos) > chunk.Size() ||
        chunk.Size() - static_cast<std::size_t>(startPos) < current.Size())
        return false;
    return std::memcmp(chunk.Data() + startPos, current.Data(), current.Size()) == 0;
}

const PluginBase::Preset* PluginBase::GetPreset(int index) const
{
    if (index < 0 || index >= NPresets())
        return nullptr;
    return &presets[static_cast<std::size_t>(index)];
}

void PluginBase::OnRestoreState()
{
    for (int i = 0; i < NParams(); ++i)
        PostParamValueToPage(i, params[static_cast<std::size_t>(i)]->GetNormalized(), true);
}

void PluginBase::SetFormatHost(FormatHost* h) { formatHost = h ? h : &defaultFormatHost; }

void PluginBase::AttachWebView(IWebView* view)
{
    {
        std::lock_guard lock(webViewMutex);
        webView = view;
    }
    // The read-outs start at the next tick and go on while the view is there.
    if (view != nullptr)
        RequestIdle();
}

IWebView* PluginBase::GetWebView() const
{
    std::lock_guard lock(webViewMutex);
    return webView;
}

void PluginBase::EvaluateJavaScript(const char* script)
{
    std::lock_guard lock(webViewMutex);
    if (webView && script)
        webView->EvaluateJavaScript(script);
}

void PluginBase::LoadHTML(const char* html)
{
    std::lock_guard lock(webViewMutex);
    if (webView && html)
        webView->LoadHTML(html);
}

void PluginBase::OnWebViewReady()
{
    if (editorInitFunc)
        editorInitFunc();
}

void PluginBase::SendParameterValueFromUI(int paramIdx, double normalizedValue)
{
    IParam* param = GetParam(paramIdx);
    if (!param)
        return;
    param->SetNormalized(normalizedValue);
    formatHost->InformHostOfParamChange(paramIdx, param->GetNormalized());
    ApplyParamChange(paramIdx);
}

void PluginBase::BeginInformHostOfParamChangeFromUI(int paramIdx)
{
    if (GetParam(paramIdx))
        formatHost->BeginInformHostOfParamChange(paramIdx);
}

void PluginBase::EndInformHostOfParamChangeFromUI(int paramIdx)
{
    if (GetParam(paramIdx))
        formatHost->EndInformHostOfParamChange(paramIdx);
}

void PluginBase::SendArbitraryMsgFromUI(int msgTag, int ctrlTag, int dataSize, const void* data)
{
    HandlePageCommand(msgTag, ctrlTag, dataSize, data);
}

void PluginBase::InformHostOfParamChange(int paramIdx, double normalizedValue)
{
    if (GetParam(paramIdx))
        formatHost->InformHostOfParamChange(paramIdx, normalizedValue);
}

void PluginBase::SetDrawScale(float scale) { drawScale = UsableDrawScale(scale); }

void PluginBase::EditorResizeFromUI(int width, int height)
{
    // The page asks within the configured bounds; a message that does not is
    // held to them rather than handed to the host as a window of any size.
    if (config.plugMaxWidth > 0)
        width = std::clamp(width, config.plugMinWidth, config.plugMaxWidth);
    if (config.plugMaxHeight > 0)
        height = std::clamp(height, config.plugMinHeight, config.plugMaxHeight);
    editorWidth = width;
    editorHeight = height;
    // The web view scales the rectangle itself; the host's window is sized
    // in scaled pixels here.
    {
        std::lock_guard lock(webViewMutex);
        if (webView)
            webView->SetWebViewBounds(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), drawScale);
    }
    formatHost->ResizeEditorWindow(ScaledPixels(width, drawScale), ScaledPixels(height, drawScale));
}

void PluginBase::SetTrackName(const std::string& name)
{
    std::string valid = WellFormedUtf8(name);
    std::lock_guard lock(trackNameMutex);
    trackName = std::move(valid);
}

std::string PluginBase::GetTrackName() const
{
    std::lock_guard lock(trackNameMutex);
    return trackName;
}

void PluginBase::StartIdleTimer() { idleClient.Start(); }

// In the child of a fork: the idle work, a page call or a state restore may
// have held these in a thread the child does not have (the idle work's
// settings then start afresh, as after any run).
void PluginBase::RepairLocksAfterFork() noexcept
{
    RepairAfterFork(idleWorkMutex);
    RepairAfterFork(webViewMutex);
    RepairAfterFork(trackNameMutex);
}

void PluginBase::StopIdleTimer() { idleClient.Stop(); }

ServiceThread::Clock::duration PluginBase::RunIdle()
{
    {
        const auto hold = HoldIdleWork();
        HandleIdle();
    }
    // With a page to show the read-outs, every tick; otherwise only when asked.
    return GetWebView() != nullptr ? ServiceThread::Clock::duration(kIdleInterval) : ServiceThread::kUntilPoked;
}

} // namespace tavrel::framework
