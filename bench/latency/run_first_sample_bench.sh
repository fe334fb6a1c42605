#!/usr/bin/env bash
# Runs tavi_first_sample_bench against a private PulseAudio daemon with a null sink, on the
# library's pulse output, with the build's tavi for the --to figure, beside the tavi of a baseline
# build (an older commit built apart) when one is given.
#   bench/latency/run_first_sample_bench.sh BUILD_DIR [CLICKS [BASELINE_BUILD_DIR]]
set -eu
bench=$1/bench/tavi_first_sample_bench
for tool in pulseaudio paplay; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (pulseaudio, pulseaudio-utils)"; exit 77; }
done
D=$(mktemp -d)
PA=""
cleanup() {
  [ -n "$PA" ] && kill "$PA" 2>/dev/null && wait "$PA" 2>/dev/null
  rm -rf "$D"
}
trap cleanup EXIT
. "$(dirname "$0")/../../tests/support/private_pulse.sh"
pulse_start "$D" "module-null-sink sink_name=test_sink rate=48000 channels=2" module-always-sink
TAVI_AUDIO=pulse "$bench" "${2:-10}" "$1/tools/tavi/tavi" ${3:+"$3/tools/tavi/tavi"}
