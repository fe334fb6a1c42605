#!/usr/bin/env bash
# Fails when a core source includes a platform header other than platform/platform.h (the seam)
# and platform/riff_bytes.h (bytes on disk), when riff_bytes.h itself includes more than the
# standard library, or when the Linux output engine includes the DirectSound stand-in.
set -eu
src=$1
bad=$(grep -nE '^\s*#\s*include\s*[<"]' "$src"/front/* "$src"/sources/* "$src"/playback/* "$src"/samples/* |
  grep -vE '#\s*include\s*<(atomic|cstdio|cstddef|cstdint|cstdlib|cstring|climits|cmath|cfloat|limits|new|type_traits|utility|algorithm)>' |
  grep -vE '#\s*include\s*"(front|sources|playback|samples)/[a-z_]+\.h"' |
  grep -vE '#\s*include\s*"(platform/platform\.h|platform/riff_bytes\.h|tavi_sound\.h)"' || true)
if [ -n "$bad" ]; then
  echo "core sources must reach the platform only through platform/platform.h:"
  echo "$bad"
  exit 1
fi
echo "core includes: ok"

# The byte-order header stays platform-neutral: the core may include it only because of that.
neutral=$(grep -nE '^\s*#\s*include\s*' "$src"/platform/riff_bytes.h |
  grep -vE '#\s*include\s*<(cstddef|cstdint|cstring)>' || true)
if [ -n "$neutral" ]; then
  echo "platform/riff_bytes.h must include nothing but the standard library:"
  echo "$neutral"
  exit 1
fi
echo "byte-order header includes: ok"

# The output engine knows no DirectSound: the DirectSound objects use it, never the other way.
back=$(grep -nE '^\s*#\s*include\s*"platform/posix/dsound/' "$src"/platform/posix/output/* || true)
if [ -n "$back" ]; then
  echo "the output engine must not include the DirectSound stand-in:"
  echo "$back"
  exit 1
fi
echo "output engine includes: ok"
