#!/usr/bin/env bash
# Fails when a core source includes a platform header other than platform/platform.h (the seam)
# and platform/riff_bytes.h (bytes on disk), when riff_bytes.h itself includes more than the
# standard library, when the Linux output engine includes the DirectSound stand-in, or when the
# tool or the companion library includes a platform's own header.
set -eu
src=$1

# Fails with `why` when `found` (the offending lines) is not empty, else says `what` is ok.
verdict() {
  local found=$1 why=$2 what=$3
  if [ -n "$found" ]; then
    echo "$why:"
    echo "$found"
    exit 1
  fi
  echo "$what: ok"
}
bad=$(grep -nE '^\s*#\s*include\s*[<"]' "$src"/front/* "$src"/sources/* "$src"/playback/* "$src"/samples/* |
  grep -vE '#\s*include\s*<(atomic|cstdio|cstddef|cstdint|cstdlib|cstring|climits|cmath|cfloat|limits|new|type_traits|utility|algorithm)>' |
  grep -vE '#\s*include\s*"(front|sources|playback|samples)/[a-z_]+\.h"' |
  grep -vE '#\s*include\s*"(platform/platform\.h|platform/riff_bytes\.h|tavi_sound\.h)"' || true)
verdict "$bad" "core sources must reach the platform only through platform/platform.h" "core includes"

# The byte-order header stays platform-neutral: the core may include it only because of that.
neutral=$(grep -nE '^\s*#\s*include\s*' "$src"/platform/riff_bytes.h |
  grep -vE '#\s*include\s*<(cstddef|cstdint|cstring)>' || true)
verdict "$neutral" "platform/riff_bytes.h must include nothing but the standard library" "byte-order header includes"

# The output engine knows no DirectSound: the DirectSound objects use it, never the other way.
back=$(grep -nE '^\s*#\s*include\s*"platform/posix/dsound/' "$src"/platform/posix/output/* || true)
verdict "$back" "the output engine must not include the DirectSound stand-in" "output engine includes"

# The tool and the companion library are hosts: the public header, the companion's own, the
# tool's way in (tool/tool_access.h) and the platform-neutral headers; the companion reads files
# with the core's readers besides. Neither includes a platform's own headers.
host=$(grep -nE '^\s*#\s*include\s*"' "$src"/../tools/tavi/* "$src"/describe/* |
  grep -vE '#\s*include\s*"(tavi_sound\.h|describe/[a-z_]+\.h|tool/tool_access\.h|tools/tavi/[a-z_]+\.h)"' |
  grep -vE '#\s*include\s*"platform/(platform|riff_bytes|format_rules)\.h"' |
  grep -vE '^[^:]*/describe/[^:]*:[0-9]+:\s*#\s*include\s*"sources/[a-z_]+\.h"' || true)
verdict "$host" "the tool and the companion library must include no platform's own header" "tool and companion includes"

# The format rules are platform-neutral too: the Windows types of the seam and the standard
# library.
rules=$(grep -nE '^\s*#\s*include\s*' "$src"/platform/format_rules.h "$src"/platform/format_rules.cpp |
  grep -vE '#\s*include\s*<(cstdarg|cstddef|cstdint|cstdio|cstring)>' |
  grep -vE '#\s*include\s*"platform/(platform|riff_bytes|format_rules)\.h"' || true)
verdict "$rules" "the format rules must include nothing of one platform" "format rules includes"
