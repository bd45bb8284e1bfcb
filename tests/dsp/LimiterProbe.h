#pragma once

#include "dsp/LimiterAlgorithms.h"

namespace tavrel::test {

// Opens a limiter's state to the tests; RingScan selects the literal
// full-ring rescan in place of the sliding maximum.
template <class L, bool RingScan = false>
class LimiterProbe : public L {
public:
    LimiterProbe() { this->useRingScan = RingScan; }
    double RequiredGain() const { return this->requiredGain; }
    double SmoothedGain() const { return this->smoothedGain; }
    double Threshold() const { return this->threshold.load(); }
    int Channels() const { return this->channels; }
    bool HasTruePeakState() const { return this->truePeakState != nullptr; }
    const EnvelopeFollower& Follower() const { return this->follower; }
};

} // namespace tavrel::test
