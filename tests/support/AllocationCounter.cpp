/*
 * Replaces the global new and delete operators so every allocation through them goes through
 * CountedAlloc. While the thread's counting flag is set, CountedAlloc adds the allocation to that
 * thread's totals. AllocationScope saves the totals and the previous flag when constructed, sets
 * the flag, and puts the flag back when destroyed. Count and Bytes are differences from the saved
 * totals, so nested scopes both work. On Windows every block comes from _aligned_malloc, so Free
 * always uses _aligned_free; elsewhere malloc and aligned_alloc blocks both go to free.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {

// thread_local, so allocations on other threads never enter a scope's totals.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t allocatedBytes = 0;

void* CountedAlloc(std::size_t size, std::size_t alignment)
{
    if (counting) {
        ++allocations;
        // The requested size is counted before a zero size is raised to 1.
        allocatedBytes += size;
    }
    // A zero-byte new still needs a non-null block; a null from malloc(0) would make new throw
    // bad_alloc.
    if (size == 0)
        size = 1;
    void* p = nullptr;
#if defined(_WIN32)
    // The Windows C library has no aligned_alloc; its aligned blocks need
    // _aligned_free, so every block comes from _aligned_malloc.
    p = _aligned_malloc(size, alignment > alignof(std::max_align_t) ? alignment : alignof(std::max_align_t));
#else
    if (alignment > alignof(std::max_align_t)) {
        // aligned_alloc needs the size to be a multiple of the alignment: for example, 100 bytes
        // at 64 rounds up to 128.
        size = (size + alignment - 1) / alignment * alignment;
        p = std::aligned_alloc(alignment, size);
    } else {
        // Plain new passes alignment 0, which takes this path.
        p = std::malloc(size);
    }
#endif
    return p;
}

void Free(void* p)
{
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

} // namespace

namespace tavrel::test {

// wasActive lets an inner scope's destructor leave an outer scope counting.
AllocationScope::AllocationScope() : startCount(allocations), startBytes(allocatedBytes), wasActive(counting)
{
    counting = true;
}
AllocationScope::~AllocationScope() { counting = wasActive; }
// Totals only grow, so an outer scope's count includes its inner scopes' allocations.
std::size_t AllocationScope::Count() const { return allocations - startCount; }
std::size_t AllocationScope::Bytes() const { return allocatedBytes - startBytes; }

} // namespace tavrel::test

void* operator new(std::size_t size)
{
    if (void* p = CountedAlloc(size, 0))
        return p;
    // Throwing forms throw on null; the nothrow forms below return it.
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t al)
{
    if (void* p = CountedAlloc(size, static_cast<std::size_t>(al)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) { return operator new(size, al); }
// Every delete form goes to Free, matching how CountedAlloc allocated; size and alignment
// arguments are not needed.
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
