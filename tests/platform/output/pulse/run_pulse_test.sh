#!/usr/bin/env bash
# Plays through the PulseAudio driver into a private daemon's null sink and checks a recording
# of its monitor. Skips (exit 77) where PulseAudio is not installed.
set -u
check=$1
for tool in pulseaudio parec; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (Debian packages pulseaudio and pulseaudio-utils)"
    exit 77
  fi
done

D=$(mktemp -d)
PA=""
PR=""
cleanup() {
  [ -n "$PR" ] && kill "$PR" 2>/dev/null && wait "$PR" 2>/dev/null
  [ -n "$PA" ] && kill "$PA" 2>/dev/null && wait "$PA" 2>/dev/null
  rm -rf "$D"
}
trap cleanup EXIT
. "$(dirname "$0")/../../../support/private_pulse.sh"
pulse_start "$D" "module-null-sink sink_name=test_sink rate=48000 channels=2" module-always-sink ||
  exit 1

parec --latency-msec=10 -d test_sink.monitor --format=s16le --rate=48000 --channels=2 --raw \
  >"$D/cap.raw" &
PR=$!
sleep 3  # a fresh null sink feeds a new stream nothing for ~2 s unless a reader runs first

TAVI_AUDIO=pulse "$check" play "$D/report" || exit 1
sleep 0.5
kill "$PR"; wait "$PR" 2>/dev/null; PR=""
"$check" check "$D/cap.raw" "$D/report"
