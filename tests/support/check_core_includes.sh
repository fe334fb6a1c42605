#!/usr/bin/env bash
# Fails when a core source includes a platform header other than through platform/platform.h,
# or when the Linux output engine includes the DirectSound stand-in.
set -eu
src=$1
bad=$(grep -nE '^\s*#\s*include\s*[<"]' "$src"/front/* "$src"/sources/* "$src"/playback/* "$src"/samples/* |
  grep -vE '#\s*include\s*<(atomic|cstdio|cstddef|cstdint|cstdlib|cstring|climits|cmath|cfloat|limits|new|type_traits|utility|algorithm)>' |
  grep -vE '#\s*include\s*"(front|sources|playback|samples)/[a-z_]+\.h"' |
  grep -vE '#\s*include\s*"(platform/platform\.h|tavi_sound\.h)"' || true)
if [ -n "$bad" ]; then
  echo "core sources must reach the platform only through platform/platform.h:"
  echo "$bad"
  exit 1
fi
echo "core includes: ok"

# The output engine knows no DirectSound: the DirectSound objects use it, never the other way.
back=$(grep -nE '^\s*#\s*include\s*"platform/posix/dsound/' "$src"/platform/posix/output/* || true)
if [ -n "$back" ]; then
  echo "the output engine must not include the DirectSound stand-in:"
  echo "$back"
  exit 1
fi
echo "output engine includes: ok"
