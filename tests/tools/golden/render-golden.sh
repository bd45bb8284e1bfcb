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

rows=()
while IFS= read -r line; do
  [[ -z $line || $line == \#* ]] || rows+=("$line")
done <"$here/settings.txt"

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
