#include "platform/framework/ProcessServices.h"
#include "platform/framework/ServiceThread.h"
#include "support/ForkedChild.h"
#include "support/ProcessProbes.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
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
                        3000ms))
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
                    if (BackgroundService().IsRunning() || IdleService().IsRunning() ||
                        ThreadCount() != childBefore)
                        _exit(12); // a thread of the child's outlived the last client
                    std::exit(0);
                case End::ExitWithClientsLeft:
                    std::exit(0);
                case End::StopServicesThenUnderscoreExit:
                    tavrel::framework::StopProcessServices();
                    _exit(ThreadCount() == childBefore ? 0 : 13);
                }
            },
            5000ms);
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
