#!/usr/bin/env bash
# The DLL is of the expected machine, exports exactly AudioLoadWave @1 and AudioOpenWave @2 by
# name (undecorated on both machines: the exports are cdecl), and imports only system DLLs.
# Usage: check_dll.sh DLL [pei-i386|pei-x86-64]   (default pei-i386)
set -euo pipefail
want=${2:-pei-i386}
# The x86_64 objdump reads both formats; the i686 one only its own.
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v i686-w64-mingw32-objdump)
dump=$("$objdump" -p "$1")
format=$(printf '%s\n' "$dump" | awk '/file format/ {print $NF; exit}')
if [ "$format" != "$want" ]; then
  echo "$1 is $format, not $want"; exit 1
fi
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
bad=$(printf '%s\n' "$imports" | grep -Ev '^(DSOUND|KERNEL32|MSVCRT|USER32|AVIFIL32|WINMM|ADVAPI32|OLE32|MSACM32)\.DLL$' || true)
if [ -n "$bad" ]; then
  echo "imports a DLL that is not the system's: $bad"; exit 1
fi
# Compressed sounds are decoded by the platform's codec manager.
if ! printf '%s\n' "$imports" | grep -qx 'MSACM32.DLL'; then
  echo "does not import MSACM32.DLL"; exit 1
fi
echo "$format exports: $(echo $exports); imports: $(echo $imports)"
