/*
 * Shared pieces of the peer benchmark: a repeatable stereo test signal, pinning to one core, a
 * median, and a holder that sets up VST3 plug-ins and returns callables that process through them.
 * Each callable captures a raw pointer into instances, so the Vst3Contenders must outlive every
 * callable it returned; its destructor deactivates each instance before the unique_ptrs free them.
 */
#include "tools/bench/peers/PeerBenchSupport.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace tavrel::bench {

std::vector<std::vector<float>> PeerTestSignal(int frames)
{
    std::vector<std::vector<float>> s(2, std::vector<float>(frames));
    // A fixed seed gives every run and every contender the same noise.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.25);
    for (int n = 0; n < frames; ++n) {
        const double t = n / kPeerRate;
        // The sweep moves between 300 and 2300 Hz: 0.5 + 0.5 sin spans 0 to 1, once every 1/0.3 s.
        const double sweep = 300.0 + 2000.0 * (0.5 + 0.5 * std::sin(2.0 * M_PI * 0.3 * t));
        for (int ch = 0; ch < 2; ++ch) {
            // The channel index shifts the bass from 55 to 58 Hz and the mid tone's phase by 1
            // radian.
            const double v = 0.9 * std::sin(2.0 * M_PI * (55.0 + 3.0 * ch) * t) +
                             0.5 * std::sin(2.0 * M_PI * sweep * t + ch) + noise(rng);
            s[ch][n] = static_cast<float>(v);
        }
    }
    return s;
}

int PinToOneCore(int wanted)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    int cpu = wanted;
    // With a negative wanted the loop keeps overwriting, so the highest-numbered allowed core
    // wins.
    if (cpu < 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed))
                cpu = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // Odd sizes take the middle; four values average indices 1 and 2.
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

ProcessFn Vst3Contenders::Add(const std::shared_ptr<tavrel::host::Module>& module,
                              const std::vector<std::string>& settings)
{
    auto plugin = tavrel::host::PluginInstance::Create(module);
    tavrel::host::ProcessConfig config;
    config.sampleRate = kPeerRate;
    config.maxBlock = kPeerBlock;
    config.channels = 2;
    plugin->Setup(config);
    for (const std::string& s : settings)
        plugin->SetParameterByText(s);
    plugin->Activate();
    // Moving the unique_ptr keeps the object's address, so p stays valid while instances holds it.
    tavrel::host::PluginInstance* p = plugin.get();
    instances.push_back(std::move(plugin));
    return [p](const float* const* in, float* const* out, int frames) {
        p->Process(const_cast<float* const*>(in), out, frames);
    };
}

Vst3Contenders::~Vst3Contenders()
{
    for (auto& p : instances)
        p->Deactivate();
}

} // namespace tavrel::bench
