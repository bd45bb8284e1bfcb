/*
 * Gives tests read-only views of a ProcessingChain's per-channel clipper and limiter reference
 * buffers and the factor indices of its two oversamplers.
 */
#pragma once

#include "dsp/ProcessingChain.h"

#include <vector>

// Test access to the chain's internals.
class ProcessingChainProbe {
public:
    // Holds only a reference, so the chain must outlive the probe, and each view reflects the
    // chain's buffers as they are when read.
    explicit ProcessingChainProbe(const ProcessingChain& c) : chain(c) {}

    const std::vector<std::vector<double>>& ClipperReference() const { return chain.clipperReference; }
    const std::vector<std::vector<double>>& LimiterReference() const { return chain.limiterReference; }
    int ClipperOversamplerIndex() const { return chain.clipperOversampler.GetFactorIndex(); }
    int LimiterOversamplerIndex() const { return chain.limiterOversampler.GetFactorIndex(); }

private:
    const ProcessingChain& chain;
};
