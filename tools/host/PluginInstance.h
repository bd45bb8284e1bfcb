#pragma once

// One plug-in instance as a host sees it: creation through the factory,
// controller wiring, parameters by name, state, setup and block processing.

#include "tools/host/HostObjects.h"
#include "tools/host/Module.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::host {

struct ParameterEntry {
    vst3::ParamID id = 0;
    std::string title;
    std::string shortTitle;
    std::string units;
    vst3::int32 stepCount = 0;
    vst3::int32 flags = 0;
    double defaultNormalized = 0;
    double minPlain = 0; // plain value at normalised 0 and 1, ordered
    double maxPlain = 1;

    bool IsBypass() const { return (flags & vst3::ParameterInfo::kIsBypass) != 0; }
    bool IsReadOnly() const { return (flags & vst3::ParameterInfo::kIsReadOnly) != 0; }
};

struct ProcessConfig {
    double sampleRate = 48000;
    int maxBlock = 512;
    int channels = 2;
    bool use64 = false; // Linux hosts process 32-bit float
    vst3::int32 processMode = vst3::kRealtime;
    double tempo = 120;
};

class PluginInstance {
public:
    // Creates the first "Audio Module Class" (or the one named className).
    static std::unique_ptr<PluginInstance> Create(std::shared_ptr<Module> module, const std::string& className = {},
                                                  std::u16string hostName = u"Tavrel Offline Host");
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    vst3::IComponent* Component() const { return component.get(); }
    vst3::IAudioProcessor* Processor() const { return processor.get(); }
    vst3::IEditController* Controller() const { return controller.get(); }
    bool SingleComponent() const { return singleComponent; }
    ComponentHandler& Handler() const { return *handler.get(); }
    const ClassEntry& Class() const { return classEntry; }

    // Parameters -------------------------------------------------------------
    const std::vector<ParameterEntry>& Parameters() const { return parameters; }
    // Throws HostError listing the valid names.
    const ParameterEntry& FindParameter(std::string_view name) const;
    const ParameterEntry* FindBypass() const;
    // Turns a plain value or a display text into a normalised value; throws
    // HostError when out of range or not understood.
    double ParseValue(const ParameterEntry& p, std::string_view text) const;
    std::string DisplayValue(vst3::ParamID id, double normalized) const;
    // Sets the controller's value and queues the change for the next block.
    void SetParameter(vst3::ParamID id, double normalized);
    // "Name=value".
    void SetParameterByText(std::string_view assignment);
    // The changes the next Process call delivers; cleared after each call.
    ParameterChanges& InputChanges() { return *inputChanges.get(); }
    ParameterChanges& OutputChanges() { return *outputChanges.get(); }

    // State ------------------------------------------------------------------
    std::vector<vst3::uint8> SaveComponentState();
    // kResultOk or the plug-in's result; the controller is synced on success.
    vst3::tresult LoadComponentState(std::vector<vst3::uint8> bytes);
    // Component and controller state in one file-ready blob.
    std::vector<vst3::uint8> SaveState();
    // Accepts what SaveState wrote, or a bare component state; throws HostError.
    void LoadState(std::vector<vst3::uint8> bytes);

    // Track information through the controller's channel-context listener;
    // false when the plug-in has none.
    bool SetChannelContext(const std::u16string& name, vst3::int64 colour = 0xFF336699);

    // Processing -------------------------------------------------------------
    // Bus arrangement, bus activation and setupProcessing; throws HostError.
    void Setup(const ProcessConfig& config);
    void Activate();   // setActive(true), setProcessing(true)
    void Deactivate(); // setProcessing(false), setActive(false)
    bool IsActive() const { return active; }
    const ProcessConfig& Config() const { return config; }

    // One block of up to maxBlock frames per call. Allocates nothing.
    vst3::tresult Process(float* const* in, float* const* out, int frames);
    vst3::tresult Process(double* const* in, double* const* out, int frames);
    // A call with no audio, only to deliver parameter changes.
    vst3::tresult Flush();
    // Direct access for tests that need odd layouts.
    vst3::tresult ProcessRaw(vst3::ProcessData& data);

    vst3::uint32 Latency() const { return processor->getLatencySamples(); }
    vst3::uint32 Tail() const { return processor->getTailSamples(); }

private:
    PluginInstance() = default;
    void ReadParameters();
    template <class T>
    vst3::tresult ProcessBlock(T* const* in, T* const* out, int frames);

    std::shared_ptr<Module> module;
    ClassEntry classEntry;
    vst3::Ref<HostApplication> hostApp;
    vst3::Ref<ComponentHandler> handler;
    vst3::Ref<vst3::IComponent> component;
    vst3::Ref<vst3::IAudioProcessor> processor;
    vst3::Ref<vst3::IEditController> controller;
    vst3::Ref<vst3::IConnectionPoint> componentPoint;
    vst3::Ref<vst3::IConnectionPoint> controllerPoint;
    bool singleComponent = false;
    bool componentInitialized = false;
    bool controllerInitialized = false;

    std::vector<ParameterEntry> parameters;
    vst3::Ref<ParameterChanges> inputChanges;
    vst3::Ref<ParameterChanges> outputChanges;

    ProcessConfig config;
    bool setUp = false;
    bool active = false;
    vst3::AudioBusBuffers inputBus{};
    vst3::AudioBusBuffers outputBus{};
    std::vector<float*> in32, out32;
    std::vector<double*> in64, out64;
    vst3::ProcessContext context{};
};

} // namespace tavrel::host
