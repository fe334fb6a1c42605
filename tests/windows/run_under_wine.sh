#!/usr/bin/env bash
# Runs the Windows hosts under Wine, headless: a private PulseAudio daemon with a null sink gives
# Wine's DirectSound a device in real time; Wine's null graphics driver gives windows without a
# display. Each host runs under a timeout, so a hang (an unload that never returns) fails.
# Usage: run_under_wine.sh BUILD_DIR [win32|win64]
set -euo pipefail
build=$(cd "$1" && pwd)
arch=${2:-win32}
work=$(mktemp -d --tmpdir tavi-wine.XXXXXX)
. "$(dirname "$0")/../support/private_pulse.sh"
PA=""
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  pulse_stop
  rm -rf "$work"
}
trap cleanup EXIT

# Fixtures made by real tools: a WAVE file, AVIs with MJPEG or raw video beside PCM audio, an
# AVI of audio alone, and each AVI's audio as ffmpeg decodes it.
ff() { ffmpeg -loglevel error -y "$@"; }
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 1 sine 440 vol 0.5
sox -n -r 44100 -c 2 -b 32 -e floating-point "$work/float.wav" synth 0.25 sine 440 sine 660
ff -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=330:sample_rate=22050 \
  -t 2 -c:v mjpeg -c:a pcm_s16le -ac 1 "$work/mjpeg.avi"
ff -f lavfi -i testsrc=size=32x24:rate=5 -f lavfi -i sine=frequency=550:sample_rate=11025 \
  -t 1 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 -ac 1 "$work/rawvideo.avi"
ff -f lavfi -i sine=frequency=660:sample_rate=44100 -t 1 -ac 2 -c:a pcm_s16le "$work/audio.avi"
ff -f lavfi -i testsrc=size=32x24:rate=5 -f lavfi -i sine=frequency=770:sample_rate=44100 \
  -t 1 -c:v mjpeg -c:a pcm_s24le -ac 2 "$work/ext24.avi"
ff -i "$work/mjpeg.avi" -map 0:a:0 -f s16le "$work/mjpeg.raw"
ff -i "$work/rawvideo.avi" -map 0:a:0 -f u8 "$work/rawvideo.raw"
ff -i "$work/audio.avi" -map 0:a:0 -f s16le "$work/audio.raw"
ff -i "$work/ext24.avi" -map 0:a:0 -f s24le "$work/ext24.raw"

pulse_start "$work" "module-null-sink sink_name=nullsink rate=44100"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=$arch
export HOME=$work/home
wineboot --init >/dev/null 2>&1
wineserver -w
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
wineserver -w

cp "$build/src/tavi_sound.dll" "$build/tests/windows/tavi_conformance.exe" \
  "$build/tests/windows/tavi_unfriendly_host.exe" "$build/tests/windows/tavi_file_replace_test.exe" \
  "$build/tests/windows/tavi_host_scenarios.exe" "$build/tests/windows/tavi_fpu_precision_host.exe" \
  "$work/"
cd "$work"
dir="Z:${work//\//\\}"
run() {
  local limit=$1; shift
  echo "--- $arch: $* (at most ${limit} s)"
  if ! timeout -k 5 "$limit" wine "$@"; then
    echo "$arch: $1 failed or did not finish within ${limit} s"; return 1
  fi
}
run 120 tavi_conformance.exe --wine "$dir\\tone.wav" "$dir\\mjpeg.avi" "$dir\\float.wav"
run 60 tavi_file_replace_test.exe "$dir"
run 120 tavi_unfriendly_host.exe --wine "$dir"
run 180 tavi_unfriendly_host.exe --cycles 30 "$dir"
for scenario in free-playing child-handles fp-unmasked first-calls; do
  run 60 tavi_host_scenarios.exe "$scenario"
done
run 60 tavi_host_scenarios.exe hostile-wav "$dir"
run 120 tavi_fpu_precision_host.exe

# The codec corpus: files from sox, ffmpeg, libsndfile, Python and a byte writer, decoded by the
# platform's codec manager and compared with ffmpeg's decode. TAVI_CORPUS_ROWS picks rows by
# name. A host that ends otherwise than with 0 or 1 (Wine's AVIFile aborts the process on a read
# past a stream's end) fails; each row then runs alone, to name the rows that end it and those
# that fail. The OpenDML AVI above 1 GB is the AVI host's, below.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
"$source_dir/tests/sources/make_codec_corpus.sh" "$work/codec"
cp "$build/tests/windows/tavi_codec_corpus_host.exe" "$work/"
echo "--- $arch: the codec corpus (at most 600 s)"
status=0
timeout -k 5 600 wine tavi_codec_corpus_host.exe "$dir\\codec" "${TAVI_CORPUS_ROWS:-}" || status=$?
if [ "$status" -gt 1 ]; then
  echo "$arch: the codec corpus host ended with status $status; each row alone:"
  for file in $(wine tavi_codec_corpus_host.exe --list "$dir\\codec" "${TAVI_CORPUS_ROWS:-}" | tr -d '\r'); do
    one=0
    timeout -k 5 120 wine tavi_codec_corpus_host.exe "$dir\\codec" "^$file" >"$work/row.log" 2>&1 || one=$?
    [ "$one" -gt 1 ] && echo "$arch: $file ends the host (status $one)"
    [ "$one" -eq 1 ] && { grep '^FAIL' "$work/row.log" || true; }
  done
fi
[ "$status" -eq 0 ] || { echo "$arch: the codec corpus failed"; exit 1; }

# AVIs whose audio streams have no sample size (VBR and CBR MP3, MP2, AAC, AC-3) and an OpenDML
# file above 1 GB, read whole by their streams' own samples; no read past a stream's end.
"$source_dir/tests/platform/avifile/make_avi_material.sh" "$work/avi"
cp "$build/tests/windows/tavi_avi_audio_host.exe" "$work/"
run 300 tavi_avi_audio_host.exe "$dir\\avi"

# Files that another program holds open for writing, and the last error after each null.
held="$work/held"
mkdir -p "$held"
cp "$work/tone.wav" "$work/avi/vbr_mp3.avi" "$work/avi/vbr_mp3.avi.raw" "$held/"
ff -i "$held/tone.wav" -f s16le "$held/tone.wav.raw"
ff -f lavfi -i testsrc=size=32x24:rate=5 -t 1 -c:v mjpeg "$held/video_only.avi"
sox -n -r 44100 -c 2 -b 16 "$held/sweep.wav" synth 3 sine 300-3000 sine 500-5000 vol 0.5
ff -i "$held/sweep.wav" -c:a libmp3lame -b:a 64k "$held/mp3.wav"
ff -i "$held/mp3.wav" -f s16le "$held/mp3.wav.raw"
cp "$build/tests/windows/tavi_held_file_host.exe" "$build/tests/windows/tavi_last_error_host.exe" "$work/"
run 60 tavi_held_file_host.exe "$dir\\held"
run 60 tavi_last_error_host.exe "$dir\\held"
