#!/usr/bin/env bash
# Checks the Windows module with the cross toolchain's objdump: a PE32+ DLL
# that exports GetPluginFactory, InitDll and ExitDll and imports only DLLs that
# every Windows machine has (nothing of the toolchain's runtime).
#
# usage: check-bundle-imports.sh <objdump> <module.vst3>
set -euo pipefail
objdump=$1
module=$2
headers="$("$objdump" -p "$module")"
status=0

grep -q '^Magic.*020b' <<<"$headers" || { echo "not PE32+ (no 0x20b optional-header magic)"; status=1; }
# IMAGE_FILE_DLL (0x2000) in the characteristics.
characteristics=$(awk '/^Characteristics/ {print $2; exit}' <<<"$headers")
(( (16#${characteristics#0x} & 0x2000) != 0 )) || { echo "not a DLL (characteristics $characteristics)"; status=1; }

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | awk '/\[ *[0-9]+\]/ {print $NF}' | sort)
expected=$(printf '%s\n' ExitDll GetPluginFactory InitDll)
if [[ $exports != "$expected" ]]; then
  echo "exports differ from GetPluginFactory, InitDll, ExitDll:"; echo "$exports"; status=1
fi

allowed='^(kernel32|user32|gdi32|shell32|shlwapi|advapi32|ole32|oleaut32|wininet|ws2_32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
while read -r dll; do
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
  if ! [[ $lower =~ $allowed ]]; then
    echo "imports $dll, which is not a Windows system DLL"; status=1
  fi
done < <(awk '/DLL Name:/ {print $3}' <<<"$headers")

if ((status == 0)); then
  echo "PE32+ DLL; exports: $(tr '\n' ' ' <<<"$exports"); imports: $(awk '/DLL Name:/ {printf "%s ", $3}' <<<"$headers")"
fi
exit $status
