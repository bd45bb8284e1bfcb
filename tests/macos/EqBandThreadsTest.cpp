#include "macos/eqBand.h"
#include "tests/dsp/Block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

using tavrel::test::Block;

// Every band shares one parameter mutex. Bands owned by different threads,
// each processing in dynamic mode (three locked updates per block) while its
// thread moves frequency, Q, type and audition and rebuilds for a new rate,
// must all finish, and each must hold the last values its thread set.
TEST(EqBandThreads, BandsOnSeveralThreadsShareTheParameterMutex)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::vector<int> lastFrequency(kThreads);
    std::vector<double> lastQ(kThreads);
    std::vector<int> lastType(kThreads);
    std::vector<double> response(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t) + 1);
            eqBand band;
            band.setDynamic(true);
            band.setEnabled(true);
            Block block(2, 64, 0.1);
            for (int r = 0; r < kRounds; ++r) {
                band.setType(static_cast<int>(rng() % 15));
                band.setFrequency(100 + static_cast<int>(rng() % 10000));
                band.setQ(0.3 + (rng() % 50) / 10.0);
                band.setAudition(rng() % 4 == 0);
                if (r % 100 == 99)
                    band.setSampleRate(r % 200 == 99 ? 48000 : 44100);
                band.process(block.Ptr(), 64);
            }
            lastFrequency[t] = band.getFrequency();
            lastQ[t] = band.getQ();
            lastType[t] = band.getType();
            band.setDynamic(false);
            band.setAudition(false);
            response[t] = band.getMagnitudeResponse(1000.0);
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        // Replay the same draws on one thread: the outcome matches.
        std::mt19937 rng(static_cast<unsigned>(t) + 1);
        int frequency = 0;
        double q = 0.0;
        int type = 0;
        for (int r = 0; r < kRounds; ++r) {
            type = static_cast<int>(rng() % 15);
            frequency = 100 + static_cast<int>(rng() % 10000);
            q = 0.3 + (rng() % 50) / 10.0;
            rng();
        }
        EXPECT_EQ(lastFrequency[t], frequency) << t;
        EXPECT_EQ(lastType[t], type) << t;
        const bool noQ = type == 1 || type == 3 || type == 7 || type == 9;
        EXPECT_EQ(lastQ[t], noQ ? -999.0 : q) << t;
        EXPECT_TRUE(std::isfinite(response[t])) << t;
    }
}
