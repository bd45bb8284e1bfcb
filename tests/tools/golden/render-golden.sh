#!/usr/bin/env bash
# Renders a fixed table of settings through the real bundle with the offline
# host and compares each output, byte for byte (by SHA-256), with the recorded
# renders. Any change to the audio path that is meant to keep the output must
# keep this green; a change that is meant to alter the output re-records the
# table with --record and says why in its commit.
#
# usage: render-golden.sh <tavrel-host> <bundle> [--record]
set -euo pipefail
host=$1
bundle=$2
record=${3:-}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
table="$here/renders.txt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$host" --generate-demo "$work/in48.wav" --seconds 2 --rate 48000 >/dev/null
"$host" --generate-demo "$work/in44.wav" --seconds 2 --rate 44100 >/dev/null

# name | input | host options | parameters ("Name=value", separated by ';')
rows=(
  "defaults|in48||"
  "defaults-44k|in44||"
  "defaults-double|in48|--double|"
  "block-64|in48|--block 64|"
  "block-1000|in44|--block 1000|Limiter lookahead=on"
  "clip-hard|in48||Clipper Gain=9;Clipper Type=Hard"
  "clip-softa|in48||Clipper Gain=9;Clipper Type=Soft A"
  "clip-softb|in48||Clipper Gain=9;Clipper Type=Soft B"
  "clip-softc|in48||Clipper Gain=9;Clipper Type=Soft C"
  "clip-tape|in48||Clipper Gain=9;Clipper Type=Tape"
  "clip-tape-16x|in44||Clipper Gain=12;Clipper Type=Tape;Clipper oversampling=16X"
  "clip-softb-2x|in48||Clipper Gain=6;Clipper Type=Soft B;Clipper oversampling=2X"
  "lim-simple|in48||Limiter Gain=9;Limiter Type=Simple"
  "lim-borvik|in48||Limiter Gain=9;Limiter Type=Borvik"
  "lim-borvikrv2|in48||Limiter Gain=9;Limiter Type=Borvik Rv2"
  "lim-transparent|in48||Limiter Gain=9;Limiter Type=Transparent"
  "lim-analog|in48||Limiter Gain=9;Limiter Type=Analog"
  "lim-simple-la|in44||Limiter Gain=12;Limiter Type=Simple;Limiter lookahead=on"
  "lim-borvik-la-4x|in48||Limiter Gain=12;Limiter Type=Borvik;Limiter lookahead=on;Limiter oversampling=4X"
  "lim-rv2-la-8x|in48||Limiter Gain=12;Limiter Type=Borvik Rv2;Limiter lookahead=on;Limiter oversampling=8X"
  "lim-transparent-la-16x|in48||Limiter Gain=12;Limiter Type=Transparent;Limiter lookahead=on;Limiter oversampling=16X"
  "lim-analog-la-2x|in44||Limiter Gain=12;Limiter Type=Analog;Limiter lookahead=on;Limiter oversampling=2X"
  "both-8x|in48||Clipper Gain=6;Clipper oversampling=8X;Limiter Gain=6;Limiter oversampling=8X;Limiter lookahead=on"
  "both-16x-double|in44|--double|Clipper Gain=6;Clipper Type=Tape;Clipper oversampling=16X;Limiter Gain=6;Limiter Type=Analog;Limiter oversampling=16X;Limiter lookahead=on"
  "ceiling-low|in48||Limiter ceiling=-6;Limiter Gain=3"
  "release-manual|in48||Sync release to Tempo=No sync;Limiter Release=5;Limiter Gain=9"
  "release-sync-140|in48|--tempo 140|Sync release to Tempo=1/16;Limiter Gain=9"
  "delta-limiter|in48||Delta=on;Limiter Gain=9"
  "delta-clipper|in48||Delta=on;Limiter enabled=off;Clipper Gain=9"
  "gain-comp|in48||Gain compensation=on;Clipper Gain=6;Limiter Gain=6"
  "clipper-off|in48||Clipper enabled=off;Limiter Gain=6"
  "limiter-off|in48||Limiter enabled=off;Clipper Gain=6"
  "both-off|in48||Clipper enabled=off;Limiter enabled=off"
)

out="$work/table.txt"
: >"$out"
for row in "${rows[@]}"; do
  IFS='|' read -r name input options params <<<"$row"
  args=()
  if [[ -n $params ]]; then
    IFS=';' read -r -a plist <<<"$params"
    for p in "${plist[@]}"; do args+=(-p "$p"); done
  fi
  # shellcheck disable=SC2086
  "$host" --quiet $options "$bundle" "$work/$input.wav" "$work/$name.wav" "${args[@]}" >/dev/null
  echo "$name $(sha256sum <"$work/$name.wav" | cut -c1-64)" >>"$out"
done

if [[ $record == --record ]]; then
  cp "$out" "$table"
  echo "recorded ${#rows[@]} renders in $table"
  exit 0
fi
if ! diff -u "$table" "$out"; then
  echo "render-golden: outputs differ from the recorded renders (lines above)" >&2
  exit 1
fi
echo "render-golden: all ${#rows[@]} renders identical"
