#pragma once

// What editor tests look at in their own process: the child processes it has
// (an editor that was not reaped shows here), its descriptors, its heap, and
// a wait for a condition.

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace tavrel::test {

// Polls `done` (running `step` between polls) until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& step = {});

// Child processes of this process that still exist, zombies included.
std::vector<int> ChildPids();
int ChildProcesses();
// Descriptors this process holds open.
int OpenDescriptors();
// Heap bytes in use by this process (every malloc arena and mapped block).
std::size_t HeapBytesInUse();

} // namespace tavrel::test
