#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, ASan + UBSan) and runs each for the
# given number of seconds, starting from its seed corpus in tests/fuzz/corpus/.
# New inputs go to build/fuzz/corpus/<target>/; a crash is kept as
# build/fuzz/artifacts/<target>/crash-* and makes the script fail. The
# mutations follow a fixed seed unless --seed says otherwise (0: a new one each
# run), so a short run in CI is repeatable; long runs should vary it.
#
#   tools/fuzz.sh [--seconds S] [--jobs N] [--seed N] [target ...]
#   tools/fuzz.sh --seconds 3600 fuzz_state_chunk      # one target for an hour
#   build/fuzz/tests/fuzz/<target> <crash file>        # replay a reproducer
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds=20
seed=1
jobs=$(nproc)
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  targets=(fuzz_state_chunk fuzz_vst3_state_stream fuzz_page_message fuzz_web_message
           fuzz_preferences fuzz_base64 fuzz_editor_page)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" >/dev/null

bin=build/fuzz/tests/fuzz
run_one() {
  local t=$1 seeds="tests/fuzz/corpus/$1" work="build/fuzz/corpus/$1" art="build/fuzz/artifacts/$1"
  mkdir -p "$work" "$art"
  # A private settings folder: the plug-in reads and writes its preferences.
  if XDG_CONFIG_HOME="$(mktemp -d)" "$bin/$t" -max_total_time="$seconds" -seed="$seed" -timeout=20 -rss_limit_mb=4096 \
       -print_final_stats=1 -artifact_prefix="$art/" "$work" "$seeds" >"build/fuzz/$t.log" 2>&1; then
    echo "fuzz: $t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/$t.log" | grep -o '[0-9]*$') inputs in ${seconds} s, no fault"
  else
    echo "fuzz: $t FAILED; log build/fuzz/$t.log, reproducer:" $(ls "$art"/* 2>/dev/null)
    grep -m5 -E 'ERROR|invariant broken|runtime error' "build/fuzz/$t.log" || true
    return 1
  fi
}
export -f run_one
export bin seconds seed
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
