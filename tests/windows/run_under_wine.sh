#!/usr/bin/env bash
# Runs the Windows conformance test under 32-bit Wine, headless: a private PulseAudio daemon with
# a null sink gives Wine's DirectSound a device in real time; Wine's null graphics driver gives
# windows without a display. Usage: run_under_wine.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/tavi-wine.XXXXXX)
pa_pid=""
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  [ -n "$pa_pid" ] && kill "$pa_pid" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Fixtures made by real tools.
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 1 sine 440 vol 0.5
sox -n -r 44100 -c 2 -b 32 -e floating-point "$work/float.wav" synth 0.25 sine 440 sine 660
ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=330:sample_rate=22050 \
  -t 2 -c:v mjpeg -c:a pcm_s16le -ac 1 "$work/clip.avi"

mkdir -p "$work/home" "$work/rt"
HOME=$work/home XDG_RUNTIME_DIR=$work/rt pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
  -L "module-null-sink sink_name=nullsink rate=44100" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/rt/native" >"$work/pulse.log" 2>&1 &
pa_pid=$!
export PULSE_SERVER=unix:$work/rt/native
for _ in $(seq 50); do [ -S "$work/rt/native" ] && break; sleep 0.1; done

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
export HOME=$work/home
wineboot --init >/dev/null 2>&1
wineserver -w
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
wineserver -w

cp "$build/src/tavi_sound.dll" "$build/tests/windows/tavi_conformance.exe" "$work/"
cd "$work"
wine tavi_conformance.exe --wine "Z:${work//\//\\}\\tone.wav" "Z:${work//\//\\}\\clip.avi" \
  "Z:${work//\//\\}\\float.wav"
