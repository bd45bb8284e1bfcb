/*
 * Implements one equaliser band over two filter banks indexed by type and channel, plus a tilt
 * high-pass and low-pass pair per channel. Setters store the new value and raise the frequency, Q
 * or gain flag. process and getMagnitudeResponse run the matching update before using the filters,
 * and each update pushes the value, modulated per channel in dynamic mode, into the current type's
 * filters under the shared parameter mutex. buildFilters creates every filter at construction and
 * again on each sample-rate change. In process the envelope followers read the input first, then
 * each channel's chosen filter runs in place, with optional mid/side coding around it and tanh
 * saturation after.
 */
#include "macos/eqBand.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

using tavrel::filters::Design;
using tavrel::filters::Kind;
using tavrel::filters::ParamId;
using tavrel::filters::SmoothedFilter;

namespace {

// Per band type, the first-bank design heard normally and the second-bank design heard while
// auditioning; kTypes is indexed by the type number 0..14.
struct TypeDesigns {
    Design first;
    Design second;
};

constexpr TypeDesigns kTypes[eqBand::kTypeCount] = {
    {Design::RbjLowPass, Design::RbjHighPass},    {Design::ButterworthLowPass, Design::ButterworthHighPass},
    {Design::RbjHighPass, Design::RbjLowPass},    {Design::ButterworthHighPass, Design::ButterworthLowPass},
    {Design::RbjBandShelf, Design::RbjBandPass},  {Design::ButterworthBandShelf, Design::ButterworthBandPass},
    {Design::RbjLowShelf, Design::RbjLowPass},    {Design::ButterworthLowShelf, Design::ButterworthLowPass},
    {Design::RbjHighShelf, Design::RbjHighPass},  {Design::ButterworthHighShelf, Design::ButterworthHighPass},
    {Design::RbjBandPass, Design::RbjBandStop},   {Design::ButterworthBandPass, Design::ButterworthBandPass},
    {Design::RbjBandStop, Design::RbjBandPass},   {Design::RbjAllPass, Design::RbjAllPass},
    {Design::RbjHighShelf, Design::RbjHighShelf},
};

// Parameter changes glide over 30 ms.
constexpr double kTransitionSeconds = 0.03;
// Butterworth filters are built at the kit's largest order.
constexpr double kBuildOrder = 8.0;
constexpr int kMaxOrder = 8;
constexpr double kTiltHz = 700.0;
constexpr double kTiltQ = 0.7;
// Band-pass designs read their bandwidth from three times the band's Q.
constexpr double kBandPassQFactor = 3.0;
// Modulation: detune in per cent of the value, the envelope three times that.
constexpr double kPercent = 0.01;
constexpr double kEnvelopeDepth = 3.0;
constexpr double kMaxDetune = 5.0;
constexpr double kDbToLog = 0.1151292546497;
// Saturation works 18 dB down (0.125893 = -18 dB) and comes back up by the
// inverse, so small signals pass at unity gain and no output exceeds 7.943.
constexpr double kSaturationInput = 0.125893;
constexpr double kSaturationOutput = 7.94325339772664;
constexpr double kMinDrive = 1e-6;
constexpr double kMaxDrive = 1e6;

bool IsButterworth(Design d) { return d >= Design::ButterworthLowPass; }

// The published Q-to-bandwidth conversion, (2 / ln 2) asinh(1 / 2Q).
double OctavesFromQ(double q)
{
    // Example: q = 0.707 gives 1/(2q²) = 1.0, and the root of (2 + 2)²/4 − 1 = 3 is 1.732, so
    // log2(3.732) ≈ 1.9 octaves. A band-pass at that Q gets q2 = 2.121 and about 0.67 octaves.
    return std::log2(1.0 + 1.0 / (2.0 * q * q) + std::sqrt((2.0 + 1.0 / (q * q)) * (2.0 + 1.0 / (q * q)) / 4.0 - 1.0));
}

// Order from Q: the nearest whole number (halves away from zero), 1..8.
double OrderFromQ(double q)
{
    // The negated test sends NaN, as well as every Q below 1.5, to order 1. Examples: 1.5 rounds
    // to 2, 2.5 to 3, and 12 is held at 8.
    if (!(q >= 1.5))
        return 1.0;
    return std::min(std::round(q), static_cast<double>(kMaxOrder));
}

// Sets only the first of these parameters the design has, in the order Q, bandwidth in octaves,
// bandwidth in Hz, slope. A design with none is left as it is. The bandwidth in Hz takes the
// band's frequency, not the Q.
void ApplyQ(SmoothedFilter& f, double qPrime, int frequency)
{
    if (f.FindParamIndex(ParamId::Q) >= 0) {
        f.SetParam(ParamId::Q, qPrime);
    } else if (f.FindParamIndex(ParamId::BandwidthOctaves) >= 0) {
        const double q2 = f.GetKind() == Kind::BandPass ? kBandPassQFactor * qPrime : qPrime;
        f.SetParam(ParamId::BandwidthOctaves, OctavesFromQ(q2));
    } else if (f.FindParamIndex(ParamId::BandwidthHz) >= 0) {
        f.SetParam(ParamId::BandwidthHz, frequency);
    } else if (f.FindParamIndex(ParamId::Slope) >= 0) {
        f.SetParam(ParamId::Slope, qPrime);
    }
}

} // namespace

eqBand::eqBand() { buildFilters(); }

eqBand::~eqBand() { freeFilters(); }

void eqBand::buildFilters()
{
    std::lock_guard lock(buildMutex);
    // Example: a rate of 44100 Hz gives a glide of about 1323 samples for every filter.
    const int transition = static_cast<int>(std::floor(sampleRate * kTransitionSeconds));
    // The first set applies at once, so each filter gets all of its initial
    // parameters in one.
    auto make = [&](Design d, std::initializer_list<std::pair<ParamId, double>> values) {
        auto f = std::make_unique<SmoothedFilter>(d, transition);
        tavrel::filters::Params p = f->GetDefaultParams();
        p[f->FindParamIndex(ParamId::SampleRate)] = sampleRate;
        for (auto [id, v] : values)
            if (const int i = f->FindParamIndex(id); i >= 0)
                p[i] = v;
        f->SetParams(p);
        return f;
    };
    // Every type is built for both channels, whatever the current type or channel count, so
    // setType and setChannels switch between filters that already exist without allocating.
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        for (int t = 0; t < kTypeCount; ++t) {
            filters[t][ch] = make(kTypes[t].first, {{ParamId::Order, kBuildOrder}});
            auditionFilters[t][ch] = make(kTypes[t].second, {{ParamId::Order, kBuildOrder}});
        }
        tiltHighPass[ch] = make(Design::RbjHighPass, {{ParamId::Q, kTiltQ}, {ParamId::Frequency, kTiltHz}});
        tiltLowPass[ch] = make(Design::RbjLowPass, {{ParamId::Q, kTiltQ}, {ParamId::Frequency, kTiltHz}});
    }
    // Uniform over 0..5, both ends included.
    for (double& d : detune)
        d = static_cast<double>(detuneSource()) / static_cast<double>(std::mt19937::max()) * kMaxDetune;
    // Each rebuild, including the one on every sample-rate change, puts the order back to 2 and
    // draws fresh detune values.
    order = 2;
    writeOrderToFirstBank();
    frequencyChanged = qChanged = gainChanged = true;
}

void eqBand::writeOrderToFirstBank()
{
    // Only Butterworth first-bank filters take the order; the RBJ designs and the second bank are
    // left alone.
    for (int t = 0; t < kTypeCount; ++t)
        if (IsButterworth(kTypes[t].first))
            for (auto& f : filters[t])
                f->SetParam(ParamId::Order, order);
}

void eqBand::freeFilters()
{
    for (Bank* bank : {&filters, &auditionFilters})
        for (auto& perType : *bank)
            for (auto& f : perType)
                f.reset();
    for (auto& f : tiltHighPass)
        f.reset();
    for (auto& f : tiltLowPass)
        f.reset();
}

void eqBand::setType(int newType)
{
    // Switching type only raises the flags; the new type's filters get the current values at the
    // next update, through process or getMagnitudeResponse.
    type = std::clamp(newType, 0, kTypeCount - 1);
    frequencyChanged = qChanged = gainChanged = true;
}

void eqBand::setSampleRate(int rate)
{
    sampleRate = std::max(rate, 1);
    // The filters are rebuilt rather than retuned, since each was made with a glide length and
    // sample rate taken from the old rate. The envelope peaks restart at zero.
    freeFilters();
    buildFilters();
    setType(type);
    writeOrderToFirstBank();
    frequencyChanged = qChanged = gainChanged = true;
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        envelopes[ch].rate = sampleRate;
        envelopePeak[ch] = 0.0;
    }
}

void eqBand::setChannels(int count)
{
    const int n = std::clamp(count, 1, kMaxChannels);
    if (n == channels)
        return;
    channels = n;
    // Changes made while fewer channels ran reached only those: every channel
    // gets the current design with the next block.
    frequencyChanged = qChanged = gainChanged = true;
}

void eqBand::setOrder(int newOrder)
{
    order = std::clamp(newOrder, 1, kMaxOrder);
    writeOrderToFirstBank();
    frequencyChanged = qChanged = gainChanged = true;
}

void eqBand::setFrequency(int hz)
{
    // An equal value returns with the flag untouched. A new one is pushed at once, and that update
    // clears the flag.
    if (hz == frequency)
        return;
    frequency = hz;
    frequencyChanged = true;
    updateFrequency();
}

void eqBand::setQ(double newQ)
{
    if (newQ == q)
        return;
    q = newQ;
    qChanged = true;
    updateQ();
}

void eqBand::setGain(double dB)
{
    // Unlike frequency and Q, the gain is only flagged: it reaches the filters at the next process
    // or getMagnitudeResponse.
    if (dB == gain)
        return;
    gain = dB;
    gainChanged = true;
}

double eqBand::getQ() const
{
    // Q counts as available when the current first-bank design has any of the four parameters
    // ApplyQ can set.
    const bool hasQ = firstDesignHas(ParamId::Q) || firstDesignHas(ParamId::BandwidthOctaves) ||
                      firstDesignHas(ParamId::BandwidthHz) || firstDesignHas(ParamId::Slope);
    return hasQ ? q : kNotAvailable;
}

double eqBand::getGain() const { return firstDesignHas(ParamId::GainDb) ? gain : kNotAvailable; }

void eqBand::setDrive(double newDrive)
{
    // Also catches NaN: the saturation divides by the drive.
    drive = newDrive > kMinDrive ? std::min(newDrive, kMaxDrive) : kMinDrive;
}

void eqBand::setAudition(bool on)
{
    // The updates run at once, so the second bank, idle until now, holds the current Q, frequency
    // and gain before the next block.
    audition = on;
    frequencyChanged = qChanged = gainChanged = true;
    updateQ();
    updateFrequency();
    updateGain();
}

double eqBand::modulated(double p, int ch) const
{
    if (!dynamic)
        return p;
    // Example: p = 1000, detune 2 and envelope peak 0.5 give 1000 + 10 × 2 + 3 × 10 × 0.5 = 1035.
    return p + (p * kPercent) * detune[ch] + kEnvelopeDepth * (p * kPercent) * envelopePeak[ch];
}

bool eqBand::firstDesignHas(ParamId id) const { return tavrel::filters::FindParamIndex(kTypes[type].first, id) >= 0; }

bool eqBand::isButterworthType() const { return IsButterworth(kTypes[type].first); }

double eqBand::tiltGainDb() const { return filters[kTiltType][0]->GetParam(ParamId::GainDb); }

void eqBand::updateFrequency()
{
    {
        std::lock_guard lock(parameterMutex);
        for (int ch = 0; ch < channels; ++ch) {
            Envelope& e = envelopes[ch];
            // T = (1 / frequency) / 1000 s; no rate gives 0, no frequency 1.
            const double coefficient =
                e.rate <= 0 ? 0.0 : (frequency <= 0 ? 1.0 : std::exp(-1.0 / (e.rate * ((1.0 / frequency) / 1000.0))));
            // Example: at 44100 Hz with a frequency of 1000 Hz, T = 1e-6 s and the coefficient is
            // exp(−1/0.0441) ≈ 1.4e-10, so the follower takes on almost the whole of each new
            // sample. Attack and release share this value.
            e.attack = e.release = coefficient;

            // The offsets scale with the frequency field, for the tilt too.
            double d = type == kTiltType ? kTiltHz : frequency;
            if (dynamic)
                d += (frequency * kPercent) * detune[ch] + kEnvelopeDepth * (frequency * kPercent) * envelopePeak[ch];
            filters[type][ch]->SetParam(ParamId::Frequency, d);
            // Only the audition filters of the current type follow. For the tilt, both pass
            // filters are tuned, since chooseFilter may pick either one.
            if (audition) {
                if (type == kTiltType) {
                    tiltHighPass[ch]->SetParam(ParamId::Frequency, d);
                    tiltLowPass[ch]->SetParam(ParamId::Frequency, d);
                } else {
                    auditionFilters[type][ch]->SetParam(ParamId::Frequency, d);
                }
            }
        }
        // The lock scope ends before the updateQ below, because updateQ takes the same mutex;
        // calling it inside the scope would wait on a lock this thread already holds.
        frequencyChanged = false;
    }
    // Their bandwidth in Hz follows the frequency.
    if (type == 5 || type == 11)
        updateQ();
}

void eqBand::updateQ()
{
    std::lock_guard lock(parameterMutex);
    for (int ch = 0; ch < channels; ++ch) {
        // The tilt keeps its fixed Q, and every other type gets the channel's modulated Q. Both
        // banks are updated, so audition can start without another pass.
        const double qPrime = type == kTiltType ? kTiltQ : modulated(q, ch);
        for (Filter* f : {filters[type][ch].get(), auditionFilters[type][ch].get()}) {
            ApplyQ(*f, qPrime, frequency);
            // For Butterworth types the order then follows Q, replacing the order that setOrder
            // wrote; for example, Q 0.707 gives order 1.
            if (isButterworthType())
                f->SetParam(ParamId::Order, OrderFromQ(qPrime));
        }
    }
    qChanged = false;
}

void eqBand::updateGain()
{
    std::lock_guard lock(parameterMutex);
    for (int ch = 0; ch < channels; ++ch) {
        const double g = modulated(gain, ch);
        filters[type][ch]->SetParam(ParamId::GainDb, g);
        auditionFilters[type][ch]->SetParam(ParamId::GainDb, g);
    }
    gainChanged = false;
}

void eqBand::reset()
{
    // Only the current type's first-bank filters on active channels are cleared; the audition and
    // tilt filters keep their state.
    for (int ch = 0; ch < channels; ++ch)
        filters[type][ch]->Reset();
}

double eqBand::getMagnitudeResponse(double hz)
{
    // A bypassed or disabled band reports a flat response of 1, matching process, which then
    // leaves the signal untouched.
    if (bypass || !enabled)
        return 1.0;
    // Pending flags are applied first, so the response matches what the next block will use. The
    // hz argument is divided by the sample rate.
    if (qChanged)
        updateQ();
    if (frequencyChanged)
        updateFrequency();
    if (gainChanged)
        updateGain();
    // The filter channel 0 is heard through: in audition the tilt's is its
    // high-pass or low-pass, not the second bank's shelf, which never gets
    // the tilt's frequency. Only the tilt outside audition is scaled.
    double m = std::abs(chooseFilter(0).Response(hz / sampleRate));
    if (type == kTiltType && !audition)
        m *= std::exp(tiltGainDb() * -0.5 * kDbToLog);
    return m;
}

// Legend: state follows |x| with the attack coefficient while rising and the
// release one while falling; the peak is its largest value in the block.
void eqBand::runEnvelopes(double** channelData, int frames)
{
    // Samples are taken in time order, with the channels inside each step, so each follower sees
    // its channel's block in sequence.
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            Envelope& e = envelopes[ch];
            const double x = std::fabs(channelData[ch][i]);
            const double k = x > e.state ? e.attack : e.release;
            e.state = e.state * k + (1.0 - k) * x;
            envelopePeak[ch] = std::max(envelopePeak[ch], e.state);
        }
    }
    // A NaN or infinity read in this block moves nothing: the followers
    // start over instead of carrying it into every later block.
    for (int ch = 0; ch < channels; ++ch) {
        if (!std::isfinite(envelopes[ch].state) || !std::isfinite(envelopePeak[ch])) {
            envelopes[ch].state = 0.0;
            envelopePeak[ch] = 0.0;
        }
    }
}

eqBand::Filter& eqBand::chooseFilter(int ch)
{
    // Normally the first bank is used. In audition the second bank is used, except for the tilt,
    // whose high-pass plays when the gain is above 0 dB and whose low-pass plays otherwise.
    if (!audition)
        return *filters[type][ch];
    if (type == kTiltType)
        return tiltGainDb() > 0.0 ? *tiltHighPass[ch] : *tiltLowPass[ch];
    return *auditionFilters[type][ch];
}

void eqBand::process(double** channelData, int frames)
{
    // A null buffer array or any null channel pointer returns before anything is touched, so no
    // channel is changed.
    if (bypass || !enabled || channelData == nullptr)
        return;
    for (int ch = 0; ch < channels; ++ch)
        if (channelData[ch] == nullptr)
            return;
    // A negative frame count is treated as an empty block.
    frames = std::max(frames, 0);

    if (frequencyChanged)
        updateFrequency();
    if (qChanged)
        updateQ();
    if (gainChanged)
        updateGain();

    // The followers read the input before any filtering or mid/side coding. The block's peak
    // drives this block's updates and is then cleared, so the next block starts from zero.
    if (dynamic) {
        runEnvelopes(channelData, frames);
        if (firstDesignHas(ParamId::GainDb))
            updateGain();
        if (getQ() > kNotAvailable)
            updateQ();
        updateFrequency();
        envelopePeak.fill(0.0);
    }

    const bool tiltScale = type == kTiltType && !audition;
    const double tilt = tiltScale ? std::exp(tiltGainDb() * -0.5 * kDbToLog) : 1.0;
    auto filterChannel = [&](int ch) {
        double* x = channelData[ch];
        chooseFilter(ch).Process(x, frames);
        if (tiltScale)
            for (int i = 0; i < frames; ++i)
                x[i] *= tilt;
    };

    if (channels == 2) {
        double* left = channelData[0];
        double* right = channelData[1];
        // Example: l = 1 and r = 0.5 become mid 0.75 and side 0.25, and the decode below, m + s
        // and m − s, restores 1 and 0.5. An empty block skips both passes.
        const bool midSide = (stereoMode == 1 || stereoMode == 2) && frames > 0;
        if (midSide) {
            for (int i = 0; i < frames; ++i) {
                const double l = left[i];
                const double r = right[i];
                left[i] = (l + r) * 0.5;
                right[i] = (l - r) * 0.5;
            }
        }
        // Mode 1 filters only the mid in channel 0, and mode 2 only the side. Mode 0, or any other
        // value, filters both channels as left and right.
        if (stereoMode != 2)
            filterChannel(0);
        if (stereoMode != 1)
            filterChannel(1);
        if (midSide) {
            if (audition) {
                // Both outputs carry the auditioned mid or side.
                const double* from = stereoMode == 1 ? left : right;
                double* to = stereoMode == 1 ? right : left;
                std::copy(from, from + frames, to);
            } else {
                for (int i = 0; i < frames; ++i) {
                    const double m = left[i];
                    const double s = right[i];
                    left[i] = m + s;
                    right[i] = m - s;
                }
            }
        }
    } else {
        // A mono band filters its one channel.
        filterChannel(0);
    }

    if (saturate) {
        // setDrive keeps the drive at 1e-6 or above, so this division stays finite.
        const double inverseDrive = 1.0 / drive;
        for (int ch = 0; ch < channels; ++ch) {
            double* x = channelData[ch];
            for (int i = 0; i < frames; ++i)
                x[i] = std::tanh(x[i] * kSaturationInput * drive) * inverseDrive * kSaturationOutput;
        }
    }
}
