// Side-by-side cost of our module and of peer limiters on one machine, in one
// run: 48 kHz stereo, 512-frame blocks, 32-bit float as Linux hosts process,
// one generated signal that keeps every limiter limiting. Contenders take
// turns within each round, the process is pinned to one core, and the median
// over rounds is reported in ns per stereo frame: the calling (audio) thread's
// CPU time, and beside it the total, which adds what the contender's own
// threads (workers, timers) ran from the start of its run until they settled
// after it. Every contender lives in this process at once, so a thread is
// charged to the contender whose creation, warm-up or run started it, and no
// other contender's threads count. The threads share the one core with the
// calling thread, as they would compete with a host's audio thread. Ratios are
// what our goals compare.
//
// usage: tavrel_bench_peers [--rounds N] [--seconds S (at most 2)] [--cpu C] [--module PATH]
//                           [--only TEXT]   (contenders whose name contains TEXT,
//                                            e.g. to profile one under callgrind)
//        tavrel_bench_peers --paced [--rounds N] [--seconds S] [--cpu C] [--module PATH]
//                           (as a host runs them: PacedBench.h)
//        tavrel_bench_peers --session N [--seconds S] [--cpu C] [--module PATH]
//                           (N instances of ours in one process)
#include "tools/bench/peers/Lv2Host.h"
#include "tools/bench/peers/PacedBench.h"
#include "tools/bench/peers/PeerBenchSupport.h"
#include "tools/bench/peers/ThreadCpu.h"
#include "tools/host/HostError.h"
#include "tools/host/PluginInstance.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tavrel::bench;
using tavrel::host::Module;
using tavrel::host::PluginInstance;

constexpr double kRate = kPeerRate;
constexpr int kBlock = kPeerBlock;
constexpr double kNoisySpread = 0.10; // (max - min) / median of the audio rounds
// Our module's loudness meters queue every output frame in a ring of about
// 2.7 s of 48 kHz stereo, fed by a worker and by the idle timer, each of which
// empties it whenever it wakes. A run no longer than this fits even if neither
// wakes during it, and the wait after each run lasts until both have woken
// since, so the ring is empty before the contender's next run: by construction
// the bench drops no frame (the plug-in's count of dropped frames is not
// something a VST3 host can read).
constexpr double kLongestRunSeconds = 2.0;
// After a run: how often the contender's threads are looked at, how many
// looks in a row they must not have run, and the longest wait.
constexpr auto kSettlePoll = std::chrono::milliseconds(5);
constexpr int kSettleQuietPolls = 2;
constexpr auto kSettleCap = std::chrono::milliseconds(1500);
// Once after the warm-up: a thread that runs within the second half of this
// span, with no audio going, wakes by itself (a timer, a polling worker), and
// every settle wait lasts until each such thread has run again. What the
// threads run in that half, per second, is the contender's idle cost.
constexpr auto kTickingWatch = std::chrono::milliseconds(1000);

const std::string kZamVst3 = "/usr/lib/vst3/ZaMaximX2.vst3";

struct Options {
    int rounds = 15;
    double seconds = 1.0; // of audio per contender and round
    int cpu = -1;         // -1: the last core this process may use
    std::string module = "build/release/vst3/TavrelBorvikRv3.vst3";
    std::string only;
    bool paced = false;
    int session = 0; // instances; 0: no session run
    bool roundsGiven = false;
    bool secondsGiven = false;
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
        if (a == "--rounds") {
            o.rounds = std::max(1, std::atoi(next()));
            o.roundsGiven = true;
        } else if (a == "--seconds") {
            o.seconds = std::atof(next());
            o.secondsGiven = true;
        } else if (a == "--paced")
            o.paced = true;
        else if (a == "--session")
            o.session = std::max(1, std::atoi(next()));
        else if (a == "--cpu")
            o.cpu = std::atoi(next());
        else if (a == "--module")
            o.module = next();
        else if (a == "--only")
            o.only = next();
        else {
            std::fprintf(stderr,
                         "usage: %s [--paced | --session N] [--rounds N] [--seconds S] [--cpu C] [--module PATH] "
                         "[--only TEXT]\n",
                         argv[0]);
            std::exit(a == "--help" ? 0 : 2);
        }
    }
    if (!o.paced && o.session == 0)
        o.seconds = std::clamp(o.seconds, 0.02, kLongestRunSeconds);
    return o;
}

double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// A thread some contender started, with its CPU at the last look; a thread
// that has ended keeps its last reading.
struct OwnThread {
    pid_t tid;
    std::int64_t cpuNs = 0;
    std::int64_t markNs = 0;     // at the last Mark
    std::int64_t runStartNs = 0; // when the contender's last run started
    bool ended = false;
    bool ticking = false; // wakes by itself
};

// Looks at every thread of the contender: their CPU in all, and whether any
// is running or waiting for the core (the process has one core, and this
// thread holds it while it looks).
struct ThreadsLook {
    std::int64_t cpuNs = 0;
    bool anyRunnable = false;
};

ThreadsLook Look(std::vector<OwnThread>& threads)
{
    ThreadsLook look;
    for (OwnThread& t : threads) {
        if (const auto sample = SampleThread(t.tid)) {
            t.cpuNs = sample->cpuNs;
            look.anyRunnable = look.anyRunnable || sample->runnable;
        } else {
            t.ended = true;
        }
        look.cpuNs += t.cpuNs;
    }
    return look;
}

void Mark(std::vector<OwnThread>& threads)
{
    Look(threads);
    for (OwnThread& t : threads)
        t.markNs = t.cpuNs;
}

// Whether every thread that wakes by itself, and every thread that ran during
// the run (a worker that drains what the run queued at its next wake-up, our
// instances' shared one among them), has run (or ended) since the mark.
bool AllTickedSinceMark(const std::vector<OwnThread>& threads)
{
    return std::all_of(threads.begin(), threads.end(), [](const OwnThread& t) {
        const bool mustRunAgain = t.ticking || t.markNs != t.runStartNs;
        return !mustRunAgain || t.ended || t.cpuNs != t.markNs;
    });
}

// Every thread of the process is known here once seen; a new one goes to the
// contender whose action started it, or to none (a module's own threads).
class ThreadLedger {
public:
    ThreadLedger()
    {
        const pid_t self = static_cast<pid_t>(gettid());
        for (pid_t tid : ProcessThreads()) {
            known.insert(tid);
            if (tid != self)
                unowned.push_back({tid});
        }
    }

    // Threads started since the last call, now charged to `owner` (or none).
    void Claim(std::vector<OwnThread>* owner)
    {
        for (pid_t tid : ProcessThreads())
            if (known.insert(tid).second)
                (owner != nullptr ? *owner : unowned).push_back({tid});
    }

    std::vector<OwnThread>& Unowned() { return unowned; }

private:
    std::set<pid_t> known;
    std::vector<OwnThread> unowned;
};

struct Contender {
    Contender(std::string name, ProcessFn process) : name(std::move(name)), process(std::move(process)) {}
    std::string name;
    ProcessFn process;
    std::vector<OwnThread> threads;
    std::vector<double> audio; // ns per frame, one per round
    std::vector<double> total;
    std::vector<double> settleMs;
    double idleNsPerSecond = 0; // its threads' CPU with no audio going
    int settleCapped = 0;
};

double Spread(const std::vector<double>& v)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return (*hi - *lo) / Median(v);
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    if (options.paced || options.session > 0) {
        PacedOptions paced;
        paced.cpu = options.cpu;
        paced.module = options.module;
        paced.instances = options.session;
        if (options.roundsGiven)
            paced.rounds = options.rounds;
        if (options.secondsGiven)
            paced.seconds = std::max(0.1, options.seconds);
        return options.paced ? RunPacedComparison(paced) : RunSession(paced);
    }
    const int cpu = PinToOneCore(options.cpu);
    if (cpu < 0)
        std::fprintf(stderr, "warning: could not pin to one core; figures will be noisier\n");

    const int blocks = std::max(1, static_cast<int>(options.seconds * kRate / kBlock));
    const auto signal = PeerTestSignal(blocks * kBlock);
    std::vector<std::vector<float>> output(2, std::vector<float>(kBlock));

    ThreadLedger ledger;
    std::vector<Contender> contenders;
    std::vector<std::unique_ptr<Lv2Plugin>> lv2;
    Vst3Contenders vst3;
    std::vector<std::string> skipped;

    // Threads that appear while a contender is created are its own.
    auto adopt = [&](const std::string& name, const std::function<ProcessFn()>& create) {
        ledger.Claim(nullptr);
        Contender c(name, create());
        ledger.Claim(&c.threads);
        contenders.push_back(std::move(c));
    };
    auto wanted = [&](const std::string& name) { return name.find(options.only) != std::string::npos; };
    auto addLv2 = [&](const std::string& name, const std::string& uri,
                      const std::vector<std::pair<std::string, float>>& controls) {
        if (!wanted(name))
            return;
        try {
            adopt(name, [&] {
                lv2.push_back(std::make_unique<Lv2Plugin>(uri, kRate, kBlock, controls));
                Lv2Plugin* p = lv2.back().get();
                return ProcessFn([p](const float* const* in, float* const* out, int n) { p->Process(in, out, n); });
            });
        } catch (const std::exception& e) {
            skipped.push_back(name + " (" + e.what() + ")");
        }
    };

    try {
        const auto ours = Module::Load(options.module);
        // Our instances share the process's service threads, which start
        // with the first: they are every one of our contenders' own.
        std::vector<OwnThread> shared;
        auto addOurs = [&](const std::string& name, const std::vector<std::string>& settings) {
            if (!wanted(name))
                return;
            adopt(name, [&] { return vst3.Add(ours, settings); });
            std::vector<OwnThread>& threads = contenders.back().threads;
            if (shared.empty())
                shared = threads;
            else if (threads.empty())
                threads = shared;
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
            adopt("ZaMaximX2 (VST3)", [&] { return vst3.Add(zam, {}); });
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

    // After a run, until the contender's threads have done what it queued:
    // each thread that wakes by itself has run since the run ended, none is
    // waiting for the core and none has run for a few looks. Nothing is woken
    // to hurry them. Returns the time waited.
    using Clock = std::chrono::steady_clock;
    auto settle = [&](Contender& c) {
        const Clock::time_point start = Clock::now();
        if (c.threads.empty())
            return 0.0;
        Mark(c.threads);
        std::int64_t last = -1;
        int quiet = 0;
        while (Clock::now() - start < kSettleCap) {
            std::this_thread::sleep_for(kSettlePoll);
            ledger.Claim(&c.threads);
            const ThreadsLook look = Look(c.threads);
            quiet = look.cpuNs == last ? quiet + 1 : 0;
            last = look.cpuNs;
            if (AllTickedSinceMark(c.threads) && !look.anyRunnable && quiet >= kSettleQuietPolls)
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        ++c.settleCapped;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };

    // Warm-up: caches, first-block work, settled limiters, and any thread a
    // contender starts only once audio flows.
    for (Contender& c : contenders) {
        ledger.Claim(nullptr);
        runBlocks(c);
        ledger.Claim(&c.threads);
    }
    // Which threads wake by themselves: those that run in the second half of
    // a quiet span, when what the warm-up queued is long done.
    std::this_thread::sleep_for(kTickingWatch / 2);
    ledger.Claim(nullptr);
    for (Contender& c : contenders)
        Mark(c.threads);
    std::this_thread::sleep_for(kTickingWatch / 2);
    for (Contender& c : contenders) {
        std::int64_t idle = 0;
        Look(c.threads);
        for (OwnThread& t : c.threads) {
            t.ticking = t.cpuNs != t.markNs;
            idle += t.cpuNs - t.markNs;
        }
        c.idleNsPerSecond = static_cast<double>(idle) / std::chrono::duration<double>(kTickingWatch / 2).count();
    }

    const double frames = static_cast<double>(blocks) * kBlock;
    const std::int64_t unownedBefore = Look(ledger.Unowned()).cpuNs;
    for (int round = 0; round < options.rounds; ++round) {
        for (Contender& c : contenders) {
            const std::int64_t threads0 = Look(c.threads).cpuNs;
            for (OwnThread& t : c.threads)
                t.runStartNs = t.cpuNs;
            const double thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            runBlocks(c);
            const double audio = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
            c.settleMs.push_back(settle(c));
            ledger.Claim(&c.threads); // started during the run: from zero
            const std::int64_t threads = Look(c.threads).cpuNs - threads0;
            c.audio.push_back(audio * 1e9 / frames);
            c.total.push_back((audio * 1e9 + static_cast<double>(threads)) / frames);
        }
    }
    ledger.Claim(nullptr);
    const std::int64_t unownedDuring = Look(ledger.Unowned()).cpuNs - unownedBefore;

    auto find = [&](const std::string& name) { return FindContender(contenders, name); };
    const Contender* x42 = find("x42-dpl true peak");

    std::printf("48 kHz stereo, %d-frame blocks, 32-bit float; %d rounds of %.2f s audio each; core %d\n", kBlock,
                options.rounds, blocks * kBlock / kRate, cpu);
    std::printf("audio: the calling thread's CPU. total: audio plus the CPU of the contender's own threads\n"
                "(workers, timers) from the start of its run until they settled after it, which took \"wait\";\n"
                "no other contender's threads count. idle: those threads' CPU per second with no audio going;\n"
                "about idle x wait of the total is timer ticks during the wait.\n");
    std::printf("%-26s %7s %11s %11s %8s %8s %8s %8s %6s %7s\n", "contender", "threads", "audio ns/fr", "total ns/fr",
                "spread", "spread", "audio", "total", "wait", "idle");
    std::printf("%-26s %7s %11s %11s %8s %8s %8s %8s %6s %7s\n", "", "", "", "", "audio", "total", "/ x42 TP",
                "/ x42 TP", "ms", "us/s");
    bool noisy = false;
    int capped = 0;
    for (const Contender& c : contenders) {
        const double spread = Spread(c.audio);
        const double totalSpread = Spread(c.total);
        // The total's spread also holds how many timer ticks fell into the
        // wait, which is no sign of a noisy machine.
        noisy = noisy || spread > kNoisySpread;
        capped += c.settleCapped;
        std::printf("%-26s %7zu %11.1f %11.1f %7.1f%% %7.1f%%", c.name.c_str(), c.threads.size(), Median(c.audio),
                    Median(c.total), 100.0 * spread, 100.0 * totalSpread);
        if (x42 != nullptr)
            std::printf(" %8.2f %8.2f", Median(c.audio) / Median(x42->audio), Median(c.total) / Median(x42->total));
        else
            std::printf(" %8s %8s", "-", "-");
        std::printf(" %6.0f %7.0f\n", Median(c.settleMs), c.idleNsPerSecond * 1e-3);
    }
    for (const std::string& s : skipped)
        std::printf("skipped: %s\n", s.c_str());
    std::printf("threads of no contender: %zu, %.1f ms CPU in all rounds\n", ledger.Unowned().size(),
                static_cast<double>(unownedDuring) * 1e-6);

    // The goals, each a ratio of medians: on the audio thread, and in total.
    auto goal = [](const std::string& what, double ratio, double limit) {
        std::printf("%-80s %6.2f  (goal <= %.1f) %s\n", what.c_str(), ratio, limit, ratio <= limit ? "met" : "MISSED");
    };
    using Figure = std::vector<double> Contender::*;
    const std::pair<const char*, Figure> figures[] = {{"audio", &Contender::audio}, {"total", &Contender::total}};
    std::printf("\n");
    if (x42 != nullptr) {
        for (const auto& [label, figure] : figures) {
            const double reference = Median(x42->*figure);
            if (const Contender* ours = find("ours defaults"))
                goal(std::string("ours defaults / x42-dpl true peak, ") + label, Median(ours->*figure) / reference,
                     1.0);
        }
        for (const auto& [label, figure] : figures) {
            const double reference = Median(x42->*figure);
            double worst = 0.0;
            std::string worstName;
            for (const Contender& c : contenders)
                if (c.name.rfind("ours limiter", 0) == 0 || c.name.rfind("ours clipper", 0) == 0)
                    if (Median(c.*figure) / reference > worst) {
                        worst = Median(c.*figure) / reference;
                        worstName = c.name;
                    }
            if (!worstName.empty())
                goal("slowest limiter or clipper type (" + worstName + ") / x42-dpl TP, " + label, worst, 1.1);
        }
    }
    const Contender* lsp2 = find("LSP Limiter Full x8(2L)");
    const Contender* lsp3 = find("LSP Limiter Full x8(3L)");
    const Contender* ours8x = find("ours 8x both stages");
    if (lsp2 != nullptr && lsp3 != nullptr && ours8x != nullptr)
        for (const auto& [label, figure] : figures) {
            const double cheaper = std::min(Median(lsp2->*figure), Median(lsp3->*figure));
            goal(std::string("ours 8x both stages / LSP Limiter 8x (its cheaper mode), ") + label,
                 Median(ours8x->*figure) / cheaper, 1.0);
        }
    if (capped > 0)
        std::printf("\nnote: %d waits for a contender's threads to settle stopped at the %.1f s cap; "
                    "their later work is not counted\n",
                    capped, std::chrono::duration<double>(kSettleCap).count());
    if (noisy)
        std::printf("\nwarning: the machine is noisy (a contender's rounds spread more than %.0f%%); "
                    "rerun on a quiet machine before trusting the ratios\n",
                    100.0 * kNoisySpread);
    return 0;
}
