/*
 * Gives loudness tests a reference to compare against. DirectMeters drives three libebur128 states
 * with the samples one frame at a time, and its readings must equal exactly what a
 * LoudnessMeterFeed reports for the same audio. PushedBlock fills matching random audio in both
 * layouts: the planar copy is pushed into a feed, and the interleaved copy can go to
 * FeedInterleaved. Restart must be called again whenever the channel count or rate changes, since
 * Feed and Readings walk the stored count.
 */
#pragma once

#include "PluginTestSupport.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

// libebur128 fed directly, as the meters were before they moved off the
// audio thread: three states of the meters' modes and channel roles.
class DirectMeters {
public:
    DirectMeters(int channels, int rate) { Restart(channels, rate); }
    ~DirectMeters() { Release(); }
    void Restart(int count, int rate)
    {
        Release();
        // State 0 measures integrated loudness, state 1 loudness range and state 2 true peak;
        // Readings reads each from its own state.
        const int modes[] = {EBUR128_MODE_I, EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM,
                             EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM};
        // Indexed by channel count. Counts 0 and 4, and any count of seven or more, keep the
        // library's default roles; with 6 channels the fourth is marked unused.
        const std::vector<std::vector<int>> roles = {
            {},
            {EBUR128_CENTER},
            {EBUR128_LEFT, EBUR128_RIGHT},
            {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER},
            {},
            {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
            {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
             EBUR128_RIGHT_SURROUND}};
        for (int k = 0; k < 3; ++k) {
            states[k] = ebur128_init(static_cast<unsigned>(count), static_cast<unsigned long>(rate), modes[k]);
            if (count < static_cast<int>(roles.size()))
                for (std::size_t c = 0; c < roles[count].size(); ++c)
                    ebur128_set_channel(states[k], static_cast<unsigned>(c), roles[count][c]);
        }
        channels = count;
    }
    // One frame per call, as the meters once fed it.
    void Feed(const AudioBuffer& audio)
    {
        // The frame count is taken from the first channel, so every channel of audio must hold at
        // least that many samples.
        std::vector<double> frame(channels);
        for (int i = 0; i < static_cast<int>(audio.data[0].size()); ++i) {
            for (int c = 0; c < channels; ++c)
                frame[c] = audio.data[c][i];
            for (auto* st : states)
                ebur128_add_frames_double(st, frame.data(), 1);
        }
    }
    void FeedInterleaved(const std::vector<double>& frames)
    {
        for (auto* st : states)
            ebur128_add_frames_double(st, frames.data(), frames.size() / static_cast<std::size_t>(channels));
    }
    LoudnessMeterFeed::Readings Readings() const
    {
        // -100 is the starting value and the floor that the per-channel true peaks are maximised
        // against.
        double integrated = -100.0, range = -100.0, peak = -100.0;
        ebur128_loudness_global(states[0], &integrated);
        ebur128_loudness_range(states[1], &range);
        for (int c = 0; c < channels; ++c) {
            double v = -100.0;
            ebur128_true_peak(states[2], static_cast<unsigned>(c), &v);
            peak = std::max(peak, v);
        }
        return {integrated, range, peak};
    }
    void ExpectSameReadings(const LoudnessMeterFeed::Readings& r)
    {
        const LoudnessMeterFeed::Readings direct = Readings();
        // Exact equality: the feed must give libebur128 the same frames in the same order for the
        // doubles to match bit for bit.
        EXPECT_EQ(r.integrated, direct.integrated);
        EXPECT_EQ(r.range, direct.range);
        EXPECT_EQ(r.truePeak, direct.truePeak);
    }
    void ExpectSameReadings(TavrelBorvikRv3Probe& probe) { ExpectSameReadings(probe.Loudness().Measure()); }

private:
    void Release()
    {
        for (auto*& st : states)
            if (st != nullptr)
                ebur128_destroy(&st);
    }

    std::array<ebur128_state*, 3> states{};
    int channels = 0;
};

// Non-interleaved blocks pushed into a feed, and the same frames interleaved.
struct PushedBlock {
    PushedBlock(int channels, int frames) : audio(channels, frames), interleaved(channels * frames) {}
    void Fill(std::mt19937& rng, double level)
    {
        std::uniform_real_distribution<double> dist(-level, level);
        const int channels = static_cast<int>(audio.data.size());
        for (int i = 0; i < audio.Frames(); ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[static_cast<std::size_t>(i * channels + c)] = audio.data[c][i] = dist(rng);
    }
    void Push(LoudnessMeterFeed& feed)
    {
        feed.Push(audio.Pointers(), static_cast<int>(audio.data.size()), audio.Frames());
    }
    AudioBuffer audio;
    std::vector<double> interleaved;
};
