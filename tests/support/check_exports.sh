#!/usr/bin/env bash
# The shared library's dynamic symbols that it defines must be exactly the two exports.
set -eu
lib=$1
defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' | sort -u)
expected=$(printf 'AudioLoadWave\nAudioOpenWave\n')
if [ "$defined" != "$expected" ]; then
  echo "unexpected exports in $lib:"
  echo "$defined"
  exit 1
fi
echo "exports: $(echo $defined)"
