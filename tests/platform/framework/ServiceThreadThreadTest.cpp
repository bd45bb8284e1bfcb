#include "platform/framework/PluginBase.h"
#include "platform/framework/ProcessServices.h"
#include "platform/framework/ServiceThread.h"
#include "platform/framework/WebView.h"
#include "support/ForkedChild.h"
#include "support/ProcessProbes.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tavrel::framework::ServiceClient;
using tavrel::framework::ServiceThread;
using tavrel::test::kChildMayStartThreads;
using tavrel::test::WaitUntil;

namespace {

// A client as an instance holds one: every run is counted, a run after Stop
// returned is a fault, and the owner is gone right after Stop.
struct Instance {
    explicit Instance(ServiceThread& service, bool parked)
        : client(service, [this, parked] {
              if (stopped.load())
                  runAfterStop.store(true);
              runs.fetch_add(1);
              return parked ? ServiceThread::kUntilPoked : ServiceThread::Clock::duration(2ms);
          })
    {
    }
    ~Instance()
    {
        client.Stop();
        stopped.store(true);
    }
    std::atomic<int> runs{0};
    std::atomic<bool> stopped{false};
    static inline std::atomic<bool> runAfterStop{false};
    ServiceClient client;
};

} // namespace

// Instances created and destroyed from several threads while audio threads
// poke theirs: every instance that stays long enough keeps getting its runs
// (parked ones through their pokes), none runs once its Stop returned, and the
// thread ends with the last.
TEST(ServiceThreadThreads, InstancesComeAndGoWhileOthersArePoked)
{
    ServiceThread service("test", 2ms);
    constexpr int kPoked = 4;
    std::array<std::unique_ptr<Instance>, kPoked> steady;
    for (int i = 0; i < kPoked; ++i) {
        steady[i] = std::make_unique<Instance>(service, i % 2 == 0);
        steady[i]->client.Start();
    }

    std::atomic<bool> done{false};
    std::vector<std::thread> audio;
    for (int i = 0; i < kPoked; ++i)
        audio.emplace_back([&, i] {
            while (!done.load()) {
                steady[i]->client.Poke();
                std::this_thread::sleep_for(500us);
            }
        });

    std::atomic<int> shortLived{0};
    std::atomic<bool> shortLivedServed{true};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 3; ++t)
        hosts.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            std::uniform_int_distribution<int> pause(0, 4000);
            for (int n = 0; n < 40; ++n) {
                auto instance = std::make_unique<Instance>(service, n % 3 == 0);
                instance->client.Start();
                if (n % 3 == 0)
                    instance->client.Poke();
                std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
                if (n % 4 == 0) {
                    // Long enough for many ticks, on a loaded machine too:
                    // it must have been served.
                    std::this_thread::sleep_for(200ms);
                    if (instance->runs.load() == 0)
                        shortLivedServed.store(false);
                }
                instance.reset();
                shortLived.fetch_add(1);
            }
        });
    for (auto& h : hosts)
        h.join();

    // The long-lived instances kept being served all along.
    std::array<int, kPoked> before{};
    for (int i = 0; i < kPoked; ++i)
        before[i] = steady[i]->runs.load();
    std::this_thread::sleep_for(300ms);
    done.store(true);
    for (auto& a : audio)
        a.join();
    for (int i = 0; i < kPoked; ++i)
        EXPECT_GT(steady[i]->runs.load(), before[i] + 3) << "instance " << i;

    EXPECT_EQ(shortLived.load(), 120);
    EXPECT_TRUE(shortLivedServed.load());
    for (auto& s : steady)
        s.reset();
    EXPECT_FALSE(Instance::runAfterStop.load());
    EXPECT_FALSE(service.IsRunning());
}

namespace {

using tavrel::test::ThreadCount;
using tavrel::test::ThreadCountSettled;

// A client of a process service whose work is counted and takes `length`.
struct Counted {
    Counted(ServiceThread& service, ServiceThread::Clock::duration pace, std::chrono::microseconds length = 0us)
        : client(service, [this, pace, length] {
              inWork.store(true);
              std::this_thread::sleep_for(length);
              runs.fetch_add(1);
              inWork.store(false);
              return pace;
          })
    {
    }
    std::atomic<int> runs{0};
    std::atomic<bool> inWork{false};
    ServiceClient client;
};

} // namespace

// A host that forks while instances live, one of them in its work and another
// poked from an audio thread. The child has none of the parent's threads: its
// inherited clients are served again by threads of its own once it registers a
// client, and every way out (the last client gone, then exit; exit with
// clients left; the module's exit, then _exit) ends promptly without joining
// a thread it does not own, with a thread of its own running beside. The
// parent goes on serving its clients with its thread count unchanged.
TEST(ServiceThreadThreads, AForkedChildServesItsInheritedClientsAndEndsWithoutTheParentsThreads)
{
    using tavrel::framework::BackgroundService;
    using tavrel::framework::IdleService;
    enum class End { LastClientThenExit, ExitWithClientsLeft, StopServicesThenUnderscoreExit };
    for (End end : {End::LastClientThenExit, End::ExitWithClientsLeft, End::StopServicesThenUnderscoreExit}) {
        SCOPED_TRACE(static_cast<int>(end));
        const int before = ThreadCountSettled();
        Counted busy(BackgroundService(), 0ms, 3ms);
        Counted poked(BackgroundService(), ServiceThread::kUntilPoked);
        Counted idle(IdleService(), tavrel::framework::kIdleInterval);
        busy.client.Start();
        poked.client.Start();
        idle.client.Start();
        std::atomic<bool> audioOn{true};
        std::thread audio([&] {
            while (audioOn.load()) {
                poked.client.Poke();
                std::this_thread::sleep_for(200us);
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return busy.inWork.load() && idle.runs.load() > 0; }, 2000ms));
        const int parentThreads = ThreadCount();

        const auto outcome = tavrel::test::RunForked(
            [&] {
                if (!kChildMayStartThreads) {
                    // Only what starts no thread: the inherited clients stop
                    // without waiting for any, the services end.
                    if (end == End::LastClientThenExit) {
                        busy.client.Stop();
                        poked.client.Stop();
                        idle.client.Stop();
                    }
                    if (end == End::StopServicesThenUnderscoreExit) {
                        tavrel::framework::StopProcessServices();
                        _exit(0);
                    }
                    std::exit(0);
                }
                // Only this thread came along; the child's own audio thread
                // pokes as the parent's did.
                const int childBefore = ThreadCountSettled();
                std::atomic<bool> childAudioOn{true};
                std::thread childAudio([&] {
                    while (childAudioOn.load()) {
                        poked.client.Poke();
                        std::this_thread::sleep_for(200us);
                    }
                });
                const int busyRuns = busy.runs.load(), pokedRuns = poked.runs.load(), idleRuns = idle.runs.load();
                Counted fresh(BackgroundService(), 10ms);
                fresh.client.Start();
                Counted freshIdle(IdleService(), tavrel::framework::kIdleInterval);
                freshIdle.client.Start();
                if (!WaitUntil(
                        [&] {
                            return busy.runs.load() > busyRuns + 2 && poked.runs.load() > pokedRuns + 2 &&
                                   idle.runs.load() > idleRuns + 1 && fresh.runs.load() > 0 &&
                                   freshIdle.runs.load() > 0;
                        },
                        tavrel::test::kServedWithin))
                    _exit(10); // the inherited or the new clients were not served
                if (ThreadCount() > childBefore + 3)
                    _exit(11); // more than the child's two services beside its audio thread
                childAudioOn.store(false);
                childAudio.join();
                switch (end) {
                case End::LastClientThenExit:
                    fresh.client.Stop();
                    freshIdle.client.Stop();
                    busy.client.Stop();
                    poked.client.Stop();
                    idle.client.Stop();
                    if (BackgroundService().IsRunning() || IdleService().IsRunning() || ThreadCount() != childBefore)
                        _exit(12); // a thread of the child's outlived the last client
                    std::exit(0);
                case End::ExitWithClientsLeft: std::exit(0);
                case End::StopServicesThenUnderscoreExit:
                    tavrel::framework::StopProcessServices();
                    _exit(ThreadCount() == childBefore ? 0 : 13);
                }
            },
            tavrel::test::kServedChildLimit);
        EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;

        const int busyRuns = busy.runs.load(), idleRuns = idle.runs.load();
        EXPECT_TRUE(WaitUntil([&] { return busy.runs.load() > busyRuns + 2 && idle.runs.load() > idleRuns; }, 2000ms))
            << "the parent's clients are no longer served";
        EXPECT_EQ(ThreadCount(), parentThreads);
        audioOn.store(false);
        audio.join();
        busy.client.Stop();
        poked.client.Stop();
        idle.client.Stop();
        EXPECT_EQ(ThreadCount(), before);
    }
}

namespace {

// A web view whose page load runs a step of the test: a real web view may
// spawn a process there (WebKit's first D-Bus connection forks), while the
// plug-in holds its web-view lock around the load.
struct SteppingView : tavrel::framework::IWebView {
    std::function<void()> onLoad;
    void LoadHTML(const char*) override { onLoad(); }
    void EvaluateJavaScript(const char*) override {}
    void SetWebViewBounds(float, float, float, float, float) override {}
};

// An instance whose idle work, as the plug-in's does, looks at its web view.
struct ViewingPlugin : tavrel::framework::PluginBase {
    ViewingPlugin() : PluginBase(tavrel::framework::InstanceInfo{}, tavrel::framework::Config{}) {}
    ~ViewingPlugin() override { StopIdleTimer(); }
    void HandleIdle() override
    {
        entered.store(true);
        GetWebView();
        runs.fetch_add(1);
    }
    std::atomic<bool> entered{false};
    std::atomic<int> runs{0};
};

} // namespace

// A thread that forks while it holds what the running idle work waits for
// (the web-view lock, around a page load that spawns a process): the fork
// returns at once, whatever the work is doing. The child finds the lock free
// and serves the instance whose work the fork caught beside a new one of its
// own, and exits; the parent's idle work goes on once the load ends.
TEST(ServiceThreadThreads, AForkWhileHoldingWhatTheRunningWorkWaitsForReturnsAtOnce)
{
    ViewingPlugin plugin;
    SteppingView view;
    plugin.AttachWebView(&view);
    plugin.StartIdleTimer();
    ASSERT_TRUE(WaitUntil([&] { return plugin.runs.load() > 0; }, 2000ms));

    tavrel::test::ChildOutcome outcome;
    bool workWaited = false;
    view.onLoad = [&] {
        plugin.entered.store(false);
        workWaited = WaitUntil([&] { return plugin.entered.load(); }, 2000ms);
        std::this_thread::sleep_for(20ms); // well inside its wait for the lock
        tavrel::test::Watchdog watchdog("a fork while the idle work waited for the web-view lock",
                                        tavrel::test::kServedChildLimit + 5000ms);
        outcome = tavrel::test::RunForked(
            [&] {
                if (!kChildMayStartThreads)
                    std::exit(0);
                const int inherited = plugin.runs.load();
                ViewingPlugin own;
                own.AttachWebView(&view);
                own.StartIdleTimer();
                if (!WaitUntil([&] { return own.runs.load() > 1 && plugin.runs.load() > inherited + 1; },
                               tavrel::test::kServedWithin))
                    _exit(own.runs.load() > 1 ? 10 : plugin.runs.load() > inherited + 1 ? 11 : 12);
                own.StopIdleTimer();
                std::exit(0);
            },
            tavrel::test::kServedChildLimit);
    };
    plugin.LoadHTML("<p>");
    EXPECT_TRUE(workWaited);
    // 10: the inherited instance was not served, 11: the child's own was not,
    // 12: neither was.
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
    const int runs = plugin.runs.load();
    EXPECT_TRUE(WaitUntil([&] { return plugin.runs.load() > runs + 1; }, 2000ms))
        << "the parent's idle work did not go on";
    plugin.StopIdleTimer();
}
