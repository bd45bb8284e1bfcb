#pragma once

#include "platform/filters/AbsurdSample.h"
#include "platform/simd/AvxDispatch.h"
#include "platform/simd/DoubleLanes.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// A lock-free single-producer, single-consumer ring of output blocks for the
// loudness meters. The audio thread writes each block as one record: a header
// (frames, channels, rate, generation) followed by its frames interleaved.
// A record never wraps: when it does not fit before the end, the rest of the
// ring is marked unused and the record starts at the beginning, so the reader
// feeds frames straight from the ring. A block that does not fit is dropped
// whole and counted; the writer never waits.
class MeterFrameRing {
public:
    struct Header {
        int frames = 0;
        int channels = 0;
        int rate = 0;
        std::uint64_t generation = 0;
    };

    // capacity: values held, a power of two.
    explicit MeterFrameRing(std::size_t capacity) : values(capacity), mask(capacity - 1) {}

    // Producer. Writes the block unless it holds a non-finite or absurd
    // sample (which would poison a meter's state for good) or does not fit. True if written.
    bool TryWrite(const Header& h, double* const* channelData) noexcept
    {
        const std::size_t size = kHeaderValues + static_cast<std::size_t>(h.frames) * h.channels;
        const std::uint64_t write = writePos.load(std::memory_order_relaxed);
        const std::uint64_t read = readPos.load(std::memory_order_acquire);
        std::size_t start = static_cast<std::size_t>(write & mask);
        const std::size_t toEnd = values.size() - start;
        const std::size_t padding = toEnd < size ? toEnd : 0;
        if (size > values.size() || write + padding + size - read > values.size()) {
            droppedFrames.fetch_add(static_cast<std::uint64_t>(h.frames), std::memory_order_relaxed);
            return false;
        }
        if (padding != 0) {
            // A header of no frames and no channels tells the reader to wrap;
            // with less room than a header it wraps by itself.
            if (padding >= kHeaderValues)
                values[start] = Pack(0, 0);
            start = 0;
        }
        double* out = values.data() + start;
        out[0] = Pack(h.frames, h.channels);
        out[1] = std::bit_cast<double>(static_cast<std::uint64_t>(h.rate));
        out[2] = std::bit_cast<double>(h.generation);
        out += kHeaderValues;
        if (Interleave(channelData, h.frames, h.channels, out, lanes) != 0)
            return false;
        writePos.store(write + padding + size, std::memory_order_release);
        return true;
    }

    // Consumer. Calls visit(header, interleaved frames) for every record
    // written so far, oldest first; returns the number of records.
    template <class Visit>
    int ReadAll(Visit&& visit)
    {
        const std::uint64_t write = writePos.load(std::memory_order_acquire);
        std::uint64_t read = readPos.load(std::memory_order_relaxed);
        int records = 0;
        while (read != write) {
            const std::size_t start = static_cast<std::size_t>(read & mask);
            const std::size_t toEnd = values.size() - start;
            if (toEnd < kHeaderValues || std::bit_cast<std::uint64_t>(values[start]) == 0) {
                read += toEnd;
                continue;
            }
            const std::uint64_t word = std::bit_cast<std::uint64_t>(values[start]);
            Header h;
            h.frames = static_cast<int>(word & 0xffffffffu);
            h.channels = static_cast<int>(word >> 32);
            h.rate = static_cast<int>(std::bit_cast<std::uint64_t>(values[start + 1]));
            h.generation = std::bit_cast<std::uint64_t>(values[start + 2]);
            visit(h, values.data() + start + kHeaderValues);
            read += kHeaderValues + static_cast<std::uint64_t>(h.frames) * h.channels;
            ++records;
        }
        readPos.store(read, std::memory_order_release);
        return records;
    }

    std::uint64_t DroppedFrames() const { return droppedFrames.load(std::memory_order_relaxed); }
    // Values held and not yet read, headers and padding included; exact on
    // the writer's side, an estimate elsewhere.
    std::size_t UsedValues() const
    {
        return static_cast<std::size_t>(writePos.load(std::memory_order_relaxed) -
                                        readPos.load(std::memory_order_acquire));
    }
    std::size_t Capacity() const { return values.size(); }
    // Values the writer has stored so far, headers and padding included: how
    // fast the ring fills, for whoever drains it.
    std::uint64_t WrittenValues() const { return writePos.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t kHeaderValues = 3;

    // Copies the block interleaved to out. Returns 0 exactly when no sample
    // is NaN, infinite or absurd (a comparison that NaN fails is true for
    // each of those); the tests OR-ed together chain no additions from one
    // sample to the next. Stereo runs `lanes` frames at a time.
    static std::uint64_t Interleave(double* const* channelData, int frames, int channels, double* out,
                                    int lanes) noexcept
    {
        constexpr double kAbsurd = tavrel::filters::kAbsurdMagnitude;
        if (channels == 2) {
            const double* left = channelData[0];
            const double* right = channelData[1];
            std::uint64_t bad = 0;
            tavrel::simd::RunInLanes(lanes, [&]<int N>() {
                using Bits = typename tavrel::simd::LanesOf<N>::Bits;
                Bits badLanes = {};
                int i = 0;
                for (; i + N <= frames; i += N) {
                    const auto l = tavrel::simd::LoadLanes<N>(left + i);
                    const auto r = tavrel::simd::LoadLanes<N>(right + i);
                    tavrel::simd::StoreInterleaved<N>(out + 2 * static_cast<std::ptrdiff_t>(i), l, r);
                    badLanes |= ~(tavrel::simd::LanesMagnitude<N>(l) <= kAbsurd) |
                                ~(tavrel::simd::LanesMagnitude<N>(r) <= kAbsurd);
                }
                for (int k = 0; k < N; ++k)
                    bad |= static_cast<std::uint64_t>(badLanes[k]);
                for (; i < frames; ++i) {
                    out[2 * static_cast<std::ptrdiff_t>(i)] = left[i];
                    out[2 * static_cast<std::ptrdiff_t>(i) + 1] = right[i];
                    bad |= !(std::fabs(left[i]) <= kAbsurd) | !(std::fabs(right[i]) <= kAbsurd);
                }
            });
            return bad;
        }
        std::uint64_t bad = 0;
        for (int c = 0; c < channels; ++c) {
            const double* in = channelData[c];
            double* o = out + c;
            for (int i = 0; i < frames; ++i) {
                const double x = in[i];
                o[static_cast<std::ptrdiff_t>(i) * channels] = x;
                bad |= !(std::fabs(x) <= kAbsurd);
            }
        }
        return bad;
    }

    static double Pack(int frames, int channels)
    {
        return std::bit_cast<double>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(frames)) |
                                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(channels)) << 32);
    }

    std::vector<double> values;
    const std::size_t mask;
    const int lanes = tavrel::simd::WidestDoubleLanes();
    std::atomic<std::uint64_t> writePos{0};
    std::atomic<std::uint64_t> readPos{0};
    std::atomic<std::uint64_t> droppedFrames{0};
};
