#pragma once

#include <ebur128.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>


// Loudness meters after ITU-R BS.1770 / EBU R 128, measured by libebur128.
// They read the output blocks and never change them.
//
// Threads: Process (AddFrames) runs on the audio thread and never waits: it
// stages each block in a backlog and feeds the backlog to libebur128 only when
// it gets the mutex with try_lock; otherwise the next block does. Measure and
// Reset take the mutex and may block, they run on the main or set-up side.
// The owner writes channelCount and sampleRate directly, hence the atomics.
class AutoGainBase {
public:
    AutoGainBase() = default;
    virtual ~AutoGainBase() = default;
    AutoGainBase(const AutoGainBase&) = delete;
    AutoGainBase& operator=(const AutoGainBase&) = delete;

    // Feeds one block of channelCount non-interleaved channels.
    void Process(double** channelData, int frames) noexcept { AddFrames(channelData, frames); }

    virtual double Measure() = 0;
    virtual void AddFrames(double** channelData, int frames) noexcept = 0;
    virtual void Init(int rate) = 0;
    virtual void Reset() = 0;

    std::atomic<int> channelCount{0};
    std::atomic<int> sampleRate{44100};

protected:
    std::mutex mutex; // held while frames are fed and while the state is replaced or read
};

class AutoGainLUFS : public AutoGainBase {
public:
    ~AutoGainLUFS() override;

    // Creates the state for channelCount channels at rate and sizes the
    // backlog for one second of it. Set-up only: the backlog may be
    // reallocated, so no block may be in progress.
    void Init(int rate) override;
    // Replaces the state by a fresh one at sampleRate; allocates no backlog.
    void Reset() override;
    // libebur128 reads the same whether fed frame by frame or in blocks, so
    // whole blocks are fed at once from the interleaved backlog, under one
    // try_lock per block in place of a lock per frame or per block.
    void AddFrames(double** channelData, int frames) noexcept override;

protected:
    explicit AutoGainLUFS(int mode);

    // Both with the mutex held.
    void CreateState(int rate);
    void ReleaseStates();

    const int mode;
    std::array<ebur128_state*, 7> states{}; // only the first is ever filled

private:
    void Append(double** channelData, int offset, int frames, int given) noexcept;
    void TryFeedBacklog() noexcept;

    // Which state the staged frames belong to: bumped on every replacement,
    // so frames staged before a reset are dropped rather than fed to the new
    // state.
    std::atomic<unsigned> epoch{0};
    std::atomic<int> stateChannels{0}; // channels of states[0]; 0 without a state

    // Audio-thread side: interleaved frames waiting to be fed, a ring of
    // backlogCapacity frames of backlogChannels values; oldest dropped when full.
    std::vector<double> backlog;
    unsigned backlogEpoch = 0;
    int backlogChannels = 0;
    int backlogCapacity = 0;
    int backlogHead = 0;
    int backlogFrames = 0;
};

// Integrated loudness in LUFS; minus infinity without a state or gated blocks.
class AutoGainLUFSIntegrated : public AutoGainLUFS {
public:
    AutoGainLUFSIntegrated();
    double Measure() override;
};

// Loudness range in LU; -100 without a state.
class AutoGainLUFSRange : public AutoGainLUFS {
public:
    AutoGainLUFSRange();
    double Measure() override;
};

// Largest true peak over all channels, linear; -100 without a state.
class AutoGainLUFSTruePeak : public AutoGainLUFS {
public:
    AutoGainLUFSTruePeak();
    double Measure() override;
};
