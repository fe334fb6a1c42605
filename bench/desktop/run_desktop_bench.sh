#!/usr/bin/env bash
# The outputs on the desktops' two sound servers, each private with a null sink as default
# (PulseAudio, and PipeWire with pipewire-pulse at quantum 256), beside paplay in the same runs:
# the time to the first sample, and the gaps in a 10 s tone with three busy processes per core.
# Not for CI: it keeps every core busy for about a minute per server.
#   bench/desktop/run_desktop_bench.sh BUILD_DIR [RUNS] [first|gaps|all]
set -eu
build=$1
runs=${2:-10}
what=${3:-all}
here=$(cd "$(dirname "$0")" && pwd)
tavi=$build/tools/tavi/tavi
host=$build/tests/tavi_output_host
D=$(mktemp -d)
PA=""
cleanup() {
  [ -n "$PA" ] && kill "$PA" 2>/dev/null && wait "$PA" 2>/dev/null
  pipewire_stop 2>/dev/null || true
  rm -rf "$D"
}
trap cleanup EXIT
. "$here/../../tests/support/private_pulse.sh"
. "$here/../../tests/support/private_pipewire.sh"

run() {
  if [ "$what" != gaps ]; then
    echo " first sample ($runs runs each):"
    /usr/bin/python3 "$here/measure.py" first "$tavi" "$host" "$runs"
  fi
  if [ "$what" != first ]; then
    /usr/bin/python3 "$here/measure.py" gaps "$tavi" "$(((runs + 2) / 3))"
  fi
}

echo "== PulseAudio $(pulseaudio --version | awk '{print $2}')"
pulse_start "$D/pa" "module-null-sink sink_name=test_sink rate=48000 channels=2" \
  module-always-sink >/dev/null
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
# A fresh null sink plays new streams at once once it has been suspended and resumed.
pactl suspend-sink test_sink 1 && pactl suspend-sink test_sink 0
run
pulse_stop

if pipewire_found; then
  echo "== PipeWire $(pipewire --version | awk '/libpipewire/ {print $4; exit}') (pipewire-pulse)"
  pipewire_start "$D/pw" test_sink 256
  run
  pipewire_stop
else
  echo "== PipeWire not measured: $PW_MISSING"
fi
