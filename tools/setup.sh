#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the plug-in.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libebur128-dev nlohmann-json3-dev libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm chromium woff2
  ardour
  libwebkit2gtk-4.1-dev libgtk-3-dev libxtst-dev xvfb xauth x11-apps xdotool
  clang-14 libclang-rt-14-dev
  liblilv-dev x42-plugins lsp-plugins-lv2 zam-plugins
  g++-mingw-w64-x86-64-posix wine64
)

missing=()
for p in "${packages[@]}"; do
  # nodejs may come from another source (e.g. nodesource) that also provides npm.
  if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
  if [[ $p == nodejs ]] && command -v node >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# libebur128's source for the Windows build, from Debian's source package:
# apt-get source with a deb-src entry of our own (lists kept under build/, the
# system's apt set-up untouched). The archive answers 404 for the package's
# Debian part, so only the upstream tarball (checked against the .dsc's
# SHA-256) is taken; the Windows build compiles it as it is.
ebur128_tarball="$root/build/sources/libebur128_1.2.6.orig.tar.gz"
ebur128_sha256=baa7fc293a3d4651e244d8022ad03ab797ca3c2ad8442c43199afe8059faa613
if [[ ! -f $ebur128_tarball ]] || ! sha256sum "$ebur128_tarball" | grep -q "^$ebur128_sha256 "; then
  echo "setup: fetching libebur128's source (Debian) for the Windows build"
  apt_dir="$root/build/sources/apt"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache" "$root/build/sources"
  cat >"$apt_dir/sources.list.d/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_options=(-o Dir::Etc::sourcelist=- -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1)
  apt-get -qq "${apt_options[@]}" update
  # The Debian part's 404 fails the download as a whole; the tarball is checked below.
  (cd "$root/build/sources" && apt-get -qq "${apt_options[@]}" source --download-only libebur128=1.2.6-1 >/dev/null 2>&1) || true
  if ! sha256sum "$ebur128_tarball" 2>/dev/null | grep -q "^$ebur128_sha256 "; then
    echo "setup: libebur128's source tarball could not be fetched" >&2
    exit 1
  fi
fi

# The editor page's pinned npm packages (exact lock file).
if [[ -f "$root/editor/page/package-lock.json" ]]; then
  stamp="$root/editor/page/node_modules/.lock-stamp"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$root/editor/page/package-lock.json" "$stamp"; then
    echo "setup: installing the editor page's npm packages"
    (cd "$root/editor/page" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$root/editor/page/package-lock.json" "$stamp"
  fi
fi
