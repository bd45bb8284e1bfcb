/*
 * Holds test audio as one vector of samples per channel, with a matching array of channel
 * pointers, so processors taking double** write into the samples the test then checks.
 */
#pragma once

#include <vector>

namespace tavrel::test {

// Non-interleaved channels with the pointer array the processors take.
struct Block {
    Block(int channels, int frames, double value = 0.0)
        : data(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(frames), value))
    {
        // Pointers are taken once, after every channel exists; a channel vector that later
        // reallocates leaves its pointer stale.
        for (auto& ch : data)
            pointers.push_back(ch.data());
    }
    double** Ptr() { return pointers.data(); }
    // Channel 0's length stands for all channels; no channels gives 0.
    int Frames() const { return data.empty() ? 0 : static_cast<int>(data[0].size()); }

    std::vector<std::vector<double>> data;
    std::vector<double*> pointers;
};

} // namespace tavrel::test
