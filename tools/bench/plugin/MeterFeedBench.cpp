// The loudness meters' cost per stereo frame at 48 kHz in 512-frame blocks,
// all on one thread so that the figure is the total: fed directly from each
// block (each meter interleaving the block itself, as when the audio thread
// fed them) against one copy into the ring and the feeder draining it. The
// baseline is three libebur128 states of the meters' modes, true peak
// included, fed the same interleaved blocks. Beside them the true-peak
// detector alone, stereo, at a rate of each of its procedures (4x, 2x and no
// interpolation), as the meter and the limiter run it, and the bound the
// meter takes in its place below its peak.
// RingAndFeeder's signal repeats one block, so each block reaches the peak
// again and the true-peak meter reads every frame; RingAndFeederBelowPeak
// stays below it.

#include "dsp/LoudnessMeters.h"
#include "dsp/TruePeakDetector.h"
#include "plugin/LoudnessMeterFeed.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;

struct Signal {
    Signal() : left(kBlock), right(kBlock)
    {
        for (int i = 0; i < kBlock; ++i) {
            left[i] = 0.5 * std::sin(0.031 * i);
            right[i] = 0.4 * std::sin(0.047 * i);
        }
    }
    double** Channels() { return channels; }
    std::vector<double> Interleaved() const
    {
        std::vector<double> frames(2 * kBlock);
        for (int i = 0; i < kBlock; ++i) {
            frames[2 * i] = left[i];
            frames[2 * i + 1] = right[i];
        }
        return frames;
    }
    std::vector<double> left, right;
    double* channels[2] = {left.data(), right.data()};
};

void SetFramesCounter(benchmark::State& state)
{
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Libebur128States(benchmark::State& state)
{
    const int modes[] = {EBUR128_MODE_I, EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM,
                         EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM};
    ebur128_state* states[3];
    for (int k = 0; k < 3; ++k)
        states[k] = ebur128_init(2, kRate, modes[k]);
    const std::vector<double> interleaved = Signal().Interleaved();
    for (auto _ : state)
        for (auto* st : states)
            ebur128_add_frames_double(st, interleaved.data(), kBlock);
    SetFramesCounter(state);
    for (auto*& st : states)
        ebur128_destroy(&st);
}

void DirectFeeding(benchmark::State& state)
{
    AutoGainLUFSIntegrated integrated;
    AutoGainLUFSRange range;
    AutoGainLUFSTruePeak truePeak;
    AutoGainBase* meters[] = {&integrated, &range, &truePeak};
    for (auto* m : meters) {
        m->channelCount = 2;
        m->Init(kRate);
    }
    Signal signal;
    for (auto _ : state)
        for (auto* m : meters)
            m->Process(signal.Channels(), kBlock);
    SetFramesCounter(state);
}

void RingAndFeeder(benchmark::State& state)
{
    LoudnessMeterFeed feed(2, false);
    feed.Restart(kRate);
    Signal signal;
    for (auto _ : state) {
        feed.Push(signal.Channels(), 2, kBlock);
        feed.Drain(); // the worker's 10 ms is about one block here
    }
    feed.Drain();
    SetFramesCounter(state);
    state.counters["dropped"] = static_cast<double>(feed.DroppedFrames());
}

// The same, but the signal stays below a peak set at the start, as most of a
// limited master does below its loudest overshoot: the true-peak meter reads
// only the bound for each piece, and no frame exactly.
void RingAndFeederBelowPeak(benchmark::State& state)
{
    LoudnessMeterFeed feed(2, false);
    feed.Restart(kRate);
    Signal signal;
    Signal loud;
    for (double* channel : loud.channels)
        for (int i = 0; i < kBlock; ++i)
            channel[i] *= 1.5;
    feed.Push(loud.Channels(), 2, kBlock);
    feed.Drain();
    for (auto _ : state) {
        feed.Push(signal.Channels(), 2, kBlock);
        feed.Drain();
    }
    feed.Drain();
    SetFramesCounter(state);
}

void TruePeakDetectorStereo(benchmark::State& state)
{
    TruePeakDetector detector;
    detector.Prepare(static_cast<int>(state.range(0)), 2);
    const std::vector<double> interleaved = Signal().Interleaved();
    std::vector<double> peaks(kBlock);
    for (auto _ : state) {
        detector.Frames(interleaved.data(), kBlock, peaks.data());
        benchmark::DoNotOptimize(peaks.data());
    }
    SetFramesCounter(state);
}

// What the true-peak meter pays for a piece below its peak: the bound, then
// the frames taken into the history unread.
void TruePeakBoundStereo(benchmark::State& state)
{
    TruePeakDetector detector;
    detector.Prepare(static_cast<int>(state.range(0)), 2);
    const std::vector<double> interleaved = Signal().Interleaved();
    constexpr int kPiece = TruePeakDetector::kBoundFrames;
    for (auto _ : state)
        for (int start = 0; start < kBlock; start += kPiece) {
            benchmark::DoNotOptimize(detector.ReadingsBound(interleaved.data() + 2 * start, kPiece));
            detector.Skip(interleaved.data() + 2 * start, kPiece);
        }
    SetFramesCounter(state);
}

} // namespace

BENCHMARK(TruePeakDetectorStereo)->Arg(48000)->Arg(96000)->Arg(384000);
BENCHMARK(TruePeakBoundStereo)->Arg(48000)->Arg(96000);
BENCHMARK(Libebur128States);
BENCHMARK(DirectFeeding);
BENCHMARK(RingAndFeeder);
BENCHMARK(RingAndFeederBelowPeak);
