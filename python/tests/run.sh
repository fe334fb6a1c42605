#!/usr/bin/env bash
# Installs the module as pip does, offline (Debian's setuptools and numpy), into a directory of
# its own, and runs its tests there against the built libraries.
# Usage: run.sh PYTHON SOURCE_DIR LIBTAVI_SOUND LIBTAVI_DESCRIBE
set -euo pipefail
python=$1 source=$2
export TAVI_SOUND_LIBRARY=$3 TAVI_DESCRIBE_LIBRARY=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tavi-python.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$source/python" "$work/src"
"$python" -m pip install --quiet --root-user-action=ignore --no-build-isolation --no-index --no-deps --target "$work/site" "$work/src"
cd "$work"
PYTHONPATH=$work/site "$python" -c 'import tavi_sound, sys; assert tavi_sound.__file__.startswith(sys.argv[1]), tavi_sound.__file__' "$work/site"
PYTHONPATH=$work/site "$python" -m unittest discover -s "$source/python/tests" -t "$source/python/tests" -v
