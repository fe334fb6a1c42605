#!/usr/bin/env bash
# The main job: builds the library and its host program, then shows the bundled sound's info,
# plays it on the default output (the null output on a machine without sound, which it says)
# and draws its waveform, in the terminal and as build/release/demo-overview.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The library too, so that `cmake --install build/release` works after the demo.
cmake --build build/release --target tavi tavi_sound >/dev/null
tavi=build/release/tools/tavi/tavi
sound=assets/demo.wav

echo "== devices"
"$tavi" devices
echo
echo "== info"
"$tavi" info "$sound"
echo
echo "== play"
"$tavi" play "$sound"
echo
echo "== overview of the first 60 ms (a band from each column's lowest to its highest sample; ▓ or * the library's mean level)"
"$tavi" overview "$sound" --from 0 --to 60 --height 12
echo
echo "== overview of the whole sound"
"$tavi" overview "$sound" --png build/release/demo-overview.png
