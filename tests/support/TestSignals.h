#pragma once

#include <vector>

namespace tavrel::test {

// Seeded white noise in -1..1 from a linear congruential generator: the same
// samples on every run and every machine.
inline std::vector<double> Noise(int frames, unsigned seed)
{
    std::vector<double> x(static_cast<std::size_t>(frames));
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    }
    return x;
}

} // namespace tavrel::test
