#!/usr/bin/env bash
# Builds the plug-in, installs the VST3 bundle (module and editor program) into
# ~/.vst3 and renders a demo signal through the installed plug-in, printing the
# loudness before and after. Building the module target builds its editor too.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tavrel_vst3_module tavrel-host

build=build/release
bundle=TavrelBorvikRv3.vst3
dest="$HOME/.vst3"
tools/install-bundle.sh "$build" "$dest"

host="$build/tools/host/tavrel-host"
work="$build/demo"
mkdir -p "$work"
"$host" --generate-demo "$work/demo.wav"
echo
echo "== the demo signal through the plug-in at its defaults"
"$host" --quiet "$dest/$bundle" "$work/demo.wav" "$work/demo-default.wav"
echo
echo "== driven harder: clipper +6 dB, limiter +4 dB, ceiling -1 dB, lookahead on"
"$host" --quiet "$dest/$bundle" "$work/demo.wav" "$work/demo-loud.wav" \
  "Clipper Gain=6" "Limiter Gain=4" "Limiter ceiling=-1" "Limiter lookahead=on"
echo
echo "rendered files are in $work"
