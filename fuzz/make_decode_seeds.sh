#!/usr/bin/env bash
# Writes the seeds of the decode target into fuzz/corpus/decode/: a few milliseconds of each
# compressed WAVE format that sox and ffmpeg write. Run by hand when the seeds should change; the
# results are committed.
set -euo pipefail
cd "$(dirname "$0")"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
out=corpus/decode
rm -rf "$out"
mkdir -p "$out"
sox -V1 -n -r 8000 -c 1 -b 16 /tmp/tavi_seed_src.wav synth 0.06 sine 300-3000
sox -V1 /tmp/tavi_seed_src.wav -e ima-adpcm "$out/ima_adpcm.wav"
sox -V1 /tmp/tavi_seed_src.wav -c 2 -e ms-adpcm "$out/ms_adpcm_stereo.wav"
sox -V1 /tmp/tavi_seed_src.wav -e u-law "$out/mulaw.wav"
sox -V1 /tmp/tavi_seed_src.wav -e a-law "$out/alaw.wav"
sox -V1 /tmp/tavi_seed_src.wav -e gsm-full-rate "$out/gsm.wav"
ff -i /tmp/tavi_seed_src.wav -ar 22050 -c:a libmp3lame -b:a 32k "$out/mp3.wav"
ff -i /tmp/tavi_seed_src.wav -ar 32000 -c:a ac3 -b:a 32k "$out/ac3.wav"
ff -i /tmp/tavi_seed_src.wav -ar 22050 -c:a mp2 -b:a 32k "$out/mp2.wav"
rm -f /tmp/tavi_seed_src.wav
