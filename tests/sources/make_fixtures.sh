#!/usr/bin/env bash
# Writes the sound fixtures of the source tests into $1 (default $TAVI_FIXTURE_DIR/sources):
# WAVE files made by sox, libsndfile and ffmpeg, AVI files made by ffmpeg, and beside each the
# bytes that the tool itself decodes from it (.raw), which the library must reproduce exactly.
# Safe to run from several tests at once: one run writes, under a lock, and the others find the
# fixtures made by this very script and leave at once.
set -euo pipefail
script=$(readlink -f "$0")
out=${1:-${TAVI_FIXTURE_DIR:?give the output folder}/sources}
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
if cmp -s "$script" "$out/fixtures.done"; then exit 0; fi
rm -f "$out/fixtures.done"
cd "$out"
command -v sox >/dev/null || { echo "make_fixtures: sox is missing" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make_fixtures: ffmpeg is missing" >&2; exit 1; }
command -v sndfile-convert >/dev/null || { echo "make_fixtures: sndfile-convert is missing" >&2; exit 1; }
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# WAVE files by sox, each with its raw decode by sox.
sox -V1 -r 8000 -n -b 8 -e unsigned -c 1 sox_u8_mono.wav synth 2401s sine 440   # odd data size
sox -V1 -n -r 22050 -b 16 -c 1 sox_s16_mono.wav synth 0.5 sine 440
sox -V1 -n -r 44100 -b 16 -c 2 sox_s16_stereo.wav synth 0.25 sine 440 sine 660
for f in sox_u8_mono sox_s16_mono sox_s16_stereo; do
  sox "$f.wav" -t raw "$f.raw"
done

# WAVE files rewritten by libsndfile.
sndfile-convert -pcm16 sox_s16_stereo.wav sndfile_s16_stereo.wav
sndfile-convert -pcmu8 sox_u8_mono.wav sndfile_u8_mono.wav
sox sndfile_s16_stereo.wav -t raw sndfile_s16_stereo.raw
sox sndfile_u8_mono.wav -t raw sndfile_u8_mono.raw
# A LIST INFO chunk after an odd-sized "data" chunk and its pad byte.
sndfile-metadata-set --str-comment "tavi fixture" --str-title chime sndfile_u8_mono.wav sndfile_u8_list.wav
cp sndfile_u8_mono.raw sndfile_u8_list.raw

# WAVE files by ffmpeg: a LIST INFO chunk between "fmt " and "data", and one written to a pipe,
# whose RIFF and "data" sizes are left at 0xFFFFFFFF.
ff -f lavfi -i "sine=frequency=440:sample_rate=11025" -t 0.4 -metadata title=tavi -c:a pcm_s16le ffmpeg_list.wav
ff -f lavfi -i "sine=frequency=550:sample_rate=11025" -t 0.4 -c:a pcm_s16le -f wav - > ffmpeg_pipe.wav
sox -V1 ffmpeg_list.wav -t raw ffmpeg_list.raw
ff -f lavfi -i "sine=frequency=550:sample_rate=11025" -t 0.4 -c:a pcm_s16le -f s16le ffmpeg_pipe.raw

# WAVEFORMATEXTENSIBLE records of PCM (a 40-byte "fmt "): ffmpeg writes them above 16 bits or
# above 48000 Hz, sox above 16 bits (with a "fact" chunk).
ff -f lavfi -i "sine=frequency=440:sample_rate=96000" -t 0.5 -ac 2 -c:a pcm_s16le ffmpeg_ext_s16_96k.wav
ff -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 0.5 -c:a pcm_s24le ffmpeg_ext_s24_mono.wav
sox -V1 -n -r 48000 -b 32 -c 2 sox_ext_s32_stereo.wav synth 0.2 sine 440 sine 660
ff -i ffmpeg_ext_s16_96k.wav -c:a pcm_s16le -f s16le ffmpeg_ext_s16_96k.raw
ff -i ffmpeg_ext_s24_mono.wav -c:a pcm_s24le -f s24le ffmpeg_ext_s24_mono.raw
sox sox_ext_s32_stereo.wav -t raw sox_ext_s32_stereo.raw

# Rates above 100000 Hz, which DirectSound 9 plays.
ff -f lavfi -i "sine=frequency=440:sample_rate=176400" -t 0.2 -c:a pcm_s16le ffmpeg_176k.wav
sox -V1 -n -r 192000 -b 24 -c 2 sox_ext_s24_192k.wav synth 0.2 sine 440 sine 660
ff -i ffmpeg_176k.wav -c:a pcm_s16le -f s16le ffmpeg_176k.raw
sox sox_ext_s24_192k.wav -t raw sox_ext_s24_192k.raw

# 32-bit IEEE float in each record the tools write: sox an 18-byte one with "fact", libsndfile
# a 16-byte one with "fact" and "PEAK", ffmpeg an extensible one. 64-bit float has no buffer.
sox -V1 -n -r 44100 -b 32 -e floating-point -c 2 sox_f32_stereo.wav synth 0.25 sine 440 sine 660
sndfile-convert -float32 sox_f32_stereo.wav sndfile_f32_stereo.wav
ff -f lavfi -i "sine=frequency=440:sample_rate=96000" -t 0.2 -c:a pcm_f32le ffmpeg_ext_f32_96k.wav
ff -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 0.2 -c:a pcm_f64le ffmpeg_ext_f64.wav
sox sox_f32_stereo.wav -t f32 sox_f32_stereo.raw
sox sndfile_f32_stereo.wav -t f32 sndfile_f32_stereo.raw
ff -i ffmpeg_ext_f32_96k.wav -c:a pcm_f32le -f f32le ffmpeg_ext_f32_96k.raw
# DC at +0.5 and -0.5 (8000 Hz stereo, 0.1 s) in each integer width, written by sox from
# ffmpeg's exact values: every width draws them at the same level.
ff -f lavfi -i "aevalsrc=0.5|-0.5:s=8000:d=0.1" -f f32le sox_dc.f32
for bits in 8 16 24 32; do
  encoding=signed-integer; [ "$bits" = 8 ] && encoding=unsigned-integer
  sox -V1 -D -t f32 -r 8000 -c 2 sox_dc.f32 -b "$bits" -e "$encoding" "sox_dc_$bits.wav"
done
# A 1 kHz tone at -6 dBFS, for the level of what is played.
sox -V1 -n -r 48000 -b 32 -e floating-point -c 1 sox_f32_minus6.wav synth 1 sine 1000 vol -6dB

# AVI files by ffmpeg, 10 fps video of 20 frames where there is video.
video=(-f lavfi -i "testsrc=size=64x48:rate=10")
tone() { echo "sine=frequency=$1:sample_rate=$2"; }
ff "${video[@]}" -f lavfi -i "$(tone 440 22050)" -t 2 -map 0:v -map 1:a \
   -c:v mjpeg -c:a pcm_s16le avi_video_audio.avi
ff -f lavfi -i "$(tone 440 22050)" -f lavfi -i "$(tone 880 11025)" -t 1.5 -map 0:a -map 1:a \
   -c:a:0 pcm_u8 -c:a:1 pcm_s16le avi_two_audio.avi
ff -f lavfi -i "$(tone 660 44100)" -t 1 -ac 2 -c:a pcm_s16le avi_audio_only.avi
ff "${video[@]}" -t 2 -c:v mjpeg avi_video_only.avi
# Above 16 bits and in float ffmpeg writes the audio's format as a WAVEFORMATEXTENSIBLE.
ff "${video[@]}" -f lavfi -i "$(tone 550 44100)" -t 1 -map 0:v -map 1:a -ac 2 \
   -c:v mjpeg -c:a pcm_s24le avi_ext_s24.avi
ff -f lavfi -i "$(tone 770 48000)" -t 1 -c:a pcm_f32le avi_ext_f32.avi

ff -i avi_video_audio.avi -map 0:a:0 -c:a pcm_s16le -f s16le avi_video_audio.raw
ff -i avi_two_audio.avi -map 0:a:0 -c:a pcm_u8 -f u8 avi_two_audio.raw
ff -i avi_two_audio.avi -map 0:a:1 -c:a pcm_s16le -f s16le avi_two_audio.second.raw
ff -i avi_audio_only.avi -map 0:a:0 -c:a pcm_s16le -f s16le avi_audio_only.raw
ff -i avi_ext_s24.avi -map 0:a:0 -c:a pcm_s24le -f s24le avi_ext_s24.raw
ff -i avi_ext_f32.avi -map 0:a:0 -c:a pcm_f32le -f f32le avi_ext_f32.raw

cp "$script" fixtures.done
echo "make_fixtures: written to $out"
