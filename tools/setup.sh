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

# The editor page's pinned npm packages (exact lock file).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -f "$root/editor/page/package-lock.json" ]]; then
  stamp="$root/editor/page/node_modules/.lock-stamp"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$root/editor/page/package-lock.json" "$stamp"; then
    echo "setup: installing the editor page's npm packages"
    (cd "$root/editor/page" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$root/editor/page/package-lock.json" "$stamp"
  fi
fi
