#!/usr/bin/env bash
# The DLL exports exactly AudioLoadWave @1 and AudioOpenWave @2 by name, and imports only
# system DLLs.
set -euo pipefail
dump=$(i686-w64-mingw32-objdump -p "$1")
base=$(printf '%s\n' "$dump" | awk '/^Ordinal Base/ {print $3; exit}')
# The name table lists each name with its index into the export address table.
exports=$(printf '%s\n' "$dump" | awk -v base="$base" '
  /\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
  on && /^[ \t]*\[/ {gsub(/[\[\]]/, " "); print $NF " @" ($1 + base); next}
  on {on = 0}')
if [ "$exports" != $'AudioLoadWave @1\nAudioOpenWave @2' ]; then
  echo "unexpected exports:"; echo "$exports"; exit 1
fi
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print toupper($3)}' | sort -u)
bad=$(printf '%s\n' "$imports" | grep -Ev '^(DSOUND|KERNEL32|MSVCRT|USER32|AVIFIL32|WINMM|ADVAPI32|OLE32)\.DLL$' || true)
if [ -n "$bad" ]; then
  echo "imports a DLL that is not the system's: $bad"; exit 1
fi
echo "exports: $(echo $exports); imports: $(echo $imports)"
