#pragma once

#include "platform/framework/ServiceThread.h"

#include <chrono>

namespace tavrel::framework {

// The threads every plug-in instance of this process shares: a host with a
// session of many instances gets two threads from us, not a few per instance.

// Every instance's idle hook and the format's deferred host notifications,
// on a 50 ms grid.
inline constexpr auto kIdleInterval = std::chrono::milliseconds(50);
ServiceThread& IdleService();

// Work that follows the audio off the audio thread (feeding the loudness
// meters), on a 10 ms grid, or at once when a client asks.
ServiceThread& BackgroundService();

// Ends both threads and waits for them: the module's exit calls it, and so
// does its unloading on Linux (a host may unload without calling the exit),
// so no thread of ours runs into code that is gone; on Windows the threads
// hold the module instead, and its unloading waits for nothing. Instances
// still registered are served again should a new one register.
void StopProcessServices();

} // namespace tavrel::framework
