#pragma once

// The peer benchmark as a host runs plug-ins: blocks released at the clock's
// pace (512 frames at 48 kHz every 10.667 ms) and the machine idle in
// between, cost counted as the whole process's CPU per real-time second, so
// every thread counts, ours and the peers' alike.

#include <string>

namespace tavrel::bench {

struct PacedOptions {
    int rounds = 7;
    double seconds = 3.0; // of paced audio per contender and round
    int cpu = -1;         // the core the process is pinned to; -1: the last one
    std::string module;
    int instances = 64; // the session
};

// Ours and the peers, one instance each, paced the same way and taking turns
// within each round; the goals compare the median of the per-round ratios.
int RunPacedComparison(const PacedOptions& options);

// A session: `instances` of ours in one process and one paced audio thread
// running them all. Prints the threads they add, their idle cost (active, not
// processing, no editor), their processing cost split into the audio thread
// and the rest, late blocks, and the first block after set-up against a
// steady one at 8x on both stages.
int RunSession(const PacedOptions& options);

} // namespace tavrel::bench
