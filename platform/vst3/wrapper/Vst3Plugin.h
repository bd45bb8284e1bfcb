#pragma once

// The VST3 format wrapper: one object that is the host's component, audio
// processor and edit controller, owning one plug-in and informing the host
// for it (FormatHost).
//
// Threads. The host's main thread: initialize, state, controller calls. The
// audio thread: process, and in some hosts (Ardour) setActive, activateBus and
// setBusArrangements too. The process's idle thread, shared by every
// instance: the plug-in's idle hook. Nothing the audio thread does waits for
// it.
//
// Calls into the host (restartComponent, the editor's resizeView) are made on
// the host's UI thread only: asked for on any thread, they wait for the next
// call the host makes on its UI thread (the editor's run loop, controller and
// view calls) and are made from there.

#include "platform/framework/PluginBase.h"
#include "platform/vst3/abi/Vst3.h"
#include "platform/vst3/wrapper/Vst3StateStream.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel::vst3 {

// The bypass parameter hosts expect; outside the plug-in's own index range.
inline constexpr ParamID kBypassParamId = 0x10000;

// IComponent and IEditController share the names setState and getState but
// mean different states; these facets give each its own name in the wrapper.
struct ComponentFacet : IComponent {
    tresult TAVREL_VST3_CALL setState(IBStream* state) final { return SetComponentState(state); }
    tresult TAVREL_VST3_CALL getState(IBStream* state) final { return GetComponentState(state); }
    virtual tresult SetComponentState(IBStream* state) = 0;
    virtual tresult GetComponentState(IBStream* state) = 0;

protected:
    ~ComponentFacet() = default;
};

struct ControllerFacet : IEditController {
    tresult TAVREL_VST3_CALL setState(IBStream* state) final { return SetControllerState(state); }
    tresult TAVREL_VST3_CALL getState(IBStream* state) final { return GetControllerState(state); }
    virtual tresult SetControllerState(IBStream* state) = 0;
    virtual tresult GetControllerState(IBStream* state) = 0;

protected:
    ~ControllerFacet() = default;
};

class Vst3Plugin final : public ComponentFacet,
                         public IAudioProcessor,
                         public IProcessContextRequirements,
                         public ControllerFacet,
                         public IConnectionPoint,
                         public IInfoListener,
                         public framework::FormatHost,
                         public Vst3ControllerParams {
public:
    // Frames per piece the plug-in is prepared for, at most; a host asking
    // for more gets its blocks processed in pieces of this size.
    static constexpr int kMaxPreparedFrames = 1 << 16;

    // Takes the plug-in and becomes its FormatHost. One reference, the caller's.
    explicit Vst3Plugin(std::unique_ptr<framework::PluginBase> plugin);

    framework::PluginBase& Plugin() { return *plugin; }

    // FUnknown
    tresult TAVREL_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    uint32 TAVREL_VST3_CALL addRef() override;
    uint32 TAVREL_VST3_CALL release() override;

    // IPluginBase (shared by component and controller: hosts that see one
    // object may initialise and terminate it twice, so both nest)
    tresult TAVREL_VST3_CALL initialize(FUnknown* context) override;
    tresult TAVREL_VST3_CALL terminate() override;

    // IComponent
    tresult TAVREL_VST3_CALL getControllerClassId(TUID classId) override;
    tresult TAVREL_VST3_CALL setIoMode(IoMode mode) override;
    int32 TAVREL_VST3_CALL getBusCount(MediaType type, BusDirection dir) override;
    tresult TAVREL_VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) override;
    tresult TAVREL_VST3_CALL getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) override;
    tresult TAVREL_VST3_CALL activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult TAVREL_VST3_CALL setActive(TBool state) override;
    tresult SetComponentState(IBStream* state) override;
    tresult GetComponentState(IBStream* state) override;

    // IAudioProcessor
    tresult TAVREL_VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                int32 numOuts) override;
    tresult TAVREL_VST3_CALL getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) override;
    tresult TAVREL_VST3_CALL canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 TAVREL_VST3_CALL getLatencySamples() override;
    tresult TAVREL_VST3_CALL setupProcessing(ProcessSetup* setup) override;
    tresult TAVREL_VST3_CALL setProcessing(TBool state) override;
    tresult TAVREL_VST3_CALL process(ProcessData* data) override; // audio thread
    uint32 TAVREL_VST3_CALL getTailSamples() override;

    // IProcessContextRequirements
    uint32 TAVREL_VST3_CALL getProcessContextRequirements() override;

    // IEditController
    tresult TAVREL_VST3_CALL setComponentState(IBStream* state) override;
    tresult SetControllerState(IBStream* state) override;
    tresult GetControllerState(IBStream* state) override;
    int32 TAVREL_VST3_CALL getParameterCount() override;
    tresult TAVREL_VST3_CALL getParameterInfo(int32 paramIndex, ParameterInfo* info) override;
    tresult TAVREL_VST3_CALL getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult TAVREL_VST3_CALL getParamValueByString(ParamID id, char16* string, ParamValue* valueNormalized) override;
    ParamValue TAVREL_VST3_CALL normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue TAVREL_VST3_CALL plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue TAVREL_VST3_CALL getParamNormalized(ParamID id) override;
    tresult TAVREL_VST3_CALL setParamNormalized(ParamID id, ParamValue value) override;
    tresult TAVREL_VST3_CALL setComponentHandler(IComponentHandler* handler) override;
    IPlugView* TAVREL_VST3_CALL createView(FIDString name) override;

    // IConnectionPoint: one object is both ends, so there is nothing to pass on.
    tresult TAVREL_VST3_CALL connect(IConnectionPoint* other) override;
    tresult TAVREL_VST3_CALL disconnect(IConnectionPoint* other) override;
    tresult TAVREL_VST3_CALL notify(IMessage* message) override;

    // IInfoListener
    tresult TAVREL_VST3_CALL setChannelContextInfos(IAttributeList* list) override;

    // FormatHost
    void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
    void BeginInformHostOfParamChange(int paramIdx) override;
    void EndInformHostOfParamChange(int paramIdx) override;
    void InformHostOfLatencyChange(int latency) override; // audio thread

    // Vst3ControllerParams
    void SetControllerNormalized(int paramIdx, double normalized) override;
    bool HasBypassParam() const override { return true; }
    void SetControllerBypass(double normalized) override;

    // The editor view attached to the host's window: one at a time. Claim
    // is false while another view holds it; Release lets go only of `view`.
    bool ClaimOpenView(class Vst3EditorView* view);
    void ReleaseOpenView(class Vst3EditorView* view);
    bool ResizeEditorWindow(int width, int height) override; // any thread

    // Makes the calls into the host that wait for its UI thread. Call it only
    // on that thread (the run loop's handlers, tests standing in for a host).
    void DeliverHostCalls();
    // The same from a host call that may come on any thread: delivers only
    // when it comes on the thread the host initialised us on.
    void DeliverHostCallsOnUiThread();

private:
    ~Vst3Plugin();

    template <class Sample>
    void ProcessAudio(const AudioBusBuffers* in, AudioBusBuffers& out, int frames);
    void ApplyInputChanges(IParameterChanges* changes);
    void EmitQueuedChanges(IParameterChanges* changes);
    void PrepareBuffers(int frames, double sampleRate, bool doubles);
    // The bypass delay line in the host's sample type, or null if the host
    // processes in the type it did not set up.
    template <class Sample>
    Sample* DelayStore();
    bool OnMainThread() const;
    Ref<IComponentHandler> Handler();
    framework::IParam* Param(ParamID id);

    std::atomic<uint32> refCount{1};
    std::unique_ptr<framework::PluginBase> plugin;
    int nParams;

    int initCount = 0;
    std::atomic<std::thread::id> mainThread{};
    std::mutex handlerMutex; // never taken on the audio thread
    Ref<IComponentHandler> handler;

    // Bus layout: one main input and one main output of equal width, one of
    // the widths the plug-in's channel I/O offers (see BusWidths); the widest
    // until the host arranges another.
    std::vector<int> busWidths;
    int maxBusChannels = 0;
    std::atomic<int> busChannels{0};
    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};

    // Prepared at setupProcessing (and for 512 frames at construction).
    int preparedFrames = 0;
    // The plug-in processes each block in place in these buffers: every
    // byte a block touches is one more to fetch when the host comes back
    // to it after running everything else.
    std::vector<double> blockStore;
    std::vector<double*> blockPtrs; // maxBusChannels each
    // Input delayed by the latency, for bypass: the host's delay compensation
    // stays right whether the plug-in is bypassed or not. Kept in the sample
    // type the host set up (the input came as that type, so nothing is lost):
    // a 32-bit host moves half the bytes through it.
    std::vector<float> delayStore32;
    std::vector<double> delayStore64;
    int delayCapacity = 0;
    int delayWrite = 0;

    // What the controller reports: the plug-in's parameters, then bypass.
    std::vector<std::atomic<double>> controllerValues;

    // Values the plug-in set from a thread where performEdit is not allowed,
    // one mailbox per parameter: the latest value wins, and the next process
    // call hands it to the host as an output parameter change.
    std::vector<std::atomic<double>> queuedValues;
    std::vector<std::atomic<bool>> queuedFlags;
    // Gestures the editor has open, per parameter (main thread only). A host
    // takes performEdit inside beginEdit/endEdit; an edit outside one (the
    // page sends bare values) gets a gesture of its own.
    std::vector<int> openGestures;
    std::atomic<bool> latencyChanged{false};

    std::mutex viewMutex;
    class Vst3EditorView* openView = nullptr;
};

} // namespace tavrel::vst3
