#!/usr/bin/env bash
# Builds and runs every test: the release build with all tests (including the
# page tests in chromium and the real-host check), then the unit tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and the thread tests under
# ThreadSanitizer, the Windows module (mingw-w64, tested under Wine), and a
# short run of every fuzz target (libFuzzer, clang).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
tools/setup.sh
jobs=$(nproc)
for preset in release asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "== windows"
# The Windows module, cross-built with mingw-w64; its tests run under Wine.
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
echo "== fuzz"
tools/fuzz.sh --seconds 20 --jobs "$jobs"
