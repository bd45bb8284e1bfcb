/*
 * Measures CPU cost the way a host drives plug-ins. Paced releases blocks on the monotonic clock
 * and sleeps in between, then charges the whole process's CPU to the run, including a tail after
 * the last block. RunPacedComparison loads our module in two settings, adds a plain copy as the
 * host's own share and up to three LV2 peers, warms each up, then gives each a paced run per round
 * in rotated order and prints medians and ratio goals. RunSession loads many instances of ours and
 * waits for their set-up work to finish. It then measures idle CPU, one paced run over all
 * instances, and the first block after a restored 8x state against steady blocks. Blocks supplies
 * the looped test signal, and the /proc and getrusage helpers feed the printed report.
 */
#include "tools/bench/peers/PacedBench.h"

#include "tools/bench/peers/Lv2Host.h"
#include "tools/bench/peers/PeerBenchSupport.h"
#include "tools/bench/peers/ThreadCpu.h"
#include "tools/host/HostError.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tavrel::bench {

namespace {

using tavrel::host::Module;
using tavrel::host::PluginInstance;

// One block of 512 frames at 48 kHz, in nanoseconds.
constexpr std::int64_t kPeriodNs = static_cast<std::int64_t>(kPeerBlock * 1e9 / kPeerRate);
// After a run's last block the clock goes on this long with no block, and
// what the process does meanwhile still counts to the run: a worker draining
// what the run queued (ours wakes at least once a second) is charged to the
// run that queued it, not to the next contender.
constexpr std::int64_t kTailNs = 1'500'000'000;
// Both the comparison's 8x contender and the session's restored state apply these setting texts.
const std::vector<std::string> kEightTimes = {"Clipper oversampling=8X", "Limiter oversampling=8X"};

// Folds seconds and nanoseconds into one int64 count. Readings are only ever subtracted from
// readings of the same clock.
std::int64_t Now(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The deadline is absolute, so time spent running a block does not push later releases back.
// clock_nanosleep returns the error number itself rather than setting errno, so an interrupted
// sleep is restarted with the same deadline.
void SleepUntil(std::int64_t monotonicNs)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(monotonicNs / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(monotonicNs % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

struct PacedRun {
    double processMsPerSecond = 0; // every thread of the process, per real-time second
    double audioMsPerSecond = 0;   // the audio (this) thread's share
    int late = 0;                  // blocks that ended after the next one was due
};

// Releases `blocks` blocks at the clock's pace on this thread, block(b) each.
template <class Block>
PacedRun Paced(int blocks, Block&& block, std::int64_t tailNs = kTailNs)
{
    PacedRun r;
    // The first release is one period ahead, so block 0 is not already late. With 512 frames at 48
    // kHz the period is 512e9 / 48000 = 10,666,666 ns.
    const std::int64_t start = Now(CLOCK_MONOTONIC) + kPeriodNs;
    const std::int64_t process0 = Now(CLOCK_PROCESS_CPUTIME_ID);
    const std::int64_t audio0 = Now(CLOCK_THREAD_CPUTIME_ID);
    for (int b = 0; b < blocks; ++b) {
        // Release times come from start, not from the previous block's end, so an overrun does not
        // shift the schedule.
        const std::int64_t release = start + b * kPeriodNs;
        SleepUntil(release);
        block(b);
        // A block is late when it finishes after the next block's release time.
        if (Now(CLOCK_MONOTONIC) > release + kPeriodNs)
            ++r.late;
    }
    // Audio-thread CPU stops at the last block, but process CPU is read only after the tail, so
    // workers draining the run are charged to it.
    const std::int64_t audio1 = Now(CLOCK_THREAD_CPUTIME_ID);
    SleepUntil(start + blocks * kPeriodNs + tailNs);
    const std::int64_t process1 = Now(CLOCK_PROCESS_CPUTIME_ID);
    // Both figures are divided by the audio duration alone, not by the tail, so the tail's CPU
    // raises the per-second figure.
    const double seconds = static_cast<double>(blocks) * kPeriodNs * 1e-9;
    r.processMsPerSecond = static_cast<double>(process1 - process0) * 1e-6 / seconds;
    r.audioMsPerSecond = static_cast<double>(audio1 - audio0) * 1e-6 / seconds;
    return r;
}

// The signal, looped, as blocks.
struct Blocks {
    explicit Blocks(int count) : count(count), signal(PeerTestSignal(count * kPeerBlock)) {}
    void In(int b, const float* in[2]) const
    {
        // Block b wraps to b % count, so any b is valid and nothing is copied. Example: with count
        // 281 and b 300, block 19 is read, starting at frame 19 × 512 = 9728.
        const int at = (b % count) * kPeerBlock;
        in[0] = signal[0].data() + at;
        in[1] = signal[1].data() + at;
    }
    int count;
    std::vector<std::vector<float>> signal;
};

// Empty input gives 0 instead of dereferencing an end iterator.
double Min(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// Lower is better, and a value equal to the limit counts as met.
void Goal(const std::string& what, double value, double limit, const char* unit = "")
{
    std::printf("%-72s %8.2f%s  (goal <= %.1f%s) %s\n", what.c_str(), value, unit, limit, unit,
                value <= limit ? "met" : "MISSED");
}

std::string LoadText()
{
    // Reads the first three fields of /proc/loadavg: the 1, 5 and 15 minute load averages.
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string ThreadName(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// CPU of every thread now, by thread id.
std::map<pid_t, std::int64_t> ThreadCpuNow()
{
    std::map<pid_t, std::int64_t> cpu;
    // Threads whose sample comes back empty are left out of the map.
    for (pid_t tid : ProcessThreads())
        if (const auto s = SampleThread(tid))
            cpu[tid] = s->cpuNs;
    return cpu;
}

// The threads other than this one that ran between two looks, most first.
void PrintOtherThreads(const std::map<pid_t, std::int64_t>& before, const std::map<pid_t, std::int64_t>& after,
                       double seconds)
{
    const pid_t self = static_cast<pid_t>(gettid());
    std::vector<std::pair<double, pid_t>> ran;
    for (const auto& [tid, ns] : after) {
        const auto it = before.find(tid);
        // A thread born between the two looks counts from zero. One gone by the second look is
        // missing from after and is not printed.
        const std::int64_t was = it == before.end() ? 0 : it->second;
        if (tid != self && ns > was)
            ran.push_back({static_cast<double>(ns - was) * 1e-6 / seconds, tid});
    }
    // Reverse-sorting the (ms, tid) pairs puts the busiest thread first.
    std::sort(ran.rbegin(), ran.rend());
    for (const auto& [ms, tid] : ran)
        std::printf("    thread %-16s %8.2f ms/s\n", ThreadName(tid).c_str(), ms);
}

// RUSAGE_SELF sums voluntary and involuntary switches over every thread of the process so far;
// callers take differences.
long ContextSwitches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

} // namespace

int RunPacedComparison(const PacedOptions& options)
{
    const int cpu = PinToOneCore(options.cpu);
    // Whole blocks only, at least one. Example: 3 s gives 3 × 48000 / 512 = 281.25, so 281 blocks.
    const int blocks = std::max(1, static_cast<int>(options.seconds * kPeerRate / kPeerBlock));
    const Blocks signal(blocks);
    // One scratch output shared by every contender; nothing reads it back.
    std::vector<std::vector<float>> output(2, std::vector<float>(kPeerBlock));

    struct Contender {
        std::string name;
        ProcessFn process;
        std::vector<double> ms;      // whole process per real-time second, one per round
        std::vector<double> audioMs; // its audio thread's share
        int late = 0;
    };
    std::vector<Contender> contenders;
    // Keeps each LV2 instance alive while a process lambda holds a raw pointer to it.
    std::vector<std::unique_ptr<Lv2Plugin>> lv2;
    Vst3Contenders vst3;
    try {
        const auto ours = Module::Load(options.module);
        // Our module is required: a HostError while loading or adding it ends the comparison with
        // 1.
        contenders.push_back({"ours defaults", vst3.Add(ours, {}), {}, {}, 0});
        contenders.push_back({"ours 8x both stages", vst3.Add(ours, kEightTimes), {}, {}, 0});
        // The host's own share: waking up for each block and copying it
        // through, with no plug-in. Every contender pays it too.
        contenders.push_back({"host alone (copies)",
                              [](const float* const* in, float* const* out, int n) {
                                  for (int c = 0; c < 2; ++c)
                                      std::copy(in[c], in[c] + n, out[c]);
                              },
                              {},
                              {},
                              0});
    } catch (const tavrel::host::HostError& e) {
        std::fprintf(stderr, "cannot load our module %s: %s\n", options.module.c_str(), e.what());
        return 1;
    }
    const std::vector<std::pair<std::string, std::pair<std::string, std::vector<std::pair<std::string, float>>>>>
        peers = {
            {"x42-dpl true peak", {kX42, {{"truepeak", 1.0f}}}},
            {"LSP Limiter Full x8(2L)", {kLsp, {{"ovs", kLspFullX8TwoLobes}}}},
            {"LSP Limiter Full x8(3L)", {kLsp, {{"ovs", kLspFullX8ThreeLobes}}}},
        };
    // A peer that is missing or fails to set up is skipped with a message, and the comparison goes
    // on without it.
    for (const auto& [name, peer] : peers) {
        try {
            lv2.push_back(std::make_unique<Lv2Plugin>(peer.first, kPeerRate, kPeerBlock, peer.second));
            Lv2Plugin* p = lv2.back().get();
            contenders.push_back(
                {name, [p](const float* const* in, float* const* out, int n) { p->Process(in, out, n); }, {}, {}, 0});
        } catch (const std::exception& e) {
            std::printf("skipped: %s (%s)\n", name.c_str(), e.what());
        }
    }

    float* out[2] = {output[0].data(), output[1].data()};
    // Every contender reads the same looped input and writes the same buffer, so only its own cost
    // differs.
    auto run = [&](Contender& c, int b) {
        const float* in[2];
        signal.In(b, in);
        c.process(in, out, kPeerBlock);
    };
    // Warm-up, flat out: caches, first-block work, settled limiters.
    for (Contender& c : contenders)
        for (int b = 0; b < 100; ++b)
            run(c, b);
    // A tail-length pause after the warm-up, so threads still busy with it do not count to the
    // first paced run.
    SleepUntil(Now(CLOCK_MONOTONIC) + kTailNs);

    const std::string loadBefore = LoadText();
    const std::size_t n = contenders.size();
    for (int round = 0; round < options.rounds; ++round)
        for (std::size_t k = 0; k < n; ++k) {
            // Rotating the start index each round changes which contender runs first and which
            // runs after which. Example: with 6 contenders, round 2 runs indices 2, 3, 4, 5, 0, 1.
            Contender& c = contenders[(k + static_cast<std::size_t>(round)) % n];
            const PacedRun r = Paced(blocks, [&](int b) { run(c, b); });
            c.ms.push_back(r.processMsPerSecond);
            c.audioMs.push_back(r.audioMsPerSecond);
            c.late += r.late;
        }

    std::printf("paced: 48 kHz stereo, %d-frame blocks released every %.3f ms, 32-bit float; %d rounds of %.1f s "
                "each, contenders in turn; core %d; load average before %s, after %s\n",
                kPeerBlock, kPeriodNs * 1e-6, options.rounds, blocks * kPeriodNs * 1e-9, cpu, loadBefore.c_str(),
                LoadText().c_str());
    std::printf("whole-process CPU per real-time second (every thread; %.0f ms after each run counted to it)\n",
                kTailNs * 1e-6);
    std::printf("%-26s %10s %10s %10s %12s %6s\n", "contender", "median", "min", "max", "audio thread", "late");
    std::printf("%-26s %10s %10s %10s %12s %6s\n", "", "ms/s", "ms/s", "ms/s", "median ms/s", "blocks");
    for (const Contender& c : contenders)
        std::printf("%-26s %10.2f %10.2f %10.2f %12.2f %6d\n", c.name.c_str(), Median(c.ms), Min(c.ms), Max(c.ms),
                    Median(c.audioMs), c.late);

    // FindContender gives null for a peer that was skipped, and each comparison below runs only
    // when both sides exist.
    auto find = [&](const std::string& name) { return FindContender(contenders, name); };
    const Contender* ours = find("ours defaults");
    const Contender* ours8 = find("ours 8x both stages");
    const Contender* x42 = find("x42-dpl true peak");
    const Contender* lsp2 = find("LSP Limiter Full x8(2L)");
    const Contender* lsp3 = find("LSP Limiter Full x8(3L)");
    const Contender* host = find("host alone (copies)");
    // The median of the per-round ratios, whole process; beside it the same
    // with the host's own share taken from both sides.
    auto compare = [&](const std::string& what, const Contender& a, auto&& b) {
        std::vector<double> ratio, above;
        for (int r = 0; r < options.rounds; ++r) {
            // b maps a round to the other side's figure for that round, so the ratios are paired
            // round by round before the median is taken.
            const double other = b(r);
            ratio.push_back(a.ms[r] / other);
            if (host)
                above.push_back((a.ms[r] - host->ms[r]) / (other - host->ms[r]));
        }
        std::printf("  (%.2f to %.2f; above the host's own share %.2f, %.2f to %.2f)\n", Min(ratio), Max(ratio),
                    Median(above), Min(above), Max(above));
        // Only the whole-process median ratio is judged; the figures above the host's share are
        // printed for reference.
        Goal(what, Median(ratio), 0.7);
    };
    std::printf("\nmedian of the per-round ratios (range over rounds):\n");
    if (ours && x42)
        compare("paced: ours defaults / x42-dpl true peak, whole process", *ours, [&](int r) { return x42->ms[r]; });
    if (ours8 && (lsp2 || lsp3))
        compare("paced: ours 8x both stages / LSP Limiter 8x (its cheaper mode), whole process", *ours8, [&](int r) {
            // Per round, the cheaper of the LSP modes present. An absent mode yields 1e300, which
            // min never picks over a real figure.
            return std::min(lsp2 ? lsp2->ms[r] : 1e300, lsp3 ? lsp3->ms[r] : 1e300);
        });
    return 0;
}

int RunSession(const PacedOptions& options)
{
    // A negative core leaves the process unpinned and drops the pin note from the report.
    const int cpu = options.cpu >= 0 ? PinToOneCore(options.cpu) : -1;
    std::shared_ptr<Module> module;
    try {
        module = Module::Load(options.module);
    } catch (const tavrel::host::HostError& e) {
        std::fprintf(stderr, "cannot load our module %s: %s\n", options.module.c_str(), e.what());
        return 1;
    }
    const std::string loadBefore = LoadText();
    const int blocks = std::max(1, static_cast<int>(options.seconds * kPeerRate / kPeerBlock));
    const Blocks signal(blocks);
    std::vector<std::vector<float>> output(2, std::vector<float>(kPeerBlock));
    float* out[2] = {output[0].data(), output[1].data()};
    tavrel::host::ProcessConfig config;
    config.sampleRate = kPeerRate;
    config.maxBlock = kPeerBlock;
    config.channels = 2;

    // The session: instances set up, active and processing, as a host leaves
    // them when the transport stops.
    const std::size_t threadsBefore = ProcessThreads().size();
    std::vector<std::unique_ptr<PluginInstance>> session;
    for (int i = 0; i < options.instances; ++i) {
        session.push_back(PluginInstance::Create(module));
        session.back()->Setup(config);
        session.back()->Activate();
    }
    const std::size_t threadsAdded = ProcessThreads().size() - threadsBefore;
    // One block each, so every instance has processed once; then quiet.
    for (auto& p : session) {
        const float* in[2];
        signal.In(0, in);
        // The cast removes const only to fit Process's parameter type.
        p->Process(const_cast<float* const*>(in), out, kPeerBlock);
    }
    // Until the set-up's one-off work is done (the meters' states are made
    // with their first block, a few MB each): a quarter second with almost
    // no CPU, at most 20 s.
    for (int look = 0; look < 80; ++look) {
        const std::int64_t cpu0 = Now(CLOCK_PROCESS_CPUTIME_ID);
        SleepUntil(Now(CLOCK_MONOTONIC) + 250'000'000);
        // The quiet threshold is 1 ms of process CPU per 250 ms look, which is under 4 ms per
        // second.
        if (Now(CLOCK_PROCESS_CPUTIME_ID) - cpu0 < 1'000'000)
            break;
    }

    // Idle: active, not processing, no editor.
    constexpr double kIdleSeconds = 3.0;
    // Switches and per-thread CPU are read on both sides of the same sleep, so they cover the same
    // 3 s.
    const long switches0 = ContextSwitches();
    const auto idleThreads0 = ThreadCpuNow();
    const std::int64_t idle0 = Now(CLOCK_PROCESS_CPUTIME_ID);
    SleepUntil(Now(CLOCK_MONOTONIC) + static_cast<std::int64_t>(kIdleSeconds * 1e9));
    // Divided by 3 s, which makes idleMs the milliseconds per second spent by all instances
    // together.
    const double idleMs = static_cast<double>(Now(CLOCK_PROCESS_CPUTIME_ID) - idle0) * 1e-6 / kIdleSeconds;
    const auto idleThreads1 = ThreadCpuNow();
    const double idleSwitches = static_cast<double>(ContextSwitches() - switches0) / kIdleSeconds;

    // Processing: one paced audio thread runs every instance each block.
    const long switches1 = ContextSwitches();
    const auto threads0 = ThreadCpuNow();
    // All instances write the same output buffer in turn; only their CPU is measured.
    const PacedRun run = Paced(blocks, [&](int b) {
        const float* in[2];
        signal.In(b, in);
        for (auto& p : session)
            p->Process(const_cast<float* const*>(in), out, kPeerBlock);
    });
    const auto threads1 = ThreadCpuNow();
    const double runSeconds = blocks * kPeriodNs * 1e-9;
    const double runSwitches = static_cast<double>(ContextSwitches() - switches1) / runSeconds;
    // rest is every other thread's CPU during the run and its tail. Example: 12 ms/s for the
    // process and 8 ms/s for the audio thread give a rest of 4 and a ratio of 0.5.
    const double rest = run.processMsPerSecond - run.audioMsPerSecond;

    // The first block after set-up at 8x on both stages, as a host restoring
    // a project sets it up: state first, then processing set up, then audio.
    std::vector<std::uint8_t> state;
    {
        auto model = PluginInstance::Create(module);
        model->Setup(config);
        for (const std::string& s : kEightTimes)
            model->SetParameterByText(s);
        model->Activate();
        model->Flush();
        model->Deactivate();
        // The model is set to 8x, activated, flushed and deactivated before its state is saved,
        // and it is destroyed when the block ends.
        state = model->SaveComponentState();
    }
    std::vector<double> first, steady;
    // Seven fresh instances give seven first-block samples; each one is deactivated and destroyed
    // before the next is made.
    for (int k = 0; k < 7; ++k) {
        auto fresh = PluginInstance::Create(module);
        fresh->LoadComponentState(state);
        fresh->Setup(config);
        fresh->Activate();
        const float* in[2];
        signal.In(0, in);
        // Thread CPU time is used rather than wall time, so sleeping or preemption does not count.
        std::int64_t t0 = Now(CLOCK_THREAD_CPUTIME_ID);
        fresh->Process(const_cast<float* const*>(in), out, kPeerBlock);
        first.push_back(static_cast<double>(Now(CLOCK_THREAD_CPUTIME_ID) - t0) * 1e-6);
        for (int b = 1; b < 200; ++b) {
            signal.In(b, in);
            t0 = Now(CLOCK_THREAD_CPUTIME_ID);
            fresh->Process(const_cast<float* const*>(in), out, kPeerBlock);
            // Blocks 1 to 99 let the instance settle; only blocks 100 to 199 count as steady, 100
            // per instance and 700 in all.
            if (b >= 100)
                steady.push_back(static_cast<double>(Now(CLOCK_THREAD_CPUTIME_ID) - t0) * 1e-6);
        }
        fresh->Deactivate();
    }

    std::printf("session: %d instances of ours (defaults), 48 kHz stereo, %d-frame blocks every %.3f ms on one "
                "audio thread%s; load average before %s, after %s\n",
                options.instances, kPeerBlock, kPeriodNs * 1e-6,
                cpu >= 0 ? (" (process pinned to core " + std::to_string(cpu) + ")").c_str() : "", loadBefore.c_str(),
                LoadText().c_str());
    std::printf("threads added by the instances: %zu\n", threadsAdded);
    std::printf("idle (active, not processing, no editor): %.3f ms/s for all, %.1f context switches/s\n", idleMs,
                idleSwitches);
    PrintOtherThreads(idleThreads0, idleThreads1, kIdleSeconds);
    std::printf("processing (%.1f s paced): whole process %.2f ms/s, audio thread %.2f ms/s, the rest %.2f ms/s "
                "(%.2fx the audio thread); %.0f context switches/s; %d of %d blocks late\n",
                runSeconds, run.processMsPerSecond, run.audioMsPerSecond, rest, rest / run.audioMsPerSecond,
                runSwitches, run.late, blocks);
    PrintOtherThreads(threads0, threads1, runSeconds);
    std::printf("8x both stages, one instance, audio thread CPU: first block after set-up %.3f ms (median of %zu), "
                "steady block %.3f ms\n",
                Median(first), first.size(), Median(steady));
    std::printf("\n");
    // threadsAdded is a count, compared as a double against the limit of 8.
    Goal("session: threads added by " + std::to_string(options.instances) + " instances",
         static_cast<double>(threadsAdded), 8.0);
    Goal("session: idle CPU of all instances, ms/s", idleMs, 5.0);
    Goal("session: threads besides the audio thread / the audio thread, processing", rest / run.audioMsPerSecond, 1.0);
    Goal("session: first block after set-up / steady block, 8x both stages", Median(first) / Median(steady), 2.0);
    // Instances are deactivated only here, so they stay active through the idle span and the paced
    // run.
    for (auto& p : session)
        p->Deactivate();
    return 0;
}

} // namespace tavrel::bench
