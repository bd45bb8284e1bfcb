#!/usr/bin/env bash
# Loads a VST3 bundle in Ardour's own scanner and checks what it indexed.
#
# usage: ardour-scan-check.sh <bundle.vst3> [--name N] [--vendor V] [--category C] [--version X]
# The expectations may also come from EXPECT_NAME, EXPECT_VENDOR,
# EXPECT_CATEGORY and EXPECT_VERSION. Exit 0 only when the scanner wrote a
# cache entry with every expected value and reported no error.
set -u

die() { echo "ardour-scan-check: FAIL: $*" >&2; exit 1; }

[ $# -ge 1 ] || die "usage: $0 <bundle.vst3> [--name N] [--vendor V] [--category C] [--version X]"
bundle=$1; shift
name=${EXPECT_NAME:-}; vendor=${EXPECT_VENDOR:-}; category=${EXPECT_CATEGORY:-}; version=${EXPECT_VERSION:-}
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || die "$1 needs a value"
  case $1 in
    --name) name=$2 ;;
    --vendor) vendor=$2 ;;
    --category) category=$2 ;;
    --version) version=$2 ;;
    *) die "unknown option $1" ;;
  esac
  shift 2
done

. "$(cd "$(dirname "$0")" && pwd)/ardour-common.sh"
require_scanner
resolve_bundle "$bundle"

cache_home=$(mktemp -d)
trap 'rm -rf "$cache_home"' EXIT
log=$cache_home/scan.log

# The scanner skips a module whose cache is from the same second; -f forces
# a fresh entry, and the cache is private anyway. It exits 0 even when the
# module does not load, so the result is judged from the cache and the log.
XDG_CACHE_HOME=$cache_home LD_LIBRARY_PATH=$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  timeout 120 "$scanner" -f -v "$bundle" >"$log" 2>&1
status=$?
[ $status -eq 0 ] || { cat "$log" >&2; die "scanner exited with status $status"; }
if grep -qiE '^\[?(error|warning)\]?:|\[ERROR\]' "$log"; then
  cat "$log" >&2
  die "scanner reported an error"
fi

shopt -s nullglob
caches=("$cache_home"/ardour7/vst/*.v3i)
[ ${#caches[@]} -ge 1 ] || { cat "$log" >&2; die "scanner wrote no cache file (module did not load or has no audio effect)"; }
cache=$(cat "${caches[@]}")
grep -q '<VST3Info ' <<<"$cache" || { echo "$cache" >&2; die "cache holds no VST3Info entry"; }

xml_escape() {
  local s=$1
  s=${s//&/&amp;}; s=${s//</&lt;}; s=${s//>/&gt;}; s=${s//\"/&quot;}; s=${s//\'/&apos;}
  printf '%s' "$s"
}

check() { # attribute expected
  [ -n "$2" ] || return 0
  local want
  want="$1=\"$(xml_escape "$2")\""
  grep -qF -- "$want" <<<"$cache" || { echo "$cache" >&2; die "cache lacks $want"; }
}
check name "$name"
check vendor "$vendor"
check category "$category"
check version "$version"

echo "ardour-scan-check: OK: $(grep -o '<VST3Info [^>]*' <<<"$cache" | head -1 | cut -c11-)"
