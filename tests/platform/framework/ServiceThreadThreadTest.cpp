#include "platform/framework/ServiceThread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tavrel::framework::ServiceClient;
using tavrel::framework::ServiceThread;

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
