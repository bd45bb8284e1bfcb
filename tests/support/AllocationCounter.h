#pragma once

#include <cstddef>

namespace tavrel::test {

// Counts heap allocations made by the current thread while a scope is alive.
// Tests wrap an audio-thread call in a scope and expect a count of zero.
class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    std::size_t Count() const;
    // The bytes those allocations asked for.
    std::size_t Bytes() const;

private:
    std::size_t startCount;
    std::size_t startBytes;
    bool wasActive;
};

} // namespace tavrel::test
