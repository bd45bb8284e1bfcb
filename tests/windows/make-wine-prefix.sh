#!/usr/bin/env bash
# Makes Wine's prefix (its C: drive and registry) in the build folder once,
# so the tests that follow start Wine in a fraction of a second.
#
# usage: make-wine-prefix.sh <wine64> <prefix>
set -euo pipefail
wine=$1
export WINEPREFIX=$2 WINEDEBUG=-all
if [[ -f $WINEPREFIX/system.reg ]]; then
  exit 0
fi
"$wine" wineboot --init
# Wait until the prefix is written out before the first test uses it.
"$(dirname "$wine")/wineserver" -w || true
test -f "$WINEPREFIX/system.reg"
