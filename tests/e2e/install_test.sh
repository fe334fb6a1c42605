#!/usr/bin/env bash
# The package as a user meets it: built as scripts/demo.sh builds it (the tool and the library
# only), installed, moved elsewhere, then used through pkg-config (the README's snippet, as
# written), through find_package with include(TaviResources), and as the tool and its man page.
# Usage: install_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d --tmpdir tavi-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL $*"; exit 1; }

cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVI_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" --target tavi tavi_sound --parallel 4 >/dev/null
cmake --install "$work/build" --prefix "$work/first" >/dev/null || fail "the install after the demo's build"
mv "$work/first" "$work/moved"
prefix=$work/moved
export LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}"

# pkg-config answers with the moved prefix.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs tavi_sound)
case "$flags" in *"$prefix/lib/pkgconfig/../../include"*"$prefix/lib/pkgconfig/../../lib"*|*"$prefix/lib/pkgconfig/../../lib"*"$prefix/lib/pkgconfig/../../include"*) ;;
  *) fail "pkg-config gives '$flags' for a package in $prefix" ;; esac

# The README's C snippet, exactly as the README has it, plays on the capture output.
awk '/^## Using it/ {on = 1} on && /^```c$/ {grab = 1; next} grab && /^```$/ {exit} grab' \
  "$source/README.md" > "$work/snippet.c"
[ -s "$work/snippet.c" ] || fail "no C snippet under 'Using it' in the README"
# shellcheck disable=SC2086
cc -Wall -Werror -o "$work/snippet" "$work/snippet.c" $flags
(cd "$source" && TAVI_AUDIO="capture:$work/snippet.wav" "$work/snippet") || fail "the README snippet exits $?"
heard=$(sox "$work/snippet.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
awk -v r="${heard:-0}" 'BEGIN {exit !(r > 0.01)}' || fail "the README snippet played nothing (RMS ${heard:-none})"

# The README's rpath form runs without LD_LIBRARY_PATH; the companion library is installed too.
# shellcheck disable=SC2086
cc -Wall -Werror -o "$work/rpath_snippet" "$work/snippet.c" $flags -Wl,-rpath,"$(pkg-config --variable=libdir tavi_sound)"
(cd "$source" && env -u LD_LIBRARY_PATH TAVI_AUDIO=null "$work/rpath_snippet") || fail "the README's rpath host exits $?"
[ -f "$prefix/include/tavi_describe.h" ] && [ -e "$prefix/lib/libtavi_describe.so.0" ] || fail "the companion library is not installed"

# find_package, then include(TaviResources) as the README shows it, embeds a sound.
mkdir "$work/host"
cp "$source/assets/demo.wav" "$work/host/chime.wav"
cat > "$work/host/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(resource_host LANGUAGES C)
find_package(tavi_sound REQUIRED)
include(TaviResources)
add_executable(resource_host host.c)
target_link_libraries(resource_host PRIVATE tavi_sound::tavi_sound)
tavi_add_resources(resource_host CHIME chime.wav)
CM
cat > "$work/host/host.c" <<'C'
#include <stdio.h>
#include <tavi_sound.h>
int main(void) {
    WaveInfo info;
    WaveObject* wave = AudioOpenWave(0, 0, "chime");
    if (wave == NULL || wave->GetInfo(wave, &info) != NULL) return 1;
    printf("chime: %d ms\n", info.durationMs);
    return wave->Close(wave) == NULL ? 0 : 1;
}
C
cmake -S "$work/host" -B "$work/host/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "find_package with include(TaviResources)"
cmake --build "$work/host/build" >/dev/null
out=$(TAVI_AUDIO=null "$work/host/build/resource_host") || fail "the resource host exits $?"
[ "$out" = "chime: 1500 ms" ] || fail "the resource host says '$out'"

# The companion library through its CMake target and its pkg-config file.
mkdir "$work/describe"
cat > "$work/describe/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(describe_host LANGUAGES C)
find_package(tavi_sound REQUIRED)
add_executable(describe_host host.c)
target_link_libraries(describe_host PRIVATE tavi_sound::describe)
CM
cat > "$work/describe/host.c" <<'C'
#include <stdio.h>
#include <tavi_describe.h>
int main(int argc, char** argv) {
    TaviDescription d;
    d.size = sizeof(d);
    if (argc < 2 || TaviDescribeFile(argv[1], &d) != 1) return 1;
    printf("%s %u\n", d.codecName, d.sampleRate);
    return 0;
}
C
cmake -S "$work/describe" -B "$work/describe/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "find_package for tavi_sound::describe"
cmake --build "$work/describe/build" >/dev/null || fail "a host of tavi_sound::describe does not build"
[ "$("$work/describe/build/describe_host" "$source/assets/demo.wav")" = "pcm_s16le 22050" ] || fail "the tavi_sound::describe host"
# shellcheck disable=SC2046
cc -Wall -Werror -o "$work/describe_pc" "$work/describe/host.c" $(pkg-config --cflags --libs tavi_describe) || fail "pkg-config tavi_describe"
[ "$("$work/describe_pc" "$source/assets/demo.wav")" = "pcm_s16le 22050" ] || fail "the pkg-config tavi_describe host"

# The tool and its man page.
"$prefix/bin/tavi" --version | grep -q "^tavi $(pkg-config --modversion tavi_sound) " || fail "tavi --version"
[ -f "$prefix/share/man/man1/tavi.1" ] || fail "no man page"
if command -v groff >/dev/null; then
  page=$(groff -man -Tutf8 -ww "$prefix/share/man/man1/tavi.1" 2>"$work/groff.err")
  [ ! -s "$work/groff.err" ] || fail "the man page: $(head -3 "$work/groff.err")"
  printf '%s' "$page" | sed 's/.\x08//g' | grep -q 'EXIT STATUS' || fail "the man page has no EXIT STATUS"
fi
echo "the package installs after the demo's build, moves, and works as the README says"
