#!/usr/bin/env bash
# The install step of tools/run.sh into a fresh home: the installed bundle
# carries the module and its editor program, and the editor program runs.
# usage: install_bundle_test.sh <source root> <build dir>
set -u
root=$1; build=$2
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

HOME="$home" "$root/tools/install-bundle.sh" "$build" >/dev/null || fail "install step"
binaries="$home/.vst3/TavrelBorvikRv3.vst3/Contents/x86_64-linux"
[ -f "$binaries/TavrelBorvikRv3.so" ] || fail "no module in the installed bundle"
[ -x "$binaries/TavrelBorvikRv3-editor" ] || fail "no editor program in the installed bundle"
# Started without a socket it explains its arguments and stops: it is a
# program of ours that runs here, not a stray file.
"$binaries/TavrelBorvikRv3-editor" >/dev/null 2>"$home/usage.txt"
[ $? -eq 2 ] && grep -q -- '--fd N --parent XID' "$home/usage.txt" || fail "the editor program does not run"
# GTK and WebKit belong to the editor program, never to the module hosts load.
if readelf -d "$binaries/TavrelBorvikRv3.so" | grep -Eq 'gtk|webkit'; then fail "the module links GTK or WebKit"; fi

# A bundle built without its editor is refused, not installed half.
broken=$(mktemp -d "$home/build.XXXXXX")
mkdir -p "$broken/vst3/TavrelBorvikRv3.vst3/Contents/x86_64-linux"
cp "$binaries/TavrelBorvikRv3.so" "$broken/vst3/TavrelBorvikRv3.vst3/Contents/x86_64-linux/"
if HOME="$home" "$root/tools/install-bundle.sh" "$broken" "$home/other" 2>/dev/null; then fail "a bundle without its editor was installed"; fi
[ ! -e "$home/other/TavrelBorvikRv3.vst3" ] || fail "half a bundle left installed"
echo "ok"
