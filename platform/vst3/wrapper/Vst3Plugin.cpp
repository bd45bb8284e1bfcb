#include "platform/vst3/wrapper/Vst3Plugin.h"

#include "platform/framework/ChannelIO.h"
#include "platform/simd/ConvertSamples.h"
#include "platform/simd/PerBlock.h"
#if !defined(_WIN32)
#include "platform/linux-editor/EditorProcessView.h"
#include "platform/vst3/wrapper/Vst3EditorView.h"
#endif

#include <algorithm>
#include <cstring>
#include <charconv>
#include <cmath>
#include <new>
#include <string>

namespace tavrel::vst3 {

using framework::IParam;

namespace {

constexpr int kDefaultFrames = 512;

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::string TrimmedUtf8(const char16* text) { return Trim(Utf16ToUtf8(text, 128)); }

// The speaker arrangements this layer offers, by channel count.
SpeakerArrangement ArrangementFor(int channels)
{
    switch (channels) {
    case 1: return SpeakerArr::kMono;
    case 2: return SpeakerArr::kStereo;
    default: return SpeakerArr::kEmpty;
    }
}

int ChannelsOf(SpeakerArrangement arrangement)
{
    for (int channels : {1, 2})
        if (ArrangementFor(channels) == arrangement)
            return channels;
    return 0;
}

// The bus widths a VST3 host may choose from: the configurations of the
// channel I/O with one input bus feeding one output bus of the same width, in
// an arrangement this layer offers. Others (side chains, mono to stereo) have
// no place in its one-bus-each layout and are left out.
std::vector<int> BusWidths(const char* channelIO)
{
    std::vector<int> widths;
    for (const framework::ChannelIOConfig& config : framework::ParseChannelIO(channelIO ? channelIO : "")) {
        if (config.inputBuses.size() != 1 || config.outputBuses != config.inputBuses)
            continue;
        const int channels = config.inputBuses.front();
        if (ArrangementFor(channels) != SpeakerArr::kEmpty &&
            std::find(widths.begin(), widths.end(), channels) == widths.end())
            widths.push_back(channels);
    }
    return widths;
}

} // namespace

Vst3Plugin::Vst3Plugin(std::unique_ptr<framework::PluginBase> p)
    : plugin(std::move(p)),
      nParams(plugin->NParams()),
      controllerValues(static_cast<std::size_t>(nParams) + 1),
      queuedValues(static_cast<std::size_t>(nParams)),
      queuedFlags(static_cast<std::size_t>(nParams)),
      openGestures(static_cast<std::size_t>(nParams), 0)
{
    busWidths = BusWidths(plugin->GetConfig().channelIOStr);
    if (!busWidths.empty())
        maxBusChannels = *std::max_element(busWidths.begin(), busWidths.end());
    busChannels.store(maxBusChannels);
    plugin->SetFormatHost(this);
    plugin->SetInputChannelsConnected(busChannels.load());
    for (int i = 0; i < nParams; ++i)
        controllerValues[static_cast<std::size_t>(i)].store(plugin->GetParam(i)->GetNormalized());
    PrepareBuffers(kDefaultFrames, plugin->GetSampleRate(), false);
}

Vst3Plugin::~Vst3Plugin()
{
    plugin->StopIdleTimer();
    plugin->SetFormatHost(nullptr);
}

// ---- FUnknown -------------------------------------------------------------------

tresult Vst3Plugin::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    *obj = nullptr;
    if (SameUid(iid, FUnknown::iid) || SameUid(iid, IPluginBase::iid) || SameUid(iid, IComponent::iid))
        *obj = static_cast<IComponent*>(this);
    else if (SameUid(iid, IAudioProcessor::iid))
        *obj = static_cast<IAudioProcessor*>(this);
    else if (SameUid(iid, IProcessContextRequirements::iid))
        *obj = static_cast<IProcessContextRequirements*>(this);
    else if (SameUid(iid, IEditController::iid))
        *obj = static_cast<IEditController*>(this);
    else if (SameUid(iid, IConnectionPoint::iid))
        *obj = static_cast<IConnectionPoint*>(this);
    else if (SameUid(iid, IInfoListener::iid))
        *obj = static_cast<IInfoListener*>(this);
    else
        return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 Vst3Plugin::addRef() { return refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 Vst3Plugin::release()
{
    const uint32 left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

// ---- IPluginBase ----------------------------------------------------------------

tresult Vst3Plugin::initialize(FUnknown* context)
{
    if (initCount++ > 0)
        return kResultOk;
    mainThread.store(std::this_thread::get_id());

    if (auto app = QueryInterface<IHostApplication>(context)) {
        String128 name{};
        if (app->getName(name) == kResultOk)
            plugin->SetHost(Utf16ToUtf8(name, 128));
    }
    // The framework's initialisation pass: every parameter through the hook.
    plugin->OnParamReset();
    for (int i = 0; i < nParams; ++i)
        controllerValues[static_cast<std::size_t>(i)].store(plugin->GetParam(i)->GetNormalized());

    plugin->StartIdleTimer();
    return kResultOk;
}

tresult Vst3Plugin::terminate()
{
    if (initCount == 0 || --initCount > 0)
        return kResultOk;
    plugin->StopIdleTimer();
    std::lock_guard lock(handlerMutex);
    handler.reset();
    return kResultOk;
}

// ---- IComponent -----------------------------------------------------------------

// The controller is this object (hosts find it by asking the component for
// IEditController), so there is no separate controller class to create.
tresult Vst3Plugin::getControllerClassId(TUID classId)
{
    if (classId != nullptr)
        std::memset(classId, 0, sizeof(TUID));
    return kNotImplemented;
}

tresult Vst3Plugin::setIoMode(IoMode) { return kResultOk; }

int32 Vst3Plugin::getBusCount(MediaType type, BusDirection dir)
{
    return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
}

tresult Vst3Plugin::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus)
{
    if (bus == nullptr || type != kAudio || (dir != kInput && dir != kOutput) || index != 0)
        return kInvalidArgument;
    *bus = BusInfo{};
    bus->mediaType = kAudio;
    bus->direction = dir;
    bus->channelCount = busChannels.load();
    CopyString16(bus->name, 128, dir == kInput ? u"Input" : u"Output");
    bus->busType = kMain;
    bus->flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult Vst3Plugin::getRoutingInfo(RoutingInfo*, RoutingInfo*) { return kNotImplemented; }

tresult Vst3Plugin::activateBus(MediaType type, BusDirection dir, int32 index, TBool)
{
    return type == kAudio && (dir == kInput || dir == kOutput) && index == 0 ? kResultOk : kInvalidArgument;
}

tresult Vst3Plugin::setActive(TBool state)
{
    // May come on the audio thread (Ardour): clears, never allocates.
    if (state && !active.load()) {
        std::fill(delayStore32.begin(), delayStore32.end(), 0.0f);
        std::fill(delayStore64.begin(), delayStore64.end(), 0.0);
        delayWrite = 0;
    }
    active.store(state != 0);
    return kResultOk;
}

tresult Vst3Plugin::SetComponentState(IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    try {
        return RestoreComponentState(*plugin, state, *this) ? kResultOk : kResultFalse;
    } catch (...) {
        return kInternalError;
    }
}

tresult Vst3Plugin::GetComponentState(IBStream* state)
{
    try {
        return SaveComponentState(*plugin, state);
    } catch (...) {
        return kInternalError;
    }
}

// ---- IAudioProcessor ------------------------------------------------------------

tresult Vst3Plugin::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts)
{
    // One of the plug-in's bus widths on both sides ("1-1 2-2": mono to mono
    // or stereo to stereo); anything else is refused and the current layout stays.
    if (inputs == nullptr || outputs == nullptr || numIns != 1 || numOuts != 1 || inputs[0] != outputs[0])
        return kResultFalse;
    const int channels = ChannelsOf(inputs[0]);
    if (std::find(busWidths.begin(), busWidths.end(), channels) == busWidths.end())
        return kResultFalse;
    busChannels.store(channels);
    plugin->SetInputChannelsConnected(channels);
    return kResultTrue;
}

tresult Vst3Plugin::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr)
{
    if (arr == nullptr || (dir != kInput && dir != kOutput) || index != 0)
        return kInvalidArgument;
    *arr = ArrangementFor(busChannels.load());
    return kResultOk;
}

tresult Vst3Plugin::canProcessSampleSize(int32 size)
{
    return size == kSample32 || size == kSample64 ? kResultOk : kResultFalse;
}

uint32 Vst3Plugin::getLatencySamples() { return static_cast<uint32>(std::max(0, plugin->GetLatency())); }

uint32 Vst3Plugin::getTailSamples() { return static_cast<uint32>(std::max(0, plugin->GetTailSize())); }

uint32 Vst3Plugin::getProcessContextRequirements() { return IProcessContextRequirements::kNeedTempo; }

void Vst3Plugin::PrepareBuffers(int frames, double sampleRate, bool doubles)
{
    const auto n = static_cast<std::size_t>(frames);
    const auto channels = static_cast<std::size_t>(maxBusChannels);
    blockStore.assign(n * channels, 0.0);
    blockPtrs.assign(channels, nullptr);
    for (std::size_t c = 0; c < channels; ++c)
        blockPtrs[c] = blockStore.data() + c * n;
    // Room for any latency the plug-in reports: 10 ms of lookahead plus the
    // oversamplers' delay, with a wide margin.
    const double rate = std::isfinite(sampleRate) && sampleRate > 0 ? std::min(sampleRate, 1.0e6) : 48000.0;
    delayCapacity = static_cast<int>(rate * 0.1) + 8192;
    const std::size_t delayValues = static_cast<std::size_t>(delayCapacity) * channels;
    if (doubles) {
        delayStore64.assign(delayValues, 0.0);
        std::vector<float>().swap(delayStore32);
    } else {
        delayStore32.assign(delayValues, 0.0f);
        std::vector<double>().swap(delayStore64);
    }
    delayWrite = 0;
    preparedFrames = frames;
}

template <class Sample>
Sample* Vst3Plugin::DelayStore()
{
    std::vector<Sample>* store;
    if constexpr (sizeof(Sample) == sizeof(float))
        store = &delayStore32;
    else
        store = &delayStore64;
    return store->empty() ? nullptr : store->data();
}

tresult Vst3Plugin::setupProcessing(ProcessSetup* setup)
{
    if (setup == nullptr || setup->maxSamplesPerBlock <= 0 || !std::isfinite(setup->sampleRate) ||
        !(setup->sampleRate > 0) || (setup->symbolicSampleSize != kSample32 && setup->symbolicSampleSize != kSample64))
        return kInvalidArgument;
    const int frames = std::min(setup->maxSamplesPerBlock, kMaxPreparedFrames);
    try {
        PrepareBuffers(frames, setup->sampleRate, setup->symbolicSampleSize == kSample64);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    plugin->SetSampleRate(setup->sampleRate);
    plugin->SetBlockSize(frames);
    plugin->SetRenderingOffline(setup->processMode == kOffline);
    plugin->ResetProcessing();
    return kResultOk;
}

tresult Vst3Plugin::setProcessing(TBool state)
{
    const bool was = processing.exchange(state != 0);
    if (was && !state)
        plugin->ResetProcessing();
    return kResultOk;
}

[[TAVREL_PER_BLOCK]] void Vst3Plugin::ApplyInputChanges(IParameterChanges* changes)
{
    if (changes == nullptr)
        return;
    const int32 count = changes->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (queue == nullptr)
            continue;
        const int32 points = queue->getPointCount();
        int32 offset = 0;
        ParamValue value = 0;
        if (points <= 0 || queue->getPoint(points - 1, &offset, &value) != kResultOk || !std::isfinite(value))
            continue;
        value = std::clamp(value, 0.0, 1.0);
        const ParamID id = queue->getParameterId();
        if (id == kBypassParamId) {
            plugin->SetBypassed(value >= 0.5);
            controllerValues[static_cast<std::size_t>(nParams)].store(value >= 0.5 ? 1.0 : 0.0);
        } else if (id < static_cast<ParamID>(nParams)) {
            // The controller shows what the plug-in holds: stepped values rounded.
            plugin->SetParameterFromHost(static_cast<int>(id), value);
            controllerValues[id].store(plugin->GetParam(static_cast<int>(id))->GetNormalized());
        }
    }
}

[[TAVREL_PER_BLOCK]] void Vst3Plugin::EmitQueuedChanges(IParameterChanges* changes)
{
    if (changes == nullptr)
        return;
    for (int i = 0; i < nParams; ++i) {
        auto& flag = queuedFlags[static_cast<std::size_t>(i)];
        if (!flag.load(std::memory_order_relaxed) || !flag.exchange(false, std::memory_order_acquire))
            continue;
        const double value = queuedValues[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        ParamID id = static_cast<ParamID>(i);
        int32 queueIndex = 0;
        if (IParamValueQueue* queue = changes->addParameterData(&id, &queueIndex)) {
            int32 pointIndex = 0;
            queue->addPoint(0, value, &pointIndex);
        }
    }
}

template <class Sample>
[[TAVREL_PER_BLOCK]] void Vst3Plugin::ProcessAudio(const AudioBusBuffers* in, AudioBusBuffers& out, int frames)
{
    auto hostChannels = [](const AudioBusBuffers* bus) -> Sample** {
        if (bus == nullptr || bus->numChannels <= 0)
            return nullptr;
        if constexpr (sizeof(Sample) == sizeof(float))
            return bus->channelBuffers32;
        else
            return bus->channelBuffers64;
    };
    Sample** hostIn = hostChannels(in);
    Sample** hostOut = hostChannels(&out);
    const int channels = busChannels.load(std::memory_order_relaxed);
    // Channels the host passed beyond the bus are not ours to read or fill
    // with processed audio; missing input channels count as silence.
    const int inCount = hostIn ? std::min(in->numChannels, channels) : 0;
    const int outCount = hostOut ? std::min(out.numChannels, channels) : 0;
    const bool bypassed = plugin->GetBypassed();
    const int delay = std::clamp(plugin->GetLatency(), 0, delayCapacity - 1);

    for (int done = 0; done < frames;) {
        const int piece = std::min(frames - done, preparedFrames);
        for (int c = 0; c < channels; ++c) {
            double* dst = blockPtrs[static_cast<std::size_t>(c)];
            const Sample* src = c < inCount ? hostIn[c] : nullptr;
            if (src != nullptr)
                tavrel::simd::ConvertSamples(src + done, dst, piece);
            else
                std::fill(dst, dst + piece, 0.0);
        }

        // The delay line always runs, so that bypass switches to an input
        // already delayed by the current latency. A host processing in the
        // sample type it did not set up gets bypass without the delay.
        if (Sample* store = DelayStore<Sample>()) {
            const int start = delayWrite;
            for (int c = 0; c < channels; ++c) {
                Sample* ring = store + static_cast<std::size_t>(c) * static_cast<std::size_t>(delayCapacity);
                double* audio = blockPtrs[static_cast<std::size_t>(c)];
                if (!bypassed) {
                    // Only written: in runs up to the ring's end, which
                    // convert several samples at a time.
                    for (int i = 0, w = start; i < piece;) {
                        const int run = std::min(piece - i, delayCapacity - w);
                        tavrel::simd::ConvertSamples(audio + i, ring + w, run);
                        i += run;
                        w = w + run == delayCapacity ? 0 : w + run;
                    }
                } else {
                    // Each sample goes in, and the one `delay` frames back
                    // comes out in its place.
                    int w = start;
                    for (int i = 0; i < piece; ++i) {
                        ring[w] = static_cast<Sample>(audio[i]);
                        int r = w - delay;
                        if (r < 0)
                            r += delayCapacity;
                        audio[i] = ring[r];
                        if (++w == delayCapacity)
                            w = 0;
                    }
                }
            }
            delayWrite = (start + piece) % delayCapacity;
        }

        if (!bypassed)
            plugin->ProcessBlock(blockPtrs.data(), blockPtrs.data(), piece);

        for (int c = 0; c < outCount; ++c) {
            Sample* dst = hostOut[c];
            if (dst == nullptr)
                continue;
            tavrel::simd::ConvertSamples(static_cast<const double*>(blockPtrs[static_cast<std::size_t>(c)]), dst + done,
                                         piece);
        }
        done += piece;
    }
    // Extra output channels the host gave us get silence, not stale audio.
    if (hostOut != nullptr)
        for (int c = outCount; c < out.numChannels; ++c)
            if (hostOut[c] != nullptr)
                std::fill(hostOut[c], hostOut[c] + frames, Sample(0));
    out.silenceFlags = 0;
}

[[TAVREL_PER_BLOCK]] tresult Vst3Plugin::process(ProcessData* data)
{
    if (data == nullptr)
        return kInvalidArgument;
    if (const ProcessContext* context = data->processContext) {
        if ((context->state & ProcessContext::kTempoValid) != 0 && context->tempo > 0 && std::isfinite(context->tempo))
            plugin->SetTempo(context->tempo);
    }
    ApplyInputChanges(data->inputParameterChanges);
    EmitQueuedChanges(data->outputParameterChanges);

    // A call without frames or output channels only delivers parameter changes.
    if (data->numSamples <= 0 || data->numOutputs <= 0 || data->outputs == nullptr || data->outputs[0].numChannels <= 0)
        return kResultOk;
    const AudioBusBuffers* in = data->numInputs > 0 ? data->inputs : nullptr;
    if (data->symbolicSampleSize == kSample64)
        ProcessAudio<double>(in, data->outputs[0], data->numSamples);
    else if (data->symbolicSampleSize == kSample32)
        ProcessAudio<float>(in, data->outputs[0], data->numSamples);
    else
        return kInvalidArgument;
    return kResultOk;
}

// ---- IEditController ------------------------------------------------------------

// The controller keeps no state of its own: the component's state carries
// everything, and a restore brings the controller up to date itself.
tresult Vst3Plugin::setComponentState(IBStream*) { return kResultOk; }
tresult Vst3Plugin::SetControllerState(IBStream*) { return kResultOk; }
tresult Vst3Plugin::GetControllerState(IBStream*) { return kResultOk; }

int32 Vst3Plugin::getParameterCount() { return nParams + 1; }

IParam* Vst3Plugin::Param(ParamID id)
{
    return id < static_cast<ParamID>(nParams) ? plugin->GetParam(static_cast<int>(id)) : nullptr;
}

tresult Vst3Plugin::getParameterInfo(int32 index, ParameterInfo* info)
{
    if (info == nullptr || index < 0 || index > nParams)
        return kInvalidArgument;
    *info = ParameterInfo{};
    info->unitId = kRootUnitId;
    if (index == nParams) {
        info->id = kBypassParamId;
        CopyString16(info->title, 128, u"Bypass");
        CopyString16(info->shortTitle, 128, u"Bypass");
        info->stepCount = 1;
        info->defaultNormalizedValue = 0.0;
        info->flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
        return kResultOk;
    }
    const IParam* p = plugin->GetParam(index);
    info->id = static_cast<ParamID>(index);
    CopyUtf8ToString16(info->title, 128, p->GetName());
    CopyUtf8ToString16(info->shortTitle, 128, p->GetName());
    CopyUtf8ToString16(info->units, 128, p->GetLabel());
    info->stepCount = p->GetStepCount();
    info->defaultNormalizedValue = p->ToNormalized(p->GetDefault());
    info->flags = ParameterInfo::kCanAutomate;
    if (p->GetKind() == IParam::Kind::Enum)
        info->flags |= ParameterInfo::kIsList;
    return kResultOk;
}

tresult Vst3Plugin::getParamStringByValue(ParamID id, ParamValue value, String128 string)
{
    DeliverHostCallsOnUiThread();
    if (string == nullptr || !std::isfinite(value))
        return kInvalidArgument;
    try {
        if (id == kBypassParamId) {
            CopyString16(string, 128, value >= 0.5 ? u"on" : u"off");
            return kResultOk;
        }
        const IParam* p = Param(id);
        if (p == nullptr)
            return kInvalidArgument;
        CopyUtf8ToString16(string, 128, p->GetDisplayText(p->FromNormalized(value)));
        return kResultOk;
    } catch (...) {
        return kInternalError;
    }
}

tresult Vst3Plugin::getParamValueByString(ParamID id, char16* string, ParamValue* value)
{
    if (string == nullptr || value == nullptr)
        return kInvalidArgument;
    try {
        std::string text = TrimmedUtf8(string);
        if (id == kBypassParamId) {
            if (text == "on" || text == "1")
                *value = 1.0;
            else if (text == "off" || text == "0")
                *value = 0.0;
            else
                return kResultFalse;
            return kResultOk;
        }
        const IParam* p = Param(id);
        if (p == nullptr)
            return kInvalidArgument;
        double plain = 0;
        if (!p->MapDisplayText(text, plain)) {
            // A number, optionally followed by the unit label.
            const std::string& label = p->GetLabel();
            if (!label.empty() && text.size() > label.size() &&
                text.compare(text.size() - label.size(), label.size(), label) == 0)
                text = Trim(text.substr(0, text.size() - label.size()));
            const char* begin = text.c_str();
            if (*begin == '+')
                ++begin;
            const char* end = text.c_str() + text.size();
            const auto r = std::from_chars(begin, end, plain);
            if (r.ec != std::errc() || r.ptr != end || !std::isfinite(plain))
                return kResultFalse;
        }
        *value = p->ToNormalized(plain);
        return kResultOk;
    } catch (...) {
        return kInternalError;
    }
}

ParamValue Vst3Plugin::normalizedParamToPlain(ParamID id, ParamValue value)
{
    if (id == kBypassParamId)
        return value >= 0.5 ? 1.0 : 0.0;
    const IParam* p = Param(id);
    return p != nullptr ? p->FromNormalized(value) : value;
}

ParamValue Vst3Plugin::plainParamToNormalized(ParamID id, ParamValue plain)
{
    if (id == kBypassParamId)
        return plain >= 0.5 ? 1.0 : 0.0;
    const IParam* p = Param(id);
    return p != nullptr ? p->ToNormalized(plain) : plain;
}

ParamValue Vst3Plugin::getParamNormalized(ParamID id)
{
    DeliverHostCallsOnUiThread();
    if (id == kBypassParamId)
        return controllerValues[static_cast<std::size_t>(nParams)].load();
    return id < static_cast<ParamID>(nParams) ? controllerValues[id].load() : 0.0;
}

tresult Vst3Plugin::setParamNormalized(ParamID id, ParamValue value)
{
    DeliverHostCallsOnUiThread();
    if (!std::isfinite(value))
        return kInvalidArgument;
    value = std::clamp(value, 0.0, 1.0);
    if (id == kBypassParamId) {
        SetControllerBypass(value);
        return kResultOk;
    }
    const IParam* p = Param(id);
    if (p == nullptr)
        return kInvalidArgument;
    controllerValues[id].store(p->ToNormalized(p->FromNormalized(value)));
    return kResultOk;
}

tresult Vst3Plugin::setComponentHandler(IComponentHandler* h)
{
    std::lock_guard lock(handlerMutex);
    handler = Ref<IComponentHandler>::Share(h);
    return kResultOk;
}

IPlugView* Vst3Plugin::createView(FIDString name)
{
    DeliverHostCallsOnUiThread();
    if (name == nullptr || std::strcmp(name, kEditorViewType) != 0)
        return nullptr;
#if defined(_WIN32)
    // No web view on Windows yet: the host shows its own generic editor.
    return nullptr;
#else
    {
        // One window per instance (see ClaimOpenView): while one is open the
        // host gets no second view to show.
        std::lock_guard lock(viewMutex);
        if (openView != nullptr)
            return nullptr;
    }
    // Without the editor process beside the module the host shows its own
    // generic editor.
    const std::string executable = linuxeditor::EditorExecutableOfModule();
    if (executable.empty())
        return nullptr;
    return new Vst3EditorView(*this, executable);
#endif
}

bool Vst3Plugin::ClaimOpenView(Vst3EditorView* view)
{
    std::lock_guard lock(viewMutex);
    if (openView != nullptr && openView != view)
        return false;
    openView = view;
    return true;
}

void Vst3Plugin::ReleaseOpenView(Vst3EditorView* view)
{
    std::lock_guard lock(viewMutex);
    if (openView == view)
        openView = nullptr;
}

bool Vst3Plugin::ResizeEditorWindow(int width, int height)
{
#if defined(_WIN32)
    return false;
#else
    std::lock_guard lock(viewMutex);
    if (openView == nullptr)
        return false;
    openView->RequestResize(width, height);
    return true;
#endif
}

tresult Vst3Plugin::connect(IConnectionPoint* other) { return other != nullptr ? kResultOk : kInvalidArgument; }
tresult Vst3Plugin::disconnect(IConnectionPoint*) { return kResultOk; }
tresult Vst3Plugin::notify(IMessage* message) { return message != nullptr ? kResultOk : kInvalidArgument; }

tresult Vst3Plugin::setChannelContextInfos(IAttributeList* list)
{
    if (list == nullptr)
        return kInvalidArgument;
    // Hosts disagree whether the size is in bytes or in units: a zeroed buffer
    // of N units, passed as N, is terminated either way. Length keys are not
    // trusted; the string is measured. Unpaired surrogates become U+FFFD, so
    // the plug-in only ever sees valid UTF-8.
    char16 name[256] = {};
    if (list->getString(ChannelContext::kChannelNameKey, name, 256) != kResultOk)
        return kResultOk;
    name[255] = 0;
    try {
        plugin->SetTrackName(Utf16ToUtf8(name, 256));
    } catch (...) {
        return kInternalError;
    }
    return kResultOk;
}

// ---- Informing the host ---------------------------------------------------------

bool Vst3Plugin::OnMainThread() const { return std::this_thread::get_id() == mainThread.load(); }

Ref<IComponentHandler> Vst3Plugin::Handler()
{
    std::lock_guard lock(handlerMutex);
    return handler;
}

void Vst3Plugin::InformHostOfParamChange(int paramIdx, double value)
{
    if (paramIdx < 0 || paramIdx >= nParams)
        return;
    controllerValues[static_cast<std::size_t>(paramIdx)].store(value);
    if (OnMainThread()) {
        if (auto h = Handler()) {
            const auto id = static_cast<ParamID>(paramIdx);
            const bool ownGesture = openGestures[static_cast<std::size_t>(paramIdx)] == 0;
            if (ownGesture)
                h->beginEdit(id);
            h->performEdit(id, value);
            if (ownGesture)
                h->endEdit(id);
        }
        return;
    }
    // The idle timer's thread: hosts take edits from their main thread only,
    // so the value waits for the next process call.
    queuedValues[static_cast<std::size_t>(paramIdx)].store(value, std::memory_order_relaxed);
    queuedFlags[static_cast<std::size_t>(paramIdx)].store(true, std::memory_order_release);
}

void Vst3Plugin::BeginInformHostOfParamChange(int paramIdx)
{
    if (paramIdx < 0 || paramIdx >= nParams || !OnMainThread())
        return;
    ++openGestures[static_cast<std::size_t>(paramIdx)];
    if (auto h = Handler())
        h->beginEdit(static_cast<ParamID>(paramIdx));
}

void Vst3Plugin::EndInformHostOfParamChange(int paramIdx)
{
    if (paramIdx < 0 || paramIdx >= nParams || !OnMainThread())
        return;
    // An end without its begin is passed on as it comes, but opens nothing.
    auto& open = openGestures[static_cast<std::size_t>(paramIdx)];
    open = std::max(open - 1, 0);
    if (auto h = Handler())
        h->endEdit(static_cast<ParamID>(paramIdx));
}

// The plug-in reports a new latency from inside its block, on the audio
// thread. restartComponent must not come from there: the host may answer it
// by deactivating and reactivating the plug-in, re-entering the very process
// call that asked. Nor from a thread of ours: hosts take it on their UI thread.
// So the audio thread only raises a flag, and the host's next call on its UI
// thread passes it on (every 50 ms while the editor is open, through the run
// loop's timer).
void Vst3Plugin::InformHostOfLatencyChange(int) { latencyChanged.store(true, std::memory_order_release); }

void Vst3Plugin::DeliverHostCallsOnUiThread()
{
    if (OnMainThread())
        DeliverHostCalls();
}

void Vst3Plugin::DeliverHostCalls()
{
    if (latencyChanged.load(std::memory_order_relaxed) && latencyChanged.exchange(false, std::memory_order_acq_rel))
        if (auto h = Handler())
            h->restartComponent(kLatencyChanged);
#if !defined(_WIN32)
    // The view is held while the host is called: it may close it meanwhile.
    Ref<Vst3EditorView> view;
    {
        std::lock_guard lock(viewMutex);
        view = Ref<Vst3EditorView>::Share(openView);
    }
    if (view)
        view->DeliverResize();
#endif
}

// ---- Vst3ControllerParams -------------------------------------------------------

void Vst3Plugin::SetControllerNormalized(int paramIdx, double value)
{
    if (paramIdx >= 0 && paramIdx < nParams)
        controllerValues[static_cast<std::size_t>(paramIdx)].store(value);
}

void Vst3Plugin::SetControllerBypass(double value)
{
    controllerValues[static_cast<std::size_t>(nParams)].store(value >= 0.5 ? 1.0 : 0.0);
}

} // namespace tavrel::vst3
