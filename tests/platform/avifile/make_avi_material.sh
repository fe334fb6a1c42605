#!/usr/bin/env bash
# Writes AVIs as ffmpeg writes them for users into $1 (default $TAVI_FIXTURE_DIR/avi): MP3 at
# variable and constant bit rates with and without video, MP3 at 8 kHz, AAC, MP2, AC-3, and an
# OpenDML file above 1 GB (a raw grey video, written in about 2 s, 1.1 GB on disk), each 30 s or
# more, and beside each ffmpeg's own decode of its audio (.raw). Their streams have no sample
# size: one chunk is one sample, and only the stream's own samples tell where its bytes end.
#
# corpus.txt lists them as the codec corpus does (FILE KIND RATE CHANNELS BITS LINUX WINE): WINE
# "no" where Wine has no codec for the stream, whose open must then give no wave and no abort;
# "part" where the platform's AVIFile reads the first RIFF part only (an OpenDML file). LINUX "no":
# the codec manager may have no decoder for it (then no wave, and its reason says so).
# TAVI_AVI_SKIP_LARGE=1 leaves out the file above 1 GB. Safe to run from several tests at once.
set -euo pipefail
script=$(readlink -f "$0")
out=${1:-${TAVI_FIXTURE_DIR:?give the output folder}/avi}
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
stamp="$(cat "$script") large=${TAVI_AVI_SKIP_LARGE:-0}"
if [ -f "$out/material.done" ] && [ "$(cat "$out/material.done")" = "$stamp" ]; then exit 0; fi
rm -f "$out/material.done"
cd "$out"
command -v sox >/dev/null || { echo "make_avi_material: sox is missing" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make_avi_material: ffmpeg is missing" >&2; exit 1; }
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Sweeps, different in each channel, so that a lag or a swapped channel shows.
sox -V1 -n -r 44100 -c 2 -b 16 src.wav synth 30 sine 300-3000 sine 500-5000 vol 0.5
sox -V1 -n -r 8000 -c 1 -b 16 src_8k.wav synth 30 sine 200-3500 vol 0.5
video=(-f lavfi -i "testsrc=size=64x48:rate=10")
: >corpus.txt
row() { echo "$*" >>corpus.txt; }
# ffmpeg's decode of the first audio stream, in the row's width.
decode() { ff -i "$1" -map 0:a:0 -c:a pcm_s16le -f s16le "$1.raw"; }

ff -i src.wav -c:a libmp3lame -q:a 2 vbr_mp3.avi
row vbr_mp3.avi lossy 44100 2 16 yes yes
ff "${video[@]}" -i src.wav -t 30 -c:v mjpeg -c:a libmp3lame -q:a 2 vbr_mp3_video.avi
row vbr_mp3_video.avi lossy 44100 2 16 yes yes
ff -i src.wav -c:a libmp3lame -b:a 128k cbr_mp3.avi
row cbr_mp3.avi lossy 44100 2 16 yes yes
ff "${video[@]}" -i src.wav -t 30 -c:v mjpeg -c:a libmp3lame -b:a 128k cbr_mp3_video.avi
row cbr_mp3_video.avi lossy 44100 2 16 yes yes
ff -i src_8k.wav -c:a libmp3lame -b:a 24k mp3_8k.avi
row mp3_8k.avi lossy 8000 1 16 yes yes
ff "${video[@]}" -i src.wav -t 30 -c:v mjpeg -c:a mp2 -b:a 192k mp2_video.avi
row mp2_video.avi lossy 44100 2 16 yes yes
ff -i src.wav -c:a mp2 -b:a 192k mp2.avi
row mp2.avi lossy 44100 2 16 yes yes
ff -i src.wav -c:a aac aac.avi
row aac.avi lossy 44100 2 16 no no
ff "${video[@]}" -i src.wav -t 30 -c:v mjpeg -c:a aac aac_video.avi
row aac_video.avi lossy 44100 2 16 no no
ff "${video[@]}" -i src.wav -t 30 -c:v mjpeg -c:a ac3 ac3_video.avi
row ac3_video.avi lossy 44100 2 16 yes no
ff -i src.wav -c:a pcm_s16le pcm.avi
row pcm.avi exact 44100 2 16 yes yes
ff "${video[@]}" -i src_8k.wav -t 30 -c:v mjpeg -c:a adpcm_ima_wav ima_adpcm_video.avi
row ima_adpcm_video.avi exact 8000 1 16 yes yes
if [ "${TAVI_AVI_SKIP_LARGE:-0}" != 1 ]; then
  # Past 1 GB ffmpeg goes on in a RIFF AVIX part: 30 s of 1080p grey frames, 3 MB each.
  ff -f lavfi -i "color=c=gray:s=1920x1080:r=12" -i src.wav -t 30 -c:v rawvideo \
    -pix_fmt yuv420p -c:a libmp3lame -b:a 128k opendml_mp3.avi
  row opendml_mp3.avi lossy 44100 2 16 yes part
fi
while read -r file _; do decode "$file"; done <corpus.txt
rm -f src.wav src_8k.wav
echo "$stamp" >material.done
