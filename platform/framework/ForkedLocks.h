#pragma once

#include <memory>

namespace tavrel::framework {

// For a child handler of a fork (one thread, before the child goes on): a
// lock the fork copied in a taken state stays taken for ever, since whoever
// took it is not in the child to let it go. That is so even when the forking
// thread took it: glibc checks a recursive lock's owner by thread ID, and the
// child's thread has a new one. So a taken lock is made anew, free; should
// the forking thread later let it go, glibc's plain and recursive locks take
// that as a no-op. A free lock is left as it is. True when it was taken:
// what it guards may be half changed.
template <typename Lock>
bool RepairAfterFork(Lock& lock) noexcept
{
    if (lock.try_lock()) {
        lock.unlock();
        return false;
    }
    std::construct_at(&lock); // over the copy: a taken lock must not be destroyed
    return true;
}

} // namespace tavrel::framework
