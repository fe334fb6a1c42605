#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/: small WAVE and AVI
# files made by sox and ffmpeg, and the hand-built resource images of the tests. Run by hand
# when the seeds should change; the results are committed.
set -euo pipefail
cd "$(dirname "$0")"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
wave=corpus/riff_wave
avi=corpus/avi_reader
rm -rf "$wave" "$avi"
mkdir -p "$wave" "$avi"

sox -V1 -r 8000 -n -b 8 -e unsigned -c 1 "$wave/u8_odd.wav" synth 31s sine 440
sox -V1 -r 8000 -n -b 16 -c 2 "$wave/s16_stereo.wav" synth 16s sine 440
sox -V1 -r 8000 -n -b 24 -c 1 "$wave/s24_extensible.wav" synth 8s sine 440
ff -f lavfi -i "sine=sample_rate=8000" -t 0.002 -metadata title=t -c:a pcm_s16le "$wave/list.wav"
ff -f lavfi -i "sine=sample_rate=8000" -t 0.002 -c:a pcm_s16le -f wav - > "$wave/pipe.wav"
cp ../tests/sources/data/*.wav "$wave/"

tone=(-f lavfi -i "sine=sample_rate=8000")
ff "${tone[@]}" -t 0.01 -c:a pcm_u8 "$avi/audio_only.avi"
ff -f lavfi -i "testsrc=size=16x16:rate=10" "${tone[@]}" -t 0.2 -map 0:v -map 1:a \
   -c:v rawvideo -pix_fmt gray -c:a pcm_s16le "$avi/video_audio.avi"
ff "${tone[@]}" -f lavfi -i "sine=sample_rate=4000" -t 0.01 -map 0:a -map 1:a -c:a pcm_s16le \
   "$avi/two_audio.avi"
# A hand-built AVI without idx1 whose chunks sit in LIST rec groups.
python3 - "$avi/rec_no_index.avi" <<'PY'
import struct, sys
def chunk(i, d):
    return i + struct.pack("<I", len(d)) + d + (b"\0" if len(d) % 2 else b"")
def lst(t, cs):
    return chunk(b"LIST", t + b"".join(cs))
avih = struct.pack("<10I", 100000, 0, 0, 0, 2, 0, 1, 0, 0, 0) + bytes(16)
strh = b"auds" + struct.pack("<4I", 0, 0, 0, 0) + struct.pack("<8I", 1, 8000, 0, 6, 0, 0, 1, 0) + bytes(8)
strf = struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 8)
hdrl = lst(b"hdrl", [chunk(b"avih", avih), lst(b"strl", [chunk(b"strh", strh), chunk(b"strf", strf)])])
movi = lst(b"movi", [lst(b"rec ", [chunk(b"00wb", bytes(range(3)))]), lst(b"rec ", [chunk(b"00wb", bytes(range(3, 6)))])])
body = b"AVI " + hdrl + movi
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
ls -l "$wave" "$avi"
