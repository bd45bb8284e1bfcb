#!/usr/bin/env bash
# Checks that dependencies point one way, on the graph CMake itself prints
# (cmake --graphviz): the SIMD vocabulary reaches nothing of ours, the DSP
# library nothing but the filter kit, the oversampler and the SIMD vocabulary
# (and libebur128), the oversampler nothing but the filter kit and the SIMD
# vocabulary, and no format layer, web view or framework target reaches the
# plug-in library. A module target (the VST3 bundle, the AAX library) is the
# only place where a format layer and the plug-in meet, and nothing below the
# module targets and the Linux editor program depends on them, in the graph
# or by including their headers.
#
# usage: check-layers.sh <source-dir> [graph.dot | --toolchain <file>]
# Without a graph, configures a scratch build to print one (with the given
# toolchain file for a cross build).
set -euo pipefail
src=$1
dot=${2:-}
toolchain=()
if [[ $dot == --toolchain ]]; then
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$3")
  dot=
fi
if [[ -z $dot ]]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  cmake -S "$src" -B "$work/build" "${toolchain[@]}" -DTAVREL_BUILD_TESTS=OFF -DTAVREL_BUILD_BENCHMARKS=OFF \
    -DTAVREL_BUILD_PAGE=OFF --graphviz="$work/deps.dot" >/dev/null
  dot="$work/deps.dot"
fi

# "from to" per edge, by target name.
edges="$(awk '
  match($0, /"node[0-9]+" \[ label = "[^"]+"/) {
    split(substr($0, RSTART, RLENGTH), p, "\""); names[p[2]] = p[4] }
  match($0, /"node[0-9]+" -> "node[0-9]+"/) {
    split(substr($0, RSTART, RLENGTH), p, "\""); from[++n] = p[2]; to[n] = p[4] }
  END { for (i = 1; i <= n; ++i) print names[from[i]], names[to[i]] }' "$dot")"

# Everything a target reaches, itself excluded.
reach() {
  local seen=" $1 " frontier=("$1") next t
  while ((${#frontier[@]})); do
    next=()
    for t in "${frontier[@]}"; do
      while read -r _ dep; do
        [[ $seen == *" $dep "* ]] && continue
        seen+="$dep "
        next+=("$dep")
      done < <(awk -v t="$t" '$1 == t' <<<"$edges")
    done
    frontier=("${next[@]}")
  done
  tr ' ' '\n' <<<"$seen" | grep -vx -e "$1" -e '' || true
}

status=0
targets="$(awk '{ print $1; print $2 }' <<<"$edges" | sort -u)"
grep -qx tavrel_plugin <<<"$targets" || { echo "check-layers: no tavrel_plugin in the graph" >&2; exit 1; }

# Below the plug-in: the framework, the format layers and the web views.
below='^(tavrel_(framework|simd|filters|oversampler|dsp|editor|editor_page|editor_windows|vst3_wrapper|vst3_abi|aax_wrapper|aax_sdk|aax_recording_host|webview2.*|webkit.*|macos_webview|macos_settings|macos_eqband|linux_editor_client)|tavrel-editor)$'
while read -r t; do
  [[ $t =~ $below ]] || continue
  if reach "$t" | grep -qx tavrel_plugin; then
    echo "check-layers: $t reaches tavrel_plugin" >&2
    status=1
  fi
done <<<"$targets"

# The SIMD vocabulary: headers that need nothing of ours.
while read -r dep; do
  echo "check-layers: tavrel_simd reaches $dep" >&2
  status=1
done < <(reach tavrel_simd)

# The DSP library: the filter kit, the oversampler, the SIMD vocabulary and
# libebur128 only.
while read -r dep; do
  case $dep in
    tavrel_filters | tavrel_oversampler | tavrel_simd | tavrel_warnings | PkgConfig::EBUR128 | */libebur128.so | tavrel_ebur128*) ;;
    *) echo "check-layers: tavrel_dsp reaches $dep" >&2; status=1 ;;
  esac
done < <(reach tavrel_dsp)

# The oversampler: the filter kit and the SIMD vocabulary only, none of the
# framework around it.
while read -r dep; do
  case $dep in
    tavrel_filters | tavrel_simd | tavrel_warnings) ;;
    *) echo "check-layers: tavrel_oversampler reaches $dep" >&2; status=1 ;;
  esac
done < <(reach tavrel_oversampler)

# On top, one folder each: the VST3 bundle (vst3/), the AAX library (aax/) and
# the Linux editor program (linux-editor/). Nothing below depends on them; the
# bundle carries the editor program, so a module target may name another.
top='^(tavrel_vst3_module|tavrel_aax_plugin|tavrel-editor)$'
while read -r from to; do
  if [[ $to =~ $top && ! $from =~ $top ]]; then
    echo "check-layers: $from depends on $to" >&2
    status=1
  fi
done <<<"$edges"

# The same in the sources, which the graph cannot see for a header alone: no
# file outside those folders (and their tests) includes one of their headers,
# and the editor program, which reaches the plug-in only over its socket,
# includes nothing of the plug-in or the DSP.
while IFS= read -r hit; do
  echo "check-layers: $hit" >&2
  status=1
done < <(cd "$src" && {
  grep -rnE '^#include "(vst3|aax|linux-editor)/' --include='*.h' --include='*.cpp' \
    dsp plugin editor macos platform tools || true
  grep -rnE '^#include "(plugin|dsp)/' --include='*.h' --include='*.cpp' linux-editor || true
})

# The VST3 module carries no Windows web view: without the WebView2 runtime
# the Windows module offers no editor view (hosts show their generic one), and
# the Linux module has an editor process of its own.
if grep -qx tavrel_vst3_module <<<"$targets" && reach tavrel_vst3_module | grep -qE '^tavrel_(editor_windows|webview2.*)$'; then
  echo "check-layers: tavrel_vst3_module reaches the Windows web view" >&2
  status=1
fi

((status == 0)) && echo "check-layers: dependencies point one way ($(wc -l <<<"$edges") edges)"
exit $status
