#!/usr/bin/env bash
# Fails when the companion library holds the output engine or the DirectSound objects: it reads
# headers with the library's readers and plays nothing. Reads the unstripped build's symbols.
set -eu
lib=$1
symbols=$(nm -C "$lib")
if ! grep -q 'tavi::FindWaveChunks' <<<"$symbols"; then
  echo "$lib: no symbols of the readers to judge by (stripped?)"
  exit 1
fi
found=$(grep -E 'tavi::output::|tavi::dsound::(AllocateSound|GainsFor)|DirectSoundCreate|tavi::CreateFilledBuffer' <<<"$symbols" || true)
if [ -n "$found" ]; then
  echo "the companion library holds what only playing needs:"
  echo "$found" | head -20
  exit 1
fi
echo "companion library: readers only, $(stat -L -c %s "$lib") bytes"
