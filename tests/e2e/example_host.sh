#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds the plain C example against the
# installed CMake package and against the pkg-config file.
set -euo pipefail
build=$1; source=$2
prefix=$(mktemp -d --tmpdir tavi-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$source/examples" -B "$prefix/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/example" >/dev/null
LD_LIBRARY_PATH="$prefix/lib:$prefix/lib64:${LD_LIBRARY_PATH:-}" "$prefix/example/play_tone"
pcdir=$(dirname "$(find "$prefix" -name tavi_sound.pc | head -1)")
cc -Werror -Wall -o "$prefix/play_tone_pc" "$source/examples/play_tone.c" $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs tavi_sound) -lm
soname=$(objdump -p "$(find "$prefix" -name 'libtavi_sound.so.*.*' | head -1)" | awk '/SONAME/ {print $2}')
[ "$soname" = libtavi_sound.so.0 ] || { echo "SONAME is $soname"; exit 1; }
echo "example host built against the installed package (SONAME $soname)"
