#!/usr/bin/env bash
# Installs the built VST3 bundle into ~/.vst3 (or the folder given) and checks
# that the installed copy carries what hosts need: the module and its editor
# program beside it. Without the editor every host shows its generic editor.
#
# Usage: tools/install-bundle.sh <build dir> [destination folder]
set -euo pipefail
build="${1:?usage: install-bundle.sh <build dir> [destination folder]}"
dest="${2:-$HOME/.vst3}"
bundle=TavrelBorvikRv3.vst3
binaries="Contents/x86_64-linux"

for file in TavrelBorvikRv3.so TavrelBorvikRv3-editor; do
  if [[ ! -f "$build/vst3/$bundle/$binaries/$file" ]]; then
    echo "install-bundle: $build/vst3/$bundle/$binaries/$file is missing (build the tavrel_vst3_module target)" >&2
    exit 1
  fi
done

mkdir -p "$dest"
rm -rf "${dest:?}/$bundle"
cp -r "$build/vst3/$bundle" "$dest/"
if [[ ! -x "$dest/$bundle/$binaries/TavrelBorvikRv3-editor" ]]; then
  echo "install-bundle: the installed editor program is not executable" >&2
  exit 1
fi
echo "installed $dest/$bundle (editor program: $dest/$bundle/$binaries/TavrelBorvikRv3-editor)"
