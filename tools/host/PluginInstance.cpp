/*
 * Wraps one VST 3 audio effect from a loaded module: Create builds and initializes the component,
 * finds or creates its edit controller, connects the two and reads the parameter list. Parameters
 * are found by name, parsed from text and queued into inputChanges, which the next ProcessRaw call
 * delivers and then clears. States travel as a small wrapper holding component and controller
 * bytes. Setup must come before Activate and before any Process call; the destructor undoes
 * creation in reverse order.
 */
#include "tools/host/PluginInstance.h"

#include "tools/host/HostError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tavrel::host {

using namespace vst3;

namespace {

// A saved state starts with these 4 bytes, then the version, then each section as a little-endian
// 32-bit length and its bytes.
constexpr char kStateMagic[4] = {'T', 'V', 'H', '3'};
constexpr uint32 kStateVersion = 1;

// Only ASCII letters are folded; other bytes, including UTF-8 sequences, stay as they are.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Strips spaces and tabs only, at both ends.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool ParseNumber(std::string_view s, double& out)
{
    // std::from_chars rejects a leading '+', so it is dropped here to accept "+3".
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be consumed, so "3dB" fails; infinities and NaN are refused too.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

std::string FormatNumber(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void PutU32(std::vector<uint8>& out, uint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8>(v >> (8 * i)));
}

// Written as size - at < 4 so that at near the size's maximum cannot wrap the sum; on failure
// neither v nor at change.
bool GetU32(const std::vector<uint8>& in, std::size_t& at, uint32& v)
{
    if (at > in.size() || in.size() - at < 4)
        return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
    at += 4;
    return true;
}

} // namespace

std::unique_ptr<PluginInstance> PluginInstance::Create(std::shared_ptr<Module> module, const std::string& className,
                                                       std::u16string hostName)
{
    if (!module)
        throw HostError("no module");
    const ClassEntry* chosen = nullptr;
    // The first audio effect class wins, whatever its name, when className is empty.
    for (const ClassEntry& c : module->Classes()) {
        if (c.category == kVstAudioEffectClass && (className.empty() || c.name == className)) {
            chosen = &c;
            break;
        }
    }
    if (chosen == nullptr)
        throw HostError(module->LibraryPath() + " has no audio effect class" +
                        (className.empty() ? "" : " named " + className));

    std::unique_ptr<PluginInstance> p(new PluginInstance());
    p->module = module;
    p->classEntry = *chosen;
    p->hostApp = Ref<HostApplication>::Adopt(new HostApplication(std::move(hostName)));
    p->handler = Ref<ComponentHandler>::Adopt(new ComponentHandler());

    void* obj = nullptr;
    if (module->Factory()->createInstance(chosen->cid.data(), IComponent::iid.data(), &obj) != kResultOk ||
        obj == nullptr)
        throw HostError("the factory could not create " + chosen->name);
    p->component = Ref<IComponent>::Adopt(static_cast<IComponent*>(obj));
    if (p->component->initialize(static_cast<IHostApplication*>(p->hostApp.get())) != kResultOk)
        throw HostError(chosen->name + ": initialize failed");
    // Set only after initialize succeeded, so the destructor terminates just what was initialized,
    // even when a later step throws.
    p->componentInitialized = true;

    p->processor = QueryInterface<IAudioProcessor>(p->component.get());
    if (!p->processor)
        throw HostError(chosen->name + " has no audio processor interface");

    p->controller = QueryInterface<IEditController>(p->component.get());
    if (p->controller) {
        // The component itself implements the controller; no connection points are needed.
        p->singleComponent = true;
    } else {
        TUID controllerId{};
        if (p->component->getControllerClassId(controllerId) == kResultOk) {
            obj = nullptr;
            if (module->Factory()->createInstance(controllerId, IEditController::iid.data(), &obj) == kResultOk &&
                obj != nullptr) {
                p->controller = Ref<IEditController>::Adopt(static_cast<IEditController*>(obj));
                if (p->controller->initialize(static_cast<IHostApplication*>(p->hostApp.get())) != kResultOk)
                    throw HostError(chosen->name + ": controller initialize failed");
                p->controllerInitialized = true;
                p->componentPoint = QueryInterface<IConnectionPoint>(p->component.get());
                p->controllerPoint = QueryInterface<IConnectionPoint>(p->controller.get());
                // The link is made both ways only when both sides offer a connection point;
                // otherwise the two run unconnected.
                if (p->componentPoint && p->controllerPoint) {
                    p->componentPoint->connect(p->controllerPoint.get());
                    p->controllerPoint->connect(p->componentPoint.get());
                }
            }
        }
    }
    if (!p->controller)
        throw HostError(chosen->name + " has no edit controller");
    if (p->controller->setComponentHandler(p->handler.get()) != kResultOk)
        throw HostError(chosen->name + ": setComponentHandler failed");

    p->ReadParameters();
    // One queue for each parameter plus 8 spare.
    const int queues = static_cast<int>(p->parameters.size()) + 8;
    p->inputChanges = Ref<ParameterChanges>::Adopt(new ParameterChanges(queues, 1024));
    p->outputChanges = Ref<ParameterChanges>::Adopt(new ParameterChanges(queues, 1024));

    // Bring the controller in line with the component, as hosts do.
    const auto state = p->SaveComponentState();
    auto stream = Ref<MemoryStream>::Adopt(new MemoryStream(state));
    // The stream is built from a copy of state since that vector is not moved in here.
    p->controller->setComponentState(stream.get());
    return p;
}

PluginInstance::~PluginInstance()
{
    // Teardown runs in reverse of Create: stop processing, disconnect, drop the handler, terminate
    // the controller, then the component.
    if (active)
        Deactivate();
    if (componentPoint && controllerPoint) {
        componentPoint->disconnect(controllerPoint.get());
        controllerPoint->disconnect(componentPoint.get());
    }
    componentPoint.reset();
    controllerPoint.reset();
    if (controller) {
        controller->setComponentHandler(nullptr);
        if (controllerInitialized)
            controller->terminate();
        controller.reset();
    }
    processor.reset();
    if (component) {
        if (componentInitialized)
            component->terminate();
        component.reset();
    }
}

void PluginInstance::ReadParameters()
{
    parameters.clear();
    const int32 count = controller->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        // A parameter whose info cannot be read is left out of the list, so indices in parameters
        // need not match the controller's.
        if (controller->getParameterInfo(i, &info) != kResultOk)
            continue;
        ParameterEntry e;
        e.id = info.id;
        e.title = Utf16ToUtf8(info.title, 128);
        e.shortTitle = Utf16ToUtf8(info.shortTitle, 128);
        e.units = Utf16ToUtf8(info.units, 128);
        e.stepCount = info.stepCount;
        e.flags = info.flags;
        e.defaultNormalized = info.defaultNormalizedValue;
        const double a = controller->normalizedParamToPlain(info.id, 0.0);
        const double b = controller->normalizedParamToPlain(info.id, 1.0);
        // Plain values at normalized 0 and 1 are ordered, so a plug-in that maps inversely (1 to
        // the smaller value) still yields minPlain <= maxPlain.
        e.minPlain = std::min(a, b);
        e.maxPlain = std::max(a, b);
        parameters.push_back(std::move(e));
    }
}

const ParameterEntry& PluginInstance::FindParameter(std::string_view name) const
{
    const std::string_view wanted = Trim(name);
    // An exact match on the trimmed title comes first; only then titles and short titles are
    // compared case-insensitively, in list order.
    for (const auto& p : parameters)
        if (p.title == wanted)
            return p;
    const std::string lower = Lower(wanted);
    for (const auto& p : parameters)
        if (Lower(p.title) == lower || (!p.shortTitle.empty() && Lower(p.shortTitle) == lower))
            return p;
    std::string valid;
    for (const auto& p : parameters)
        valid += (valid.empty() ? "\"" : ", \"") + p.title + "\"";
    throw HostError("unknown parameter \"" + std::string(wanted) + "\"; valid names: " + valid);
}

const ParameterEntry* PluginInstance::FindBypass() const
{
    for (const auto& p : parameters)
        if (p.IsBypass())
            return &p;
    return nullptr;
}

std::string PluginInstance::DisplayValue(ParamID id, double normalized) const
{
    String128 text{};
    // An empty text means the plug-in gave none.
    if (controller->getParamStringByValue(id, normalized, text) != kResultOk)
        return {};
    return Utf16ToUtf8(text, 128);
}

double PluginInstance::ParseValue(const ParameterEntry& p, std::string_view raw) const
{
    const std::string_view text = Trim(raw);
    constexpr int32 kMaxListed = 1000;
    std::vector<std::string> choices;
    // Stepped parameters: a display text wins over a number, so that a list
    // whose texts are numbers ("1", "2") means what it shows.
    if (p.stepCount > 0 && p.stepCount <= kMaxListed) {
        const std::string lower = Lower(text);
        for (int32 k = 0; k <= p.stepCount; ++k) {
            const double norm = static_cast<double>(k) / p.stepCount;
            std::string shown = DisplayValue(p.id, norm);
            if (Lower(Trim(shown)) == lower)
                return norm;
            choices.push_back(std::move(shown));
        }
    }
    double plain = 0;
    if (ParseNumber(text, plain)) {
        // The range gets a small slack scaled to its width: for 0 to 100 it is about 1.01e-7, so a
        // rounded bound still passes.
        const double tolerance = 1e-9 * (std::fabs(p.maxPlain - p.minPlain) + 1.0);
        if (plain < p.minPlain - tolerance || plain > p.maxPlain + tolerance)
            throw HostError("value " + std::string(text) + " is out of range for \"" + p.title + "\" (" +
                            FormatNumber(p.minPlain) + " to " + FormatNumber(p.maxPlain) +
                            (p.units.empty() ? "" : " " + p.units) + ")");
        const double norm = controller->plainParamToNormalized(p.id, plain);
        if (!std::isfinite(norm))
            throw HostError("the plug-in cannot convert " + std::string(text) + " for \"" + p.title + "\"");
        // The plug-in's conversion may land slightly outside 0 to 1; it is clamped into range.
        return std::clamp(norm, 0.0, 1.0);
    }
    std::u16string text16 = Utf8ToUtf16(text);
    // The buffer is at least 128 units and always ends in a zero, as the plug-in may read a
    // fixed-size string.
    text16.resize(std::max<std::size_t>(text16.size() + 1, 128), u'\0');
    double norm = 0;
    // Texts neither listed nor numeric go to the plug-in's own parser; a result outside 0 to 1
    // counts as a failure.
    if (controller->getParamValueByString(p.id, text16.data(), &norm) == kResultOk && std::isfinite(norm) &&
        norm >= 0 && norm <= 1)
        return norm;
    std::string message = "invalid value \"" + std::string(text) + "\" for \"" + p.title + "\"";
    if (!choices.empty()) {
        message += "; valid values:";
        for (std::size_t i = 0; i < choices.size(); ++i)
            message += (i == 0 ? " \"" : ", \"") + choices[i] + "\"";
    } else {
        message += "; expected a number from " + FormatNumber(p.minPlain) + " to " + FormatNumber(p.maxPlain);
    }
    throw HostError(message);
}

void PluginInstance::SetParameter(ParamID id, double normalized)
{
    // The controller sees the value at once; the processor receives it at sample offset 0 of the
    // next ProcessRaw call.
    controller->setParamNormalized(id, normalized);
    if (!inputChanges->Add(id, 0, normalized))
        throw HostError("too many parameter changes for one block");
}

void PluginInstance::SetParameterByText(std::string_view assignment)
{
    // The last '=' splits, so a name may contain '=' but a value may not: "A=B=3" sets "A=B" to 3.
    const auto eq = assignment.rfind('=');
    if (eq == std::string_view::npos)
        throw HostError("expected Name=value, got \"" + std::string(assignment) + "\"");
    const ParameterEntry& p = FindParameter(assignment.substr(0, eq));
    SetParameter(p.id, ParseValue(p, assignment.substr(eq + 1)));
}

// State ----------------------------------------------------------------------

std::vector<uint8> PluginInstance::SaveComponentState()
{
    auto stream = Ref<MemoryStream>::Adopt(new MemoryStream());
    if (component->getState(stream.get()) != kResultOk)
        throw HostError(classEntry.name + ": getState failed");
    return stream->Bytes();
}

tresult PluginInstance::LoadComponentState(std::vector<uint8> bytes)
{
    auto stream = Ref<MemoryStream>::Adopt(new MemoryStream(std::move(bytes)));
    // On failure the controller is not told, so it keeps matching the component's previous state.
    const tresult r = component->setState(stream.get());
    if (r != kResultOk)
        return r;
    // The controller reads the same bytes from their start (a large state is
    // not copied again).
    stream->Rewind();
    controller->setComponentState(stream.get());
    return kResultOk;
}

std::vector<uint8> PluginInstance::SaveState()
{
    const auto componentState = SaveComponentState();
    auto stream = Ref<MemoryStream>::Adopt(new MemoryStream());
    if (controller->getState(stream.get()) != kResultOk)
        stream = Ref<MemoryStream>::Adopt(new MemoryStream());
    const auto& controllerState = stream->Bytes();

    std::vector<uint8> out(kStateMagic, kStateMagic + 4);
    PutU32(out, kStateVersion);
    PutU32(out, static_cast<uint32>(componentState.size()));
    out.insert(out.end(), componentState.begin(), componentState.end());
    PutU32(out, static_cast<uint32>(controllerState.size()));
    out.insert(out.end(), controllerState.begin(), controllerState.end());
    return out;
}

void PluginInstance::LoadState(std::vector<uint8> bytes)
{
    std::vector<uint8> componentState;
    std::vector<uint8> controllerState;
    // Bytes not starting with the magic are taken whole as a bare component state.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), kStateMagic, 4) == 0) {
        std::size_t at = 4;
        uint32 version = 0, componentSize = 0, controllerSize = 0;
        if (!GetU32(bytes, at, version) || version != kStateVersion)
            throw HostError("unsupported state file version");
        // The size is checked against what remains, so a length larger than the file throws
        // instead of reading past the end.
        if (!GetU32(bytes, at, componentSize) || componentSize > bytes.size() - at)
            throw HostError("damaged state file: component state is cut short");
        componentState.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + componentSize));
        at += componentSize;
        if (!GetU32(bytes, at, controllerSize) || controllerSize > bytes.size() - at)
            throw HostError("damaged state file: controller state is cut short");
        controllerState.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + controllerSize));
    } else {
        componentState = std::move(bytes);
    }
    const tresult r = LoadComponentState(std::move(componentState));
    if (r != kResultOk)
        throw HostError(classEntry.name + " rejected the state (result " + std::to_string(r) + ")");
    // An empty controller section leaves the controller with just what setComponentState gave it.
    if (!controllerState.empty()) {
        auto stream = Ref<MemoryStream>::Adopt(new MemoryStream(controllerState));
        controller->setState(stream.get());
    }
}

bool PluginInstance::SetChannelContext(const std::u16string& name, int64 colour)
{
    auto listener = QueryInterface<IInfoListener>(controller.get());
    if (!listener)
        return false;
    auto list = Ref<AttributeList>::Adopt(new AttributeList());
    list->SetRawString(ChannelContext::kChannelNameKey, name);
    list->setInt(ChannelContext::kChannelNameLengthKey, static_cast<int64>(name.size()));
    list->setString(ChannelContext::kChannelUIDKey, u"track-1");
    list->setInt(ChannelContext::kChannelColorKey, colour);
    // The channel is described as the first one, with a fixed unique identifier.
    list->setInt(ChannelContext::kChannelIndexKey, 1);
    listener->setChannelContextInfos(list.get());
    return true;
}

// Processing -------------------------------------------------------------------

void PluginInstance::Setup(const ProcessConfig& newConfig)
{
    // Bus and processing setup are changed only while inactive, so an active instance is stopped
    // first; Activate must be called again after.
    if (active)
        Deactivate();
    if (newConfig.channels < 1 || newConfig.channels > 2)
        throw HostError("only mono and stereo are supported, not " + std::to_string(newConfig.channels) + " channels");
    if (newConfig.maxBlock < 1 || !(newConfig.sampleRate > 0))
        throw HostError("invalid block size or sample rate");
    config = newConfig;

    const int32 numIns = component->getBusCount(kAudio, kInput);
    const int32 numOuts = component->getBusCount(kAudio, kOutput);
    if (numIns < 1 || numOuts < 1)
        throw HostError(classEntry.name + " has no main audio input and output");
    std::vector<SpeakerArrangement> ins(static_cast<std::size_t>(numIns), SpeakerArr::kEmpty);
    std::vector<SpeakerArrangement> outs(static_cast<std::size_t>(numOuts), SpeakerArr::kEmpty);
    // Only the main buses get the requested layout; any others are set empty.
    ins[0] = outs[0] = config.channels == 2 ? SpeakerArr::kStereo : SpeakerArr::kMono;
    if (processor->setBusArrangements(ins.data(), numIns, outs.data(), numOuts) != kResultOk) {
        BusInfo in{}, out{};
        component->getBusInfo(kAudio, kInput, 0, &in);
        component->getBusInfo(kAudio, kOutput, 0, &out);
        // A refused arrangement is still accepted when the main buses already have the wanted
        // channel count.
        if (in.channelCount != config.channels || out.channelCount != config.channels)
            throw HostError(classEntry.name + " does not accept " + std::to_string(config.channels) + " channels");
    }
    // Only bus 0 on each side is activated; ProcessBlock passes just one bus each way.
    for (int32 i = 0; i < numIns; ++i)
        component->activateBus(kAudio, kInput, i, i == 0);
    for (int32 i = 0; i < numOuts; ++i)
        component->activateBus(kAudio, kOutput, i, i == 0);

    const int32 sampleSize = config.use64 ? kSample64 : kSample32;
    if (processor->canProcessSampleSize(sampleSize) != kResultOk)
        throw HostError(classEntry.name + " cannot process " + (config.use64 ? "64-bit" : "32-bit") + " samples");
    ProcessSetup setup{config.processMode, sampleSize, config.maxBlock, config.sampleRate};
    if (processor->setupProcessing(&setup) != kResultOk)
        throw HostError(classEntry.name + ": setupProcessing failed");

    const auto n = static_cast<std::size_t>(config.channels);
    // Sized here once so ProcessBlock fills them per block without allocating.
    in32.assign(n, nullptr);
    out32.assign(n, nullptr);
    in64.assign(n, nullptr);
    out64.assign(n, nullptr);
    context = ProcessContext{};
    context.sampleRate = config.sampleRate;
    context.tempo = config.tempo;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    // The transport is reported as playing in 4/4 at config.tempo, with time advancing from zero.
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                    ProcessContext::kProjectTimeMusicValid | ProcessContext::kContTimeValid;
    setUp = true;
}

void PluginInstance::Activate()
{
    if (!setUp)
        throw HostError("Activate before Setup");
    if (active)
        return;
    if (component->setActive(true) != kResultOk)
        throw HostError(classEntry.name + ": setActive(true) failed");
    const tresult r = processor->setProcessing(true);
    // A plug-in that does not implement setProcessing still activates.
    if (r != kResultOk && r != kNotImplemented)
        throw HostError(classEntry.name + ": setProcessing(true) failed");
    active = true;
}

void PluginInstance::Deactivate()
{
    if (!active)
        return;
    processor->setProcessing(false);
    component->setActive(false);
    active = false;
}

template <class T>
tresult PluginInstance::ProcessBlock(T* const* in, T* const* out, int frames)
{
    // in and out must each hold config.channels pointers; the count is not checked.
    if (!setUp || frames < 0 || frames > config.maxBlock || in == nullptr || out == nullptr)
        return kInvalidArgument;
    auto& inPtrs = [this]() -> std::vector<T*>& {
        if constexpr (std::is_same_v<T, float>)
            return in32;
        else
            return in64;
    }();
    auto& outPtrs = [this]() -> std::vector<T*>& {
        if constexpr (std::is_same_v<T, float>)
            return out32;
        else
            return out64;
    }();
    for (std::size_t c = 0; c < inPtrs.size(); ++c) {
        inPtrs[c] = in[c];
        outPtrs[c] = out[c];
    }
    inputBus = AudioBusBuffers{};
    outputBus = AudioBusBuffers{};
    inputBus.numChannels = outputBus.numChannels = config.channels;
    if constexpr (std::is_same_v<T, float>) {
        inputBus.channelBuffers32 = inPtrs.data();
        outputBus.channelBuffers32 = outPtrs.data();
    } else {
        inputBus.channelBuffers64 = inPtrs.data();
        outputBus.channelBuffers64 = outPtrs.data();
    }
    ProcessData data{};
    data.processMode = config.processMode;
    data.symbolicSampleSize = std::is_same_v<T, float> ? kSample32 : kSample64;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    // Parameter changes, output changes and the process context are filled in by ProcessRaw.
    return ProcessRaw(data);
}

tresult PluginInstance::Process(float* const* in, float* const* out, int frames)
{
    // Each overload accepts only the sample size chosen in Setup.
    if (config.use64)
        return kInvalidArgument;
    return ProcessBlock(in, out, frames);
}

tresult PluginInstance::Process(double* const* in, double* const* out, int frames)
{
    if (!config.use64)
        return kInvalidArgument;
    return ProcessBlock(in, out, frames);
}

tresult PluginInstance::Flush()
{
    // A call with no samples and no buses, which delivers queued parameter changes without
    // advancing time.
    ProcessData data{};
    data.processMode = config.processMode;
    data.symbolicSampleSize = config.use64 ? kSample64 : kSample32;
    return ProcessRaw(data);
}

tresult PluginInstance::ProcessRaw(ProcessData& data)
{
    // Fields the caller set are kept; only null ones get the instance's own queues and context.
    if (data.inputParameterChanges == nullptr)
        data.inputParameterChanges = inputChanges.get();
    if (data.outputParameterChanges == nullptr)
        data.outputParameterChanges = outputChanges.get();
    if (data.processContext == nullptr)
        data.processContext = &context;
    // Output changes are cleared before the call and input changes after it, so each SetParameter
    // reaches exactly one process call.
    outputChanges->Clear();
    // Position in quarter notes: 48000 samples at 48 kHz and 120 bpm give 48000/48000*120/60 =
    // 2.0.
    context.projectTimeMusic =
        static_cast<double>(context.projectTimeSamples) / config.sampleRate * config.tempo / 60.0;
    const tresult r = processor->process(&data);
    inputChanges->Clear();
    // Time advances by the samples processed, even when process returned an error; a zero-sample
    // flush leaves it where it was.
    if (data.numSamples > 0) {
        context.projectTimeSamples += data.numSamples;
        context.continousTimeSamples += data.numSamples;
    }
    return r;
}

} // namespace tavrel::host
