#pragma once

#include "platform/filters/SmoothedFilter.h"

#include <array>
#include <memory>
#include <mutex>
#include <random>

// One band of a parametric equaliser for one or two channels: fifteen band
// types of cookbook biquads and Butterworth filters up to order 8, with a
// mid/side mode, an audition mode that plays the companion filter of the
// band's region instead, a dynamic mode that moves frequency, Q and gain with
// the signal's envelope and a small per-channel random offset, and a tanh
// saturation stage. A component of the macOS module; the plug-in's own
// processing does not use it.
//
// Band types (first bank / second bank used while auditioning):
//   0 RBJ low-pass / RBJ high-pass          8 RBJ high shelf / RBJ high-pass
//   1 Butterworth low-pass / high-pass      9 Butterworth high shelf / high-pass
//   2 RBJ high-pass / RBJ low-pass         10 RBJ band-pass / RBJ band-stop
//   3 Butterworth high-pass / low-pass     11 Butterworth band-pass / band-pass
//   4 RBJ peaking / RBJ band-pass          12 RBJ band-stop / RBJ band-pass
//   5 Butterworth band shelf / band-pass   13 RBJ all-pass / RBJ all-pass
//   6 RBJ low shelf / RBJ low-pass         14 tilt: RBJ high shelf at 700 Hz with
//   7 Butterworth low shelf / low-pass        the output lowered by half its gain
//
// Out-of-range requests are clamped: channels to 1..2, types to 0..14,
// orders to 1..8, the drive to 1e-6..1e6, the rate to at least 1 Hz.
//
// Threads: process, setSampleRate and the setters belong to one thread (or
// the caller serialises them). The three update operations hold the shared
// parameter mutex one at a time and never while calling another; the build
// holds the band's own build mutex and takes no other, so neither can
// deadlock against the other or against another band.
class eqBand {
public:
    // A band is mono or stereo: its bank holds one filter per channel and type.
    static constexpr int kMaxChannels = 2;
    static constexpr int kTypeCount = 15;
    static constexpr int kTiltType = 14;
    // What getQ and getGain report for a quantity the current design lacks.
    static constexpr double kNotAvailable = -999.0;

    eqBand();
    // Not virtual: bands are not deleted through a base pointer.
    ~eqBand();
    eqBand(const eqBand&) = delete;
    eqBand& operator=(const eqBand&) = delete;

    virtual void setType(int newType);
    virtual void updateFrequency();
    virtual void updateQ();
    virtual void updateGain();

    int getType() const { return type; }
    void setSampleRate(int rate);
    void setChannels(int count);
    void setOrder(int newOrder);
    void setFrequency(int hz);
    int getFrequency() const { return frequency; }
    void setQ(double newQ);
    double getQ() const;
    void setGain(double dB);
    double getGain() const;
    void setEnabled(bool on) { enabled = on; }
    bool isEnabled() const { return enabled; }
    void setBypass(bool on) { bypass = on; }
    bool isBypassed() const { return bypass; }
    void setDynamic(bool on) { dynamic = on; }
    bool isDynamic() const { return dynamic; }
    void setSaturate(bool on) { saturate = on; }
    bool isSaturating() const { return saturate; }
    void setDrive(double newDrive);
    void setStereoMode(int mode) { stereoMode = mode; }
    int getStereoMode() const { return stereoMode; }
    void setAudition(bool on);
    bool isAuditioning() const { return audition; }

    void reset();
    double getMagnitudeResponse(double hz);
    // In place; channelData holds `channels` pointers.
    void process(double** channelData, int frames);

protected:
    using Filter = tavrel::filters::SmoothedFilter;
    using FilterPtr = std::unique_ptr<Filter>;
    using Bank = std::array<std::array<FilterPtr, kMaxChannels>, kTypeCount>;

    struct Envelope {
        double state = 0.0;
        int rate = 0;
        double attack = 0.0;
        double release = 0.0;
    };

    void buildFilters();
    void freeFilters();
    void writeOrderToFirstBank();
    // p raised by the channel's detune and envelope in dynamic mode.
    double modulated(double p, int ch) const;
    bool firstDesignHas(tavrel::filters::ParamId id) const;
    bool isButterworthType() const;
    // The gain set on channel 0's first-bank tilt filter.
    double tiltGainDb() const;
    void runEnvelopes(double** channelData, int frames);
    Filter& chooseFilter(int ch);

    int sampleRate = 44100;
    int channels = 2;
    bool frequencyChanged = true;
    bool qChanged = true;
    bool gainChanged = true;
    int frequency = 1000;
    int order = 2;
    double gain = 0.0;
    double q = 0.707;
    int stereoMode = 0; // 0 left/right, 1 mid only, 2 side only
    int type = 4;
    bool enabled = false;
    bool saturate = false;
    bool dynamic = false;
    bool bypass = false;
    bool audition = false;
    double drive = 1.0;
    std::array<double, kMaxChannels> detune{};
    std::array<double, kMaxChannels> envelopePeak{};
    std::array<Envelope, kMaxChannels> envelopes{};
    Bank filters;
    Bank auditionFilters;
    std::array<FilterPtr, kMaxChannels> tiltHighPass;
    std::array<FilterPtr, kMaxChannels> tiltLowPass;
    std::mutex buildMutex;
    // Shared by every band; lives until the module unloads.
    static inline std::mutex parameterMutex;

private:
    std::mt19937 detuneSource{std::random_device{}()};
};
