#!/usr/bin/env bash
# Builds the fuzz targets with clang, ASan and UBSan (and coverage for libFuzzer in all of the
# library's code) in build/fuzz, then runs each for the given number of seconds (default 60) on
# its committed seed corpus, fuzz/corpus/<target> (written by fuzz/make_seeds.sh). A crash, a leak
# or a sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
build=${TAVI_FUZZ_BUILD:-$root/build/fuzz}
jobs=${TAVI_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
# Each is fuzz_NAME, built from fuzz/NAME_fuzzer.cpp.
targets=(riff_wave avi_reader open_wave decode)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DTAVI_SANITIZE=address -DTAVI_WERROR=ON -DTAVI_BUILD_TESTS=OFF -DTAVI_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  # New inputs go to a scratch folder; the committed seeds are read only.
  work="$build/corpus/$target"
  [ -n "$(ls -A "$root/fuzz/corpus/$target" 2>/dev/null)" ] ||
    { echo "fuzz_$target has no seeds: run fuzz/make_seeds.sh" >&2; exit 1; }
  mkdir -p "$work" "$build/artifacts"
  echo "fuzz_$target: ${seconds}s"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=262144 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$work" "$root/fuzz/corpus/$target" 2>&1 | tail -n 12
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz_$target failed" >&2; exit 1; }
done
echo "fuzz: no crash"
