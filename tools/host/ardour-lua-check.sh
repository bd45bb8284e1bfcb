#!/usr/bin/env bash
# Runs the VST3 bundle inside Ardour's engine through its headless Lua host:
# insert on a track, parameters, processing, session save and reload.
#
# usage: ardour-lua-check.sh <bundle.vst3>
# Exit 0 only when both phases of ardour-lua-check.lua report OK. Everything
# Ardour reads or writes (config, plug-in cache, session) lives in a private
# temporary folder, removed afterwards unless KEEP_TMP=1.
set -u

die() { echo "ardour-lua-check: FAIL: $*" >&2; exit 1; }

[ $# -eq 1 ] || die "usage: $0 <bundle.vst3>"
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
script=$here/ardour-lua-check.lua
lua_host=${ARDOUR_LUA:-ardour7-lua}
. "$here/ardour-common.sh"

command -v "$lua_host" >/dev/null || die "$lua_host not found (install the ardour package)"
require_scanner
[ -f "$script" ] || die "no $script"
resolve_bundle "$bundle"

tmp=$(mktemp -d)
[ "${KEEP_TMP:-0}" = 1 ] && echo "ardour-lua-check: keeping $tmp" || trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# Ardour would also search these; only the copy below may be found.
unset VST3_PATH LADSPA_PATH LV2_PATH VST_PATH LXVST_PATH

# A copy, not a link: Ardour trusts a cache entry only when the module is
# strictly older (in whole seconds) than it, so the copy is backdated rather
# than touching the build tree.
module=$HOME/.vst3/$stem.vst3
cp -R "$bundle" "$module" || die "cannot copy the bundle to $module"
find "$module" -exec touch -h -d '-1 minute' {} + || die "cannot backdate $module"

# The Lua host only reads the cache (it never runs the scanner itself), so
# scan first, with the same absolute path Ardour's search will produce.
log=$tmp/scan.log
LD_LIBRARY_PATH=$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  timeout 120 "$scanner" -f "$module" >"$log" 2>&1
status=$?
shopt -s nullglob
caches=("$XDG_CACHE_HOME"/ardour7/vst/*.v3i)
if [ $status -ne 0 ] || [ ${#caches[@]} -eq 0 ]; then
  cat "$log" >&2
  die "Ardour's scanner did not index $module (status $status)"
fi

session=$tmp/session
run_phase() { # phase
  local out=$tmp/$1.log status
  # -X: exit at once if the engine halts (too many xruns, backend failure).
  timeout -k 10 90 "$lua_host" -X "$script" "$1" "$session" >"$out" 2>&1
  status=$?
  if [ $status -ne 0 ] || ! grep -q "^ardour-lua-check: $1: OK" "$out" ||
     grep -q '^\[ERROR\]\|^\[FATAL\]' "$out"; then
    cat "$out" >&2
    case $status in
      0) die "$1 phase: Ardour reported an error or the script stopped early" ;;
      124|137) die "$1 phase: timed out (status $status; a hang in the plug-in or at Ardour's exit)" ;;
      *) [ $status -gt 128 ] && die "$1 phase: ardour-lua died of signal $((status - 128))"
         die "$1 phase: exit status $status" ;;
    esac
  fi
  grep '^ardour-lua-check: ' "$out"
}
run_phase create

# Ardour keeps the plug-in's state chunk and its own copy of every value.
# The chunk must hold what the host set; then the host's copies of the two
# changed values go back to their defaults, so only the chunk can bring
# them back on reload.
state=$session/check.ardour
[ -f "$state" ] || die "no saved session at $state"
chunk=$(grep -o '<chunk>[^<]*' "$state" | head -1 | cut -c8- | base64 -d 2>/dev/null | tr -d '\0')
[ -n "$chunk" ] || die "the saved session holds no state chunk from the plug-in"
grep -qE '"Limiter ceiling", *"value": *-(0\.99[0-9]*|1(\.0*)?)[,}]' <<<"$chunk" ||
  die "the plug-in's saved state lacks \"Limiter ceiling\" = -1: $chunk"
sed -i \
  -e 's#<Port id="7" value="[^"]*"/>#<Port id="7" value="-0.2"/>#' \
  -e 's#<Port id="4" value="[^"]*"/>#<Port id="4" value="0"/>#' \
  -e 's#\(<Controllable name="Limiter ceiling" [^>]*value="\)[^"]*"#\1-0.2"#' \
  -e 's#\(<Controllable name="Limiter Gain" [^>]*value="\)[^"]*"#\10"#' \
  "$state" || die "cannot edit $state"
grep -q '<Port id="7" value="-0.2"/>' "$state" || die "no host copy of parameter 7 in $state (Ardour's format changed?)"

run_phase reload
echo "ardour-lua-check: OK: $stem inserted, processed, saved and restored in Ardour"
