#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target into ROOT/<target>/ (default: fuzz/corpus, which
# fuzz/run.sh reads): small WAVE and AVI files made by sox and ffmpeg, the hand-built ones of
# hand_seeds.py and the hand-built resource images of the tests. Run by hand when the seeds
# should change; the results are committed.
set -euo pipefail
cd "$(dirname "$0")"
root=${1:-corpus}
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
wave=$root/riff_wave
avi=$root/avi_reader
decode=$root/decode
whole=$root/open_wave
rm -rf "$wave" "$avi" "$decode" "$whole"
mkdir -p "$wave" "$avi" "$decode" "$whole"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# riff_wave: PCM WAVE files as sox and ffmpeg write them, and the tests' hand-built ones.
sox -V1 -r 8000 -n -b 8 -e unsigned -c 1 "$wave/u8_odd.wav" synth 31s sine 440
sox -V1 -r 8000 -n -b 16 -c 2 "$wave/s16_stereo.wav" synth 16s sine 440
sox -V1 -r 8000 -n -b 24 -c 1 "$wave/s24_extensible.wav" synth 8s sine 440
ff -f lavfi -i "sine=sample_rate=8000" -t 0.002 -metadata title=t -c:a pcm_s16le "$wave/list.wav"
ff -f lavfi -i "sine=sample_rate=8000" -t 0.002 -c:a pcm_s16le -f wav - > "$wave/pipe.wav"
cp ../tests/sources/data/*.wav "$wave/"

# avi_reader: ffmpeg's AVIs with audio, video or two audio streams, and a hand-built one.
tone=(-f lavfi -i "sine=sample_rate=8000")
ff "${tone[@]}" -t 0.01 -c:a pcm_u8 "$avi/audio_only.avi"
ff -f lavfi -i "testsrc=size=16x16:rate=10" "${tone[@]}" -t 0.2 -map 0:v -map 1:a \
   -c:v rawvideo -pix_fmt gray -c:a pcm_s16le "$avi/video_audio.avi"
ff "${tone[@]}" -f lavfi -i "sine=sample_rate=4000" -t 0.01 -map 0:a -map 1:a -c:a pcm_s16le \
   "$avi/two_audio.avi"
python3 hand_seeds.py avi_reader "$avi"

# decode: a few milliseconds of each compressed WAVE format that sox and ffmpeg write.
src=$scratch/src.wav
sox -V1 -n -r 8000 -c 1 -b 16 "$src" synth 0.06 sine 300-3000
sox -V1 "$src" -e ima-adpcm "$decode/ima_adpcm.wav"
sox -V1 "$src" -c 2 -e ms-adpcm "$decode/ms_adpcm_stereo.wav"
sox -V1 "$src" -e u-law "$decode/mulaw.wav"
sox -V1 "$src" -e a-law "$decode/alaw.wav"
sox -V1 "$src" -e gsm-full-rate "$decode/gsm.wav"
ff -i "$src" -ar 22050 -c:a libmp3lame -b:a 32k "$decode/mp3.wav"
ff -i "$src" -ar 32000 -c:a ac3 -b:a 32k "$decode/ac3.wav"
ff -i "$src" -ar 22050 -c:a mp2 -b:a 32k "$decode/mp2.wav"

# open_wave: hand-built WAVE and AVI files, sound or not, for the whole open.
python3 hand_seeds.py open_wave "$whole"

for target in "$wave" "$avi" "$decode" "$whole"; do
  echo "$(find "$target" -type f | wc -l) seeds in $target"
done
