#pragma once

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace tavrel::framework {

// A thread that runs code of this module and must never outlive it.
//
// On Windows the thread holds a reference to the module from before it starts
// until its very last instruction: it ends through FreeLibraryAndExitThread,
// which drops the reference and exits without returning into the module. So a
// host's FreeLibrary can never unmap code the thread still runs; should the
// host free the module while the thread runs, the module stays loaded until
// the thread ends, and is unloaded by the thread's own exit. Whatever runs at
// that unload (the module's static destructors, under the loader lock,
// possibly on this very thread) must not wait for any thread.
//
// Elsewhere it is a plain thread, and whoever unloads the module joins it
// first (the module's unloading does).
class ModuleThread {
public:
    using Body = void (*)(void* context);

    ModuleThread() = default;
    // A thread still running is let go of (Detach): on Windows it keeps the
    // module loaded until it ends.
    ~ModuleThread() { Detach(); }
    ModuleThread(ModuleThread&& other) noexcept;
    ModuleThread& operator=(ModuleThread&& other) noexcept;
    ModuleThread(const ModuleThread&) = delete;
    ModuleThread& operator=(const ModuleThread&) = delete;

    // Runs body(context) on a new thread named `name` (for debuggers and
    // profilers; at most 15 characters). False, with nothing started, when the
    // system gives no thread. Only when not Joinable().
    bool Start(const char* name, Body body, void* context);
    // Whether a thread was started and neither joined nor detached.
    bool Joinable() const;
    // Waits for the thread to end. Never from the thread itself, and on
    // Windows never under the loader lock (the thread's exit needs it).
    void Join();
    // Lets go of the thread without waiting for it.
    void Detach();
#if !defined(_WIN32)
    // In the child of a fork, where the thread does not exist: lets go of its
    // handle without passing it to the system, which may by now have given
    // that handle to a thread of the child.
    void ForgetInForkedChild() noexcept { started = false; }
#endif

private:
#if defined(_WIN32)
    void* handle = nullptr; // the thread's HANDLE
#else
    pthread_t thread{};
    bool started = false;
#endif
};

} // namespace tavrel::framework
