#pragma once

#include "platform/simd/AvxDispatch.h"

namespace tavrel::simd {

// dst[i] = src[i] as To, for count samples: the host's samples into the
// chain's doubles and back. Several at a time in AVX lanes where the
// processor has them; a conversion rounds each sample alone, so the width
// changes no bit. src and dst must not overlap.
template <class From, class To>
[[TAVREL_PER_BLOCK]] void ConvertSamples(const From* src, To* dst, int count) noexcept
{
    RunWidest(ProcessorHasAvx(), [src, dst, count] {
        for (int i = 0; i < count; ++i)
            dst[i] = static_cast<To>(src[i]);
    });
}

} // namespace tavrel::simd
