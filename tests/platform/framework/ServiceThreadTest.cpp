#include "platform/framework/ServiceThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using tavrel::framework::ServiceClient;
using tavrel::framework::ServiceThread;

namespace {

constexpr auto kGrid = 5ms;

// Waits up to a generous bound for a condition another thread makes true.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds bound = 5000ms)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A client that counts its runs and asks to run again after `again`.
struct Counting {
    explicit Counting(ServiceThread& service, ServiceThread::Clock::duration again = kGrid)
        : again(again),
          client(service, [this] {
              runs.fetch_add(1);
              return this->again;
          })
    {
    }
    std::atomic<int> runs{0};
    const ServiceThread::Clock::duration again;
    ServiceClient client;
};

} // namespace

// The thread exists only while some client is registered; several clients
// share it, and each runs at its pace.
TEST(ServiceThread, StartsWithTheFirstClientServesAllAndEndsWithTheLast)
{
    ServiceThread service("test", kGrid);
    Counting a(service), b(service);
    EXPECT_FALSE(service.IsRunning());
    a.client.Start();
    b.client.Start();
    EXPECT_TRUE(service.IsRunning());
    ASSERT_TRUE(Eventually([&] { return a.runs.load() >= 5 && b.runs.load() >= 5; }));
    a.client.Stop();
    EXPECT_TRUE(service.IsRunning());
    const int aStopped = a.runs.load();
    ASSERT_TRUE(Eventually([&] { return b.runs.load() >= 10; }));
    EXPECT_EQ(a.runs.load(), aStopped);
    b.client.Stop();
    EXPECT_FALSE(service.IsRunning());
}

// A client that wants nothing runs once and then only when poked, once
// however many pokes came, even while the thread sleeps until a distant due
// time of another client.
TEST(ServiceThread, ParkedClientRunsOnlyWhenPoked)
{
    ServiceThread service("test", 50ms);
    Counting parked(service, ServiceThread::kUntilPoked);
    Counting slow(service, std::chrono::hours(1));
    parked.client.Start();
    slow.client.Start();
    ASSERT_TRUE(Eventually([&] { return parked.runs.load() == 1 && slow.runs.load() == 1; }));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(parked.runs.load(), 1);

    for (int i = 0; i < 20; ++i)
        parked.client.Poke();
    ASSERT_TRUE(Eventually([&] { return parked.runs.load() == 2; }));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(parked.runs.load(), 2);

    // The thread sleeps until the slow client's hour is up: only a wake-up
    // by the poke serves the parked client within the bound.
    parked.client.PokeNow();
    ASSERT_TRUE(Eventually([&] { return parked.runs.load() == 3; }));
    EXPECT_EQ(slow.runs.load(), 1);
}

// Stop waits for a run in progress: once it returns, whatever the work uses
// may go.
TEST(ServiceThread, StopWaitsForTheClientsRunningWork)
{
    ServiceThread service("test", kGrid);
    std::atomic<bool> inWork{false};
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ServiceClient client(service, [&, finished] {
        inWork.store(true);
        std::this_thread::sleep_for(50ms);
        finished->store(true);
        return kGrid;
    });
    client.Start();
    ASSERT_TRUE(Eventually([&] { return inWork.load(); }));
    client.Stop();
    EXPECT_TRUE(finished->load());
}

// A work may unregister its own client and destroy what owns it; the
// service neither waits for itself nor touches the client again.
TEST(ServiceThread, WorkThatStopsAndDestroysItsOwnClient)
{
    ServiceThread service("test", kGrid);
    Counting other(service);
    std::atomic<int> runs{0};
    std::atomic<bool> gone{false};
    auto owned = std::make_unique<std::unique_ptr<ServiceClient>>();
    *owned = std::make_unique<ServiceClient>(service, [&] {
        runs.fetch_add(1);
        // The captures go with the client: keep what is needed after it.
        std::atomic<bool>* const goneFlag = &gone;
        owned->reset(); // Stop from inside the work, then the client is freed
        goneFlag->store(true);
        return kGrid;
    });
    other.client.Start();
    (*owned)->Start();
    ASSERT_TRUE(Eventually([&] { return gone.load(); }));
    const int before = other.runs.load();
    ASSERT_TRUE(Eventually([&] { return other.runs.load() >= before + 5; }));
    EXPECT_EQ(runs.load(), 1);

    // The last client leaving from its own work ends the thread all the same.
    std::atomic<bool> left{false};
    ServiceClient* self = nullptr;
    ServiceClient last(service, [&] {
        self->Stop();
        left.store(true);
        return kGrid;
    });
    self = &last;
    other.client.Stop();
    last.Start();
    ASSERT_TRUE(Eventually([&] { return left.load(); }));
    EXPECT_FALSE(service.IsRunning());
    // A new client starts a new thread after the old one is joined.
    Counting again(service);
    again.client.Start();
    ASSERT_TRUE(Eventually([&] { return again.runs.load() >= 3; }));
}

// A shutdown (the module going away) ends the thread while clients are still
// registered; none runs until a new client brings the thread back.
TEST(ServiceThread, ShutdownStopsServingUntilAClientRegistersAgain)
{
    ServiceThread service("test", kGrid);
    Counting kept(service);
    kept.client.Start();
    ASSERT_TRUE(Eventually([&] { return kept.runs.load() >= 2; }));
    service.Shutdown();
    EXPECT_FALSE(service.IsRunning());
    const int stopped = kept.runs.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(kept.runs.load(), stopped);

    Counting fresh(service);
    fresh.client.Start();
    ASSERT_TRUE(Eventually([&] { return kept.runs.load() >= stopped + 3 && fresh.runs.load() >= 3; }));
}
