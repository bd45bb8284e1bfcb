#pragma once

// What the flat-out, paced and session runs of the peer benchmark share: the
// signal, the core pinning, medians and our VST3 instances.

#include "tools/host/Module.h"
#include "tools/host/PluginInstance.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::bench {

constexpr double kPeerRate = 48000.0;
constexpr int kPeerBlock = 512;

const std::string kX42 = "http://gareus.org/oss/lv2/dpl#stereo";
const std::string kLsp = "http://lsp-plug.in/plugins/lv2/limiter_stereo";
constexpr float kLspFullX8TwoLobes = 19.0f;   // "ovs" enumeration: "Full x8(2L)"
constexpr float kLspFullX8ThreeLobes = 20.0f; // "Full x8(3L)"

// A dense mix about 6 dB above full scale: low sines, a moving mid tone and
// noise, different in the two channels, so every limiter works all the time.
std::vector<std::vector<float>> PeerTestSignal(int frames);

// Pins the whole process (threads started later inherit it) to one core: the
// last one this process may use when `wanted` is negative. The core, or -1.
int PinToOneCore(int wanted);

double Median(std::vector<double> v);

// The contender of that name, or null (one left out by --only or missing).
template <class Contender>
const Contender* FindContender(const std::vector<Contender>& contenders, const std::string& name)
{
    for (const Contender& c : contenders)
        if (c.name == name)
            return &c;
    return nullptr;
}

using ProcessFn = std::function<void(const float* const* in, float* const* out, int frames)>;

// Holds our VST3 instances (and the ZaMaximX2 peer's) alive while they run:
// set up for 48 kHz stereo and 512-frame blocks, the settings applied with
// the first block, active and processing.
struct Vst3Contenders {
    std::vector<std::unique_ptr<tavrel::host::PluginInstance>> instances;

    ProcessFn Add(const std::shared_ptr<tavrel::host::Module>& module, const std::vector<std::string>& settings);
    ~Vst3Contenders();
};

} // namespace tavrel::bench
