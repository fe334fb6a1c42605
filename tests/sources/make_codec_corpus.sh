#!/usr/bin/env bash
# Writes the corpus of sound files as users have them into $1 (default
# $TAVI_FIXTURE_DIR/codec): compressed WAVs made by sox and ffmpeg, AVIs made by ffmpeg, an RF64
# file, multichannel and 64-bit float WAVs, and beside each ffmpeg's own decode of its first
# audio stream (.raw), which the library is compared with.
#
# corpus.txt lists one file a line, the table that every host of the corpus reads:
#   FILE KIND RATE CHANNELS BITS LINUX WINE
# KIND is exact (within 1 LSB) or lossy (aligned, 40 dB SNR); BITS the decoded width (64: float);
# LINUX and WINE say whether that build opens it (yes) or, for WINE, whether the platform gives
# no wave (no): its codec manager lacks the codec, or its AVIFile reads no stream of the file.
# Safe to run from several tests at once: one run writes, under a lock; the others find the
# corpus made by this very script and leave at once.
set -euo pipefail
script=$(readlink -f "$0")
out=${1:-${TAVI_FIXTURE_DIR:?give the output folder}/codec}
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
if cmp -s "$script" "$out/corpus.done"; then exit 0; fi
rm -f "$out/corpus.done"
cd "$out"
command -v sox >/dev/null || { echo "make_codec_corpus: sox is missing" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make_codec_corpus: ffmpeg is missing" >&2; exit 1; }
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Sweeps, different in each channel, so that a lag or a swapped channel shows.
sox -V1 -n -r 44100 -c 2 -b 16 src_44k_stereo.wav synth 2 sine 300-3000 sine 500-5000 vol 0.5
sox -V1 -n -r 48000 -c 2 -b 16 src_48k_stereo.wav synth 2 sine 300-3000 sine 500-5000 vol 0.5
sox -V1 -n -r 22050 -c 1 -b 16 src_22k_mono.wav synth 2 sine 200-4000 vol 0.5
sox -V1 -n -r 8000 -c 1 -b 16 src_8k_mono.wav synth 2 sine 200-3000 vol 0.5
sox -V1 -n -r 8000 -c 2 -b 16 src_8k_stereo.wav synth 2 sine 200-3000 sine 400-2000 vol 0.5
video=(-f lavfi -i testsrc=size=64x48:rate=10)

rows=()
row() { rows+=("$*"); }

# Compressed WAVs.
sox -V1 src_22k_mono.wav -e ima-adpcm sox_ima_adpcm.wav
row sox_ima_adpcm.wav exact 22050 1 16 yes yes
ff -i src_44k_stereo.wav -c:a adpcm_ima_wav ffmpeg_ima_adpcm_stereo.wav
row ffmpeg_ima_adpcm_stereo.wav exact 44100 2 16 yes yes
sox -V1 src_44k_stereo.wav -e ms-adpcm sox_ms_adpcm_stereo.wav
row sox_ms_adpcm_stereo.wav exact 44100 2 16 yes yes
sox -V1 src_8k_mono.wav -e u-law sox_mulaw.wav
row sox_mulaw.wav exact 8000 1 16 yes yes
sox -V1 src_8k_stereo.wav -e a-law sox_alaw_stereo.wav
row sox_alaw_stereo.wav exact 8000 2 16 yes yes
sox -V1 src_8k_mono.wav -e gsm-full-rate sox_gsm.wav
row sox_gsm.wav exact 8000 1 16 yes yes
ff -i src_44k_stereo.wav -c:a libmp3lame -b:a 128k ffmpeg_mp3_stereo.wav
row ffmpeg_mp3_stereo.wav lossy 44100 2 16 yes yes

# AVIs: ffmpeg's default (MPEG-4 video, MP3 audio), then AC-3, IMA ADPCM and mu-law audio.
ff "${video[@]}" -i src_44k_stereo.wav -t 2 avi_default_mp3.avi
row avi_default_mp3.avi lossy 44100 2 16 yes yes
ff "${video[@]}" -i src_48k_stereo.wav -t 2 -c:a ac3 avi_ac3.avi
row avi_ac3.avi lossy 48000 2 16 yes no
ff "${video[@]}" -i src_22k_mono.wav -t 2 -c:a adpcm_ima_wav avi_ima_adpcm.avi
row avi_ima_adpcm.avi exact 22050 1 16 yes yes
# Audio only: the length comes from the stream's own blocks, and the record's byte rate is
# ffmpeg's placeholder (16000), below the real one: read by its samples, whole on Wine too.
ff -i src_44k_stereo.wav -c:a adpcm_ima_wav avi_ima_adpcm_audio_only.avi
row avi_ima_adpcm_audio_only.avi exact 44100 2 16 yes yes
ff "${video[@]}" -i src_8k_mono.wav -t 2 -c:a pcm_mulaw avi_mulaw.avi
row avi_mulaw.avi exact 8000 1 16 yes yes
# 5.1 AC-3 in a WAV: ffmpeg writes an extensible record whose SubFormat is AC-3's tag.
sox -V1 -n -r 48000 -c 6 -b 16 src_48k_5_1.wav synth 2 sine 300-3000 sine 500-5000 sine 200-2000 sine 40-120 sine 400-4000 sine 600-6000 vol 0.4
ff -i src_48k_5_1.wav -c:a ac3 wav_ac3_5_1.wav
row wav_ac3_5_1.wav lossy 48000 6 16 yes no

# RF64: the RIFF and "data" sizes are 0xFFFFFFFF, the real ones in "ds64".
ff -i src_44k_stereo.wav -rf64 always -c:a pcm_s16le rf64_s16_stereo.wav
row rf64_s16_stereo.wav exact 44100 2 16 yes yes

# Wider than stereo, and 64-bit float: Windows opens them already.
sox -V1 -n -r 48000 -c 6 -b 24 wav_5_1_s24.wav synth 1 sine 300 sine 400 sine 500 sine 60 sine 700 sine 800 vol 0.4
row wav_5_1_s24.wav exact 48000 6 24 yes yes
sox -V1 -n -r 44100 -c 8 -b 16 wav_7_1_s16.wav synth 1 sine 300 sine 400 sine 500 sine 60 sine 700 sine 800 sine 900 sine 1000 vol 0.4
row wav_7_1_s16.wav exact 44100 8 16 yes yes
sox -V1 -n -r 44100 -c 2 -b 64 -e floating-point wav_f64_stereo.wav synth 1 sine 440 sine 660 vol 0.5
row wav_f64_stereo.wav exact 44100 2 64 yes yes

: >corpus.txt
for r in "${rows[@]}"; do
  read -r file _ _ _ bits _ <<<"$r"
  case $bits in
    16) f=s16le ;;
    24) f=s24le ;;
    64) f=f64le ;;
  esac
  ff -i "$file" -map 0:a:0 -f "$f" "$file.raw"
  echo "$r" >>corpus.txt
done
rm -f src_*.wav
cp "$script" corpus.done
