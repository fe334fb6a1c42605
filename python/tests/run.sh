#!/usr/bin/env bash
# Installs the module as the README says (a venv that sees Debian's numpy, `pip install ./python`,
# with an index that answers nothing, so that any fetch fails) and runs its tests with the venv's
# Python against the built libraries. A library built with AddressSanitizer gets its runtime
# preloaded into the interpreter, which was not built with it.
# Usage: run.sh PYTHON SOURCE_DIR LIBTAVI_SOUND LIBTAVI_DESCRIBE
set -euo pipefail
python=$1 source=$2
export TAVI_SOUND_LIBRARY=$3 TAVI_DESCRIBE_LIBRARY=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tavi-python.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$source/python" "$work/python"
cd "$work"
"$python" -m venv --system-site-packages venv
PIP_INDEX_URL=http://127.0.0.1:9/ PIP_RETRIES=0 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  venv/bin/pip install --quiet --root-user-action=ignore ./python

asan=$(ldd "$TAVI_SOUND_LIBRARY" | awk '/libasan\.so/ {print $3}')
if [ -n "$asan" ]; then
  # The interpreter's own allocations are not the library's leaks.
  export LD_PRELOAD=$asan${LD_PRELOAD:+:$LD_PRELOAD}
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fi
venv/bin/python -c 'import tavi_sound, sys; assert tavi_sound.__file__.startswith(sys.argv[1]), tavi_sound.__file__' "$work/venv"
venv/bin/python -m unittest discover -s "$source/python/tests" -t "$source/python/tests" -v
