#pragma once

// The plug-in's state inside a VST3 host's stream: the state chunk followed by
// a 4-byte bypass word, nothing before and nothing after.

#include "platform/framework/PluginBase.h"
#include "platform/vst3/abi/Stream.h"

#include <cstdint>

namespace tavrel::vst3 {

// The edit controller's own copy of the parameter values, which the host reads
// back after a restore.
class Vst3ControllerParams {
public:
    virtual void SetControllerNormalized(int paramIdx, double normalized) = 0;
    // False when the controller has no bypass parameter.
    virtual bool HasBypassParam() const = 0;
    virtual void SetControllerBypass(double normalized) = 0;

protected:
    ~Vst3ControllerParams() = default;
};

// IComponent::getState: kResultOk, or kResultFalse when no chunk could be
// written; kInvalidArgument for a null stream.
tresult SaveComponentState(const framework::PluginBase& plugin, IBStream* stream);

// IComponent::setState: true only when the chunk lay inside the stream, read
// whole, and the bypass word behind it was read. The parameters are set from
// the chunk even when the bypass word is missing; the controller and the page
// are then left as they were. With the bypass word read, the processor and
// the controller both take it, and the controller and the page take whatever
// the parameters hold, also after a damaged chunk.
bool RestoreComponentState(framework::PluginBase& plugin, IBStream* stream, Vst3ControllerParams& controller);

// Copies every parameter's normalised value and the bypass word to the controller.
void PushStateToController(const framework::PluginBase& plugin, std::int32_t bypass, Vst3ControllerParams& controller);

} // namespace tavrel::vst3
