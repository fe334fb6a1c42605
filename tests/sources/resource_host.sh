#!/usr/bin/env bash
# Builds the resource host (tests/sources/resource_host) against the library just built and
# runs it: resource_host.sh SOURCE_DIR LIBRARY WORK_DIR
set -euo pipefail
source=$1; library=$2; work=$3
rm -rf "$work"
cmake -S "$source/tests/sources/resource_host" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVI_SOURCE_DIR="$source" -DTAVI_LIBRARY="$library" >/dev/null
cmake --build "$work" >/dev/null
TAVI_AUDIO=null "$work/resource_host"
