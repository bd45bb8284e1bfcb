// Side-by-side cost of our module and of peer limiters on one machine, in one
// run: 48 kHz stereo, 512-frame blocks, 32-bit float as Linux hosts process,
// one generated signal that keeps every limiter limiting. Contenders take
// turns within each round, the process is pinned to one core, and the median
// over rounds is reported in ns per stereo frame: the calling (audio) thread's
// CPU time, and the whole process's CPU time beside it, which also counts any
// worker or timer thread of the contender. Ratios are what our goals compare.
//
// usage: tavrel_bench_peers [--rounds N] [--seconds S] [--cpu C] [--module PATH]
//                           [--only TEXT]   (contenders whose name contains TEXT,
//                                            e.g. to profile one under callgrind)
#include "tools/bench/peers/Lv2Host.h"
#include "tools/host/HostError.h"
#include "tools/host/PluginInstance.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using tavrel::bench::Lv2Plugin;
using tavrel::host::Module;
using tavrel::host::PluginInstance;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kNoisySpread = 0.10; // (max - min) / median of the rounds

const std::string kX42 = "http://gareus.org/oss/lv2/dpl#stereo";
const std::string kLsp = "http://lsp-plug.in/plugins/lv2/limiter_stereo";
const std::string kZamVst3 = "/usr/lib/vst3/ZaMaximX2.vst3";
constexpr float kLspFullX8TwoLobes = 19.0f; // "ovs" enumeration: "Full x8(2L)"
constexpr float kLspFullX8ThreeLobes = 20.0f; // "Full x8(3L)"

struct Options {
    int rounds = 15;
    double seconds = 1.0; // of audio per contender and round
    int cpu = -1;         // -1: the last core this process may use
    std::string module = "build/release/vst3/TavrelBorvikRv3.vst3";
    std::string only;
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--rounds")
            o.rounds = std::max(1, std::atoi(next()));
        else if (a == "--seconds")
            o.seconds = std::max(0.02, std::atof(next()));
        else if (a == "--cpu")
            o.cpu = std::atoi(next());
        else if (a == "--module")
            o.module = next();
        else if (a == "--only")
            o.only = next();
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--seconds S] [--cpu C] [--module PATH] [--only TEXT]\n", argv[0]);
            std::exit(a == "--help" ? 0 : 2);
        }
    }
    return o;
}

// Pins the whole process (threads started later inherit it) to one core.
int PinToOneCore(int wanted)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    int cpu = wanted;
    if (cpu < 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed))
                cpu = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

// A dense mix about 6 dB above full scale: low sines, a moving mid tone and
// noise, different in the two channels, so every limiter works all the time.
std::vector<std::vector<float>> TestSignal(int frames)
{
    std::vector<std::vector<float>> s(2, std::vector<float>(frames));
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.25);
    for (int n = 0; n < frames; ++n) {
        const double t = n / kRate;
        const double sweep = 300.0 + 2000.0 * (0.5 + 0.5 * std::sin(2.0 * M_PI * 0.3 * t));
        for (int ch = 0; ch < 2; ++ch) {
            const double v = 0.9 * std::sin(2.0 * M_PI * (55.0 + 3.0 * ch) * t) +
                             0.5 * std::sin(2.0 * M_PI * sweep * t + ch) + noise(rng);
            s[ch][n] = static_cast<float>(v);
        }
    }
    return s;
}

double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

using ProcessFn = std::function<void(const float* const* in, float* const* out, int frames)>;

struct Contender {
    Contender(std::string name, ProcessFn process) : name(std::move(name)), process(std::move(process)) {}
    std::string name;
    ProcessFn process;
    std::vector<double> audio; // ns per frame, one per round
    std::vector<double> total;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double Spread(const std::vector<double>& v)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return (*hi - *lo) / Median(v);
}

// Holds the VST3 instances alive for as long as their contenders run.
struct Vst3Contenders {
    std::vector<std::unique_ptr<PluginInstance>> instances;

    ProcessFn Add(const std::shared_ptr<Module>& module, const std::vector<std::string>& settings)
    {
        auto plugin = PluginInstance::Create(module);
        tavrel::host::ProcessConfig config;
        config.sampleRate = kRate;
        config.maxBlock = kBlock;
        config.channels = 2;
        plugin->Setup(config);
        for (const std::string& s : settings)
            plugin->SetParameterByText(s);
        plugin->Activate();
        PluginInstance* p = plugin.get();
        instances.push_back(std::move(plugin));
        return [p](const float* const* in, float* const* out, int frames) {
            p->Process(const_cast<float* const*>(in), out, frames);
        };
    }

    ~Vst3Contenders()
    {
        for (auto& p : instances)
            p->Deactivate();
    }
};

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const int cpu = PinToOneCore(options.cpu);
    if (cpu < 0)
        std::fprintf(stderr, "warning: could not pin to one core; figures will be noisier\n");

    const int blocks = std::max(1, static_cast<int>(options.seconds * kRate / kBlock));
    const auto signal = TestSignal(blocks * kBlock);
    std::vector<std::vector<float>> output(2, std::vector<float>(kBlock));

    std::vector<Contender> contenders;
    std::vector<std::unique_ptr<Lv2Plugin>> lv2;
    Vst3Contenders vst3;
    std::vector<std::string> skipped;

    auto wanted = [&](const std::string& name) { return name.find(options.only) != std::string::npos; };
    auto addLv2 = [&](const std::string& name, const std::string& uri,
                      const std::vector<std::pair<std::string, float>>& controls) {
        if (!wanted(name))
            return;
        try {
            lv2.push_back(std::make_unique<Lv2Plugin>(uri, kRate, kBlock, controls));
            Lv2Plugin* p = lv2.back().get();
            contenders.emplace_back(name, [p](const float* const* in, float* const* out, int n) {
                                      p->Process(in, out, n);
                                  });
        } catch (const std::exception& e) {
            skipped.push_back(name + " (" + e.what() + ")");
        }
    };

    try {
        const auto ours = Module::Load(options.module);
        auto addOurs = [&](const std::string& name, const std::vector<std::string>& settings) {
            if (wanted(name))
                contenders.emplace_back(name, vst3.Add(ours, settings));
        };
        addOurs("ours defaults", {});
        for (const char* type : {"Simple", "Borvik", "Borvik Rv2", "Transparent", "Analog"})
            addOurs(std::string("ours limiter ") + type, {std::string("Limiter Type=") + type});
        for (const char* type : {"Hard", "Soft A", "Soft B", "Soft C", "Tape"})
            addOurs(std::string("ours clipper ") + type, {std::string("Clipper Type=") + type});
        addOurs("ours 8x both stages", {"Clipper oversampling=8X", "Limiter oversampling=8X"});
    } catch (const tavrel::host::HostError& e) {
        std::fprintf(stderr, "cannot load our module %s: %s\n", options.module.c_str(), e.what());
        return 1;
    }

    addLv2("x42-dpl true peak", kX42, {{"truepeak", 1.0f}});
    addLv2("x42-dpl sample peak", kX42, {{"truepeak", 0.0f}});
    addLv2("LSP Limiter defaults", kLsp, {});
    addLv2("LSP Limiter Full x8(2L)", kLsp, {{"ovs", kLspFullX8TwoLobes}});
    addLv2("LSP Limiter Full x8(3L)", kLsp, {{"ovs", kLspFullX8ThreeLobes}});
    if (wanted("ZaMaximX2 (VST3)")) {
        try {
            const auto zam = Module::Load(kZamVst3);
            contenders.emplace_back("ZaMaximX2 (VST3)", vst3.Add(zam, {}));
        } catch (const std::exception& e) {
            skipped.push_back(std::string("ZaMaximX2 (") + e.what() + ")");
        }
    }

    auto runBlocks = [&](Contender& c) {
        float* out[2] = {output[0].data(), output[1].data()};
        for (int b = 0; b < blocks; ++b) {
            const float* in[2] = {signal[0].data() + b * kBlock, signal[1].data() + b * kBlock};
            c.process(in, out, kBlock);
        }
    };

    for (Contender& c : contenders) // warm-up: caches, first-block work, settled limiters
        runBlocks(c);
    const double frames = static_cast<double>(blocks) * kBlock;
    for (int round = 0; round < options.rounds; ++round) {
        for (Contender& c : contenders) {
            const double thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            runBlocks(c);
            c.audio.push_back((CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0) * 1e9 / frames);
            c.total.push_back((CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) * 1e9 / frames);
        }
    }

    auto find = [&](const std::string& name) -> const Contender* {
        for (const Contender& c : contenders)
            if (c.name == name)
                return &c;
        return nullptr;
    };
    const Contender* x42 = find("x42-dpl true peak");

    std::printf("48 kHz stereo, %d-frame blocks, 32-bit float; %d rounds of %.2f s audio each; core %d\n",
                kBlock, options.rounds, blocks * kBlock / kRate, cpu);
    std::printf("%-26s %12s %12s %8s %10s\n", "contender", "audio ns/fr", "total ns/fr", "spread",
                "/ x42 TP");
    bool noisy = false;
    for (const Contender& c : contenders) {
        const double spread = Spread(c.audio);
        noisy = noisy || spread > kNoisySpread;
        std::printf("%-26s %12.1f %12.1f %7.1f%%", c.name.c_str(), Median(c.audio), Median(c.total),
                    100.0 * spread);
        if (x42 != nullptr)
            std::printf(" %10.2f", Median(c.audio) / Median(x42->audio));
        std::printf("\n");
    }
    for (const std::string& s : skipped)
        std::printf("skipped: %s\n", s.c_str());

    // The goals, each a ratio of medians of the audio thread.
    auto goal = [](const char* what, double ratio, double limit) {
        std::printf("%-66s %6.2f  (goal <= %.1f) %s\n", what, ratio, limit, ratio <= limit ? "met" : "MISSED");
    };
    std::printf("\n");
    if (x42 != nullptr) {
        const double reference = Median(x42->audio);
        if (const Contender* ours = find("ours defaults"))
            goal("ours defaults / x42-dpl true peak", Median(ours->audio) / reference, 1.0);
        double worst = 0.0;
        std::string worstName;
        for (const Contender& c : contenders)
            if (c.name.rfind("ours limiter", 0) == 0 || c.name.rfind("ours clipper", 0) == 0)
                if (Median(c.audio) / reference > worst) {
                    worst = Median(c.audio) / reference;
                    worstName = c.name;
                }
        if (!worstName.empty())
            goal(("slowest limiter or clipper type (" + worstName + ") / x42-dpl TP").c_str(), worst, 1.1);
    }
    const Contender* lsp2 = find("LSP Limiter Full x8(2L)");
    const Contender* lsp3 = find("LSP Limiter Full x8(3L)");
    const Contender* ours8x = find("ours 8x both stages");
    if (lsp2 != nullptr && lsp3 != nullptr && ours8x != nullptr) {
        const double cheaper = std::min(Median(lsp2->audio), Median(lsp3->audio));
        goal("ours 8x both stages / LSP Limiter 8x (its cheaper mode)", Median(ours8x->audio) / cheaper, 1.0);
    }
    if (noisy)
        std::printf("\nwarning: the machine is noisy (a contender's rounds spread more than %.0f%%); "
                    "rerun on a quiet machine before trusting the ratios\n",
                    100.0 * kNoisySpread);
    return 0;
}
