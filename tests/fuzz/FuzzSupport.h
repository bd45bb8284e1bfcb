#pragma once

// Shared by the fuzz targets: a private settings folder for the whole run (a
// plug-in reads and may write its preferences file) and a failure that the
// fuzzer reports as a crash with the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tavrel::fuzz {

// Called once, before the first input: the plug-in never touches the user's folder.
inline void UsePrivateConfigHome()
{
    static const bool done = [] {
        char pattern[] = "/tmp/tavrel-fuzz-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir != nullptr)
            setenv("XDG_CONFIG_HOME", dir, 1);
        return dir != nullptr;
    }();
    (void)done;
}

// An invariant broke: abort, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

} // namespace tavrel::fuzz
