#pragma once

#include "platform/filters/Biquad.h"

#include <array>
#include <complex>

namespace tavrel::filters {

// The most sections a design needs: an order-8 band-pass or band shelf.
constexpr int kMaxSections = 8;

// Biquad sections in series; a design fills the first `count`.
struct Cascade {
    std::array<BiquadCoefficients, kMaxSections> sections{};
    int count = 0;

    void Add(const BiquadCoefficients& c) noexcept { sections[static_cast<std::size_t>(count++)] = c; }
    std::complex<double> Response(double normalisedFrequency) const noexcept;
};

} // namespace tavrel::filters
