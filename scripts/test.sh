#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the release build, the sanitizer builds
# (address+undefined, thread), the bounded fuzz runs and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${TAVI_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

step() { printf '\n=== %s (%s)\n' "$1" "$(date +%H:%M:%S)"; }

step "packages"
scripts/install-deps.sh
[ "${TAVI_SKIP_WINDOWS:-0}" = 1 ] || scripts/install-deps.sh windows

build_and_test() {
  local name=$1; shift
  step "$name: build"
  cmake -S "$root" -B "build/$name" -G Ninja -DTAVI_WERROR=ON -DTAVI_REQUIRE_PULSE=ON \
    -DTAVI_REQUIRE_ALSA=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  step "$name: tests"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" --timeout 600
}

# The output tests run on PipeWire too: a missing session fails them rather than skip.
export TAVI_REQUIRE_PIPEWIRE=1

step "format"
scripts/check-format.sh
scripts/check-tidy.sh

build_and_test release -DCMAKE_BUILD_TYPE=Release
# intercept_tls_get_addr=0: this toolchain's LeakSanitizer misreads the dynamic TLS block that
# libasound's per-thread error handler lives in, and its tracer crashes at exit.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVI_SANITIZE=address
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/support/tsan.supp" \
  build_and_test tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVI_SANITIZE=thread

if [ "${TAVI_SKIP_WINDOWS:-0}" != 1 ]; then
# The DLL for 32- and 64-bit hosts: each cross-built, its tables checked, and its hosts (one
# linked at load time, one that loads and unloads it at run time) run under Wine.
for target in "win32 i686 pei-i386" "win64 x86_64 pei-x86-64"; do
  read -r name cpu format <<<"$target"
  step "windows $name: cross build"
  cmake -S "$root" -B "build/$name" -G Ninja -DTAVI_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$cpu-w64-mingw32.cmake" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  tests/windows/check_dll.sh "build/$name/src/tavi_sound.dll" "$format"
  step "windows $name: hosts under Wine"
  tests/windows/run_under_wine.sh "build/$name" "$name"
done
fi

if [ -x fuzz/run.sh ]; then
  step "fuzz"
  fuzz/run.sh "${TAVI_FUZZ_SECONDS:-45}"
fi

step "all tests passed"
