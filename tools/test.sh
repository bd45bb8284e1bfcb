#!/usr/bin/env bash
# Builds and runs every test, in two stages so that a broken build or a
# failing unit test stops CI within minutes:
#   1. fast: the release build and its tests without the slow labels
#      (browser, display, host); the layering check is among them.
#   2. the rest: the release tests with those labels (the page tests in
#      chromium, the editor windows under Xvfb, the real-host checks), then the
#      unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, the
#      thread tests under ThreadSanitizer, the Windows module (mingw-w64,
#      tested under Wine), and a short run of every fuzz target (libFuzzer,
#      clang). Nothing the fast stage ran runs again.
#
# usage: tools/test.sh [--fast]     --fast stops after the first stage.
# TAVREL_JOBS sets the number of parallel jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
fast_only=false
[[ ${1:-} == --fast ]] && fast_only=true
tools/setup.sh
jobs=${TAVREL_JOBS:-$(nproc)}
slow='browser|display|host'

echo "== release, fast stage"
start=$SECONDS
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs" -LE "$slow"
echo "== fast stage passed in $((SECONDS - start)) s"
$fast_only && exit 0

echo "== release, $slow"
ctest --preset release -j "$jobs" -L "$slow"
for preset in asan tsan; do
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
