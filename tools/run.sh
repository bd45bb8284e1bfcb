#!/usr/bin/env bash
# Builds the plug-in and runs its main job.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [[ -x build/release/tools/bench/tavrel_bench_dsp ]]; then
  build/release/tools/bench/tavrel_bench_dsp --benchmark_min_time=0.1
fi
