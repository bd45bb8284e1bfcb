#!/usr/bin/env bash
# Renders the golden settings (tests/tools/golden/settings.txt) through the
# Linux module with the Linux offline host and through the Windows module with
# the Windows offline host under Wine, from the same inputs, and compares each
# pair of renders.
#
# usage: render-compare.sh <linux-build> <wine64> <wine-prefix> <windows-host.exe> <windows-bundle> <compare.exe>
set -euo pipefail
linux_build=$1
wine=$2
export WINEPREFIX=$3 WINEDEBUG=-all
windows_host=$4
windows_bundle=$5
compare=$6
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
linux_host="$linux_build/tools/host/tavrel-host"
linux_bundle="$linux_build/vst3/TavrelBorvikRv3.vst3"
if [[ ! -x $linux_host || ! -d $linux_bundle ]]; then
  echo "render-compare: the Linux build is missing at $linux_build (build the release preset first)" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/linux" "$work/windows"

"$linux_host" --generate-demo "$work/in48.wav" --seconds 2 --rate 48000 >/dev/null
"$linux_host" --generate-demo "$work/in44.wav" --seconds 2 --rate 44100 >/dev/null

names=()
while IFS='|' read -r name input options params; do
  [[ -z $name || $name == \#* ]] && continue
  names+=("$name")
  args=()
  if [[ -n $params ]]; then
    IFS=';' read -r -a plist <<<"$params"
    for p in "${plist[@]}"; do args+=(-p "$p"); done
  fi
  # shellcheck disable=SC2086
  "$linux_host" --quiet $options "$linux_bundle" "$work/$input.wav" "$work/linux/$name.wav" "${args[@]}" >/dev/null
  # shellcheck disable=SC2086
  "$wine" "$windows_host" --quiet $options "$windows_bundle" "$work/$input.wav" "$work/windows/$name.wav" "${args[@]}" >/dev/null
done <"$here/../tools/golden/settings.txt"

"$wine" "$compare" "$work/linux" "$work/windows" "${names[@]}"
