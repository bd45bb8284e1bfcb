#!/usr/bin/env bash
# Opens the plug-in's editor in Ardour's own GUI under a private Xvfb and
# saves a screenshot: the session is made by Ardour's Lua host (a stereo track
# with the plug-in, as ardour-lua-check.sh makes it), then Ardour starts on it
# with the Dummy backend's sine playing into the track, and a user's clicks
# (xdotool) open the mixer and double-click the plug-in in the track's strip.
#
# usage: ardour-editor-screenshot.sh <bundle.vst3> <out.png>
# Not part of the test run: it takes a minute or two, and the clicks land
# where Ardour 7.3 lays out this session on a 1600x1000 screen with no
# window manager.
set -u

die() { echo "ardour-editor-screenshot: FAIL: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: $0 <bundle.vst3> <out.png>"
bundle=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
lua_host=${ARDOUR_LUA:-ardour7-lua}
gui=${ARDOUR_GUI:-ardour}
. "$here/ardour-common.sh"

for tool in "$lua_host" "$gui" Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null || die "$tool not found (tools/setup.sh installs it)"
done
require_scanner
resolve_bundle "$bundle"

tmp=$(mktemp -d)
xvfb_pid=
gui_pid=
cleanup() {
  [ -n "$gui_pid" ] && kill "$gui_pid" 2>/dev/null && sleep 1 && kill -9 "$gui_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ "${KEEP_TMP:-0}" = 1 ] && echo "ardour-editor-screenshot: keeping $tmp" || rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7" "$XDG_CACHE_HOME"
unset VST3_PATH LADSPA_PATH LV2_PATH VST_PATH LXVST_PATH

# As in ardour-lua-check.sh: a backdated copy, indexed by Ardour's scanner.
module=$HOME/.vst3/$stem.vst3
cp -R "$bundle" "$module" && find "$module" -exec touch -h -d '-1 minute' {} + || die "cannot copy the bundle"
LD_LIBRARY_PATH=$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  timeout 120 "$scanner" -f "$module" >"$tmp/scan.log" 2>&1 || die "Ardour's scanner failed: $(cat "$tmp/scan.log")"

session=$tmp/session
timeout -k 10 90 "$lua_host" -X "$here/ardour-lua-check.lua" create "$session" >"$tmp/create.log" 2>&1 ||
  die "the Lua host could not make the session: $(tail -5 "$tmp/create.log")"
state=$session/check.ardour
grep -q '<Processor id="[0-9]*" name="'"$stem"'"' "$state" || die "no track with the plug-in in $state"

# Ardour's own settings: no first-run wizard, and the Dummy backend (hidden
# by default) with its sine as input, started at once with the session's own
# device, so that Ardour asks nothing.
touch "$XDG_CONFIG_HOME/ardour7/.a7"
cat >"$XDG_CONFIG_HOME/ardour7/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Sine Wave" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 display <&3 || die "Xvfb did not start"
export DISPLAY=:$display

"$gui" -n -a "$state" >"$tmp/gui.log" 2>&1 &
gui_pid=$! # the launcher execs Ardour itself
editor_running() { pgrep -P "$gui_pid" -f "$stem-editor" >/dev/null; }
shot() { # out.png
  xwd -root -silent -out "$tmp/screen.xwd" && python3 "$here/xwd-to-png.py" "$tmp/screen.xwd" "$1" 1350 715
}
# The main window, then the session and its engine.
for _ in $(seq 1 60); do
  kill -0 "$gui_pid" 2>/dev/null || die "Ardour exited: $(tail -5 "$tmp/gui.log")"
  xdotool search --onlyvisible --name "Ardour" >/dev/null 2>&1 && break
  sleep 1
done
sleep 10
xdotool mousemove 1326 72 click 1 # "Mix"
sleep 4
xdotool mousemove 340 206 click --repeat 2 --delay 80 1 # the plug-in in the track's strip
for _ in $(seq 1 30); do
  editor_running && break
  sleep 1
done
if ! editor_running; then
  shot "$tmp/failed.png"
  die "the plug-in's editor did not start (the screen is in $tmp/failed.png with KEEP_TMP=1)"
fi
sleep "${SETTLE_SECONDS:-10}" # the page loads and the meters run
shot "$out" || die "cannot write $out"
echo "ardour-editor-screenshot: OK: $out"
