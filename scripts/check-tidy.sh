#!/usr/bin/env bash
# Fails when clang-tidy, with the committed .clang-tidy, warns about a C or C++ source of ours:
# the library, the tool, the tests, the fuzz targets and the benchmarks, as one clang build with
# every optional part compiles them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TAVI_TIDY_BUILD_DIR:-build/tidy}
jobs=${TAVI_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVI_BUILD_FUZZ=ON -DTAVI_BUILD_BENCH=ON \
  >/dev/null
report=$(mktemp --tmpdir tavi-tidy.XXXXXX)
trap 'rm -f "$report"' EXIT
# Generated sources (the embedded resource tables) lie in the build folder and are left out.
if ! run-clang-tidy -p "$build" -j "$jobs" -quiet \
  "^$root/(src|tools|tests|fuzz|bench|examples)/" >"$report" 2>&1; then
  grep -E '(warning|error):' "$report" | sed 's/\x1b\[[0-9;]*m//g' | sort -u
  echo "clang-tidy found the above (see .clang-tidy)"
  exit 1
fi
echo "tidy: ok ($(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' \
  "$build/compile_commands.json") compile commands)"
