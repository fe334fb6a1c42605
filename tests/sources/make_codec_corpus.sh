#!/usr/bin/env bash
# Writes the corpus of sound files as users have them into $1 (default
# $TAVI_FIXTURE_DIR/codec), made by five writers: sox, ffmpeg, libsndfile's sndfile-convert,
# Python's wave module and a byte writer of the layouts that real files show (data before fmt,
# odd chunks and their pads, LIST/INFO, bext, JUNK, cue, fact and id3 chunks, a RIFF size of 0,
# extensible records whose masks name more or no speakers, MP3 that starts with an ID3 tag).
# Every codec at the rates it allows, 30 s and more for each, AVIs with and without video. Beside
# each file, ffmpeg's own decode of its first audio stream (.raw), which the library is compared
# with.
#
# corpus.txt lists one file a line, the table that every host of the corpus reads:
#   FILE KIND RATE CHANNELS BITS LINUX WINE [WHY...]
# KIND is exact (within 1 LSB) or lossy (aligned, 40 dB SNR); BITS the decoded width: 8, 16, 24
# or 32 for integers, 32f or 64f for floats. LINUX and WINE say whether that build opens it (yes)
# or gives no wave (no); WHY says why not, or what the row shows.
#
# TAVI_CORPUS_OPENDML=1 adds an OpenDML AVI above 1 GB (1.1 GB on disk, made in about 3 s);
# TAVI_CORPUS_LARGE=1 adds it and the benchmark's files, an hour each of MP3, IMA ADPCM and 5.1
# PCM (about 7 GB with their decodes, made in about 2 minutes).
# Safe to run from several tests at once: one run writes, under a lock; the others find the
# corpus made by this very script (with the same options) and leave at once.
set -euo pipefail
shopt -s inherit_errexit
script=$(readlink -f "$0")
out=${1:-${TAVI_FIXTURE_DIR:?give the output folder}/codec}
large=${TAVI_CORPUS_LARGE:-0}
opendml=${TAVI_CORPUS_OPENDML:-$large}
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
stamp() { cat "$script"; echo "large=$large opendml=$opendml"; }
if stamp | cmp -s - "$out/corpus.done"; then exit 0; fi
rm -f "$out/corpus.done" "$out"/.failed-*
cd "$out"
for tool in sox ffmpeg sndfile-convert sndfile-metadata-set python3; do
  command -v "$tool" >/dev/null || { echo "make_codec_corpus: $tool is missing" >&2; exit 1; }
done
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
most_jobs=${TAVI_CORPUS_JOBS:-4}

# Sweeps, different in each channel, so that a lag or a swapped channel shows: src RATE CHANNELS
# SECONDS makes src_RATE_CHANNELS_SECONDS.wav (16-bit) once and names it.
src() {
  local name=src_$1_$2_$3.wav
  if [ ! -e "$name" ]; then
    local tones=(sine 300-3000 sine 500-5000 sine 200-2000 sine 40-120 sine 400-4000 sine 600-6000)
    local top=$(($1 / 2 - 100))
    [ "$top" -lt 6100 ] && tones=(sine 200-$top sine 400-$((top - 500)) sine 150-$((top / 2)) sine 40-120 sine 300-$top sine 250-$((top - 200)))
    sox -V1 -n -r "$1" -c "$2" -b 16 -t wav "$name.part" synth "$3" "${tones[@]:0:$((2 * $2 > 12 ? 12 : 2 * $2))}" vol 0.45
    mv "$name.part" "$name"
  fi
  echo "$name"
}

rows=()
# mk FILE KIND RATE CHANNELS BITS LINUX WINE WHY -- COMMAND...: a row, whose file COMMAND writes,
# beside ffmpeg's decode of it; made in the background, a few at a time.
mk() {
  local file=$1 bits=$5
  rows+=("$1 $2 $3 $4 $5 $6 $7 $8")
  shift 9
  local f
  case $bits in
    8) f=u8 ;; 16) f=s16le ;; 24) f=s24le ;; 32) f=s32le ;; 32f) f=f32le ;; 64f) f=f64le ;;
  esac
  while [ "$(jobs -rp | wc -l)" -ge "$most_jobs" ]; do wait -n || true; done
  { "$@" && ff -i "$file" -map 0:a:0 -f "$f" "$file.raw"; } </dev/null >"$file.log" 2>&1 ||
    touch ".failed-$file" &
}

# ---- PCM, plain and extensible, in every width ------------------------------------------------
s=$(src 11025 1 3); mk sox_u8_11k_mono.wav exact 11025 1 8 yes yes "-" -- sox -V1 "$s" -b 8 sox_u8_11k_mono.wav
s=$(src 32000 2 3); mk sox_s16_32k_stereo.wav exact 32000 2 16 yes yes "-" -- cp "$s" sox_s16_32k_stereo.wav
s=$(src 48000 2 3); mk sox_s24_48k_stereo.wav exact 48000 2 24 yes yes "extensible" -- sox -V1 "$s" -b 24 sox_s24_48k_stereo.wav
s=$(src 44100 2 3); mk sox_s32_44k_stereo.wav exact 44100 2 32 yes yes "extensible" -- sox -V1 "$s" -b 32 sox_s32_44k_stereo.wav
s=$(src 22050 1 3); mk sox_f32_22k_mono.wav exact 22050 1 32f yes yes "-" -- sox -V1 "$s" -e floating-point -b 32 sox_f32_22k_mono.wav
s=$(src 8000 1 3); mk ffmpeg_s16_8k_mono.wav exact 8000 1 16 yes yes "LIST/INFO" -- ff -i "$s" -metadata title=Sweep -c:a pcm_s16le ffmpeg_s16_8k_mono.wav
s=$(src 44100 2 30); mk ffmpeg_s16_44k_stereo_30s.wav exact 44100 2 16 yes yes "-" -- ff -i "$s" -c:a pcm_s16le ffmpeg_s16_44k_stereo_30s.wav
s=$(src 48000 2 30); mk ffmpeg_s24_48k_stereo_30s.wav exact 48000 2 24 yes yes "-" -- ff -i "$s" -c:a pcm_s24le ffmpeg_s24_48k_stereo_30s.wav
s=$(src 48000 6 30); mk ffmpeg_s16_48k_5_1_30s.wav exact 48000 6 16 yes yes "extensible 5.1" -- ff -i "$s" -c:a pcm_s16le ffmpeg_s16_48k_5_1_30s.wav
s=$(src 44100 2 3); mk ffmpeg_pipe_s16_44k_stereo.wav exact 44100 2 16 yes yes "sizes 0xFFFFFFFF, written to a pipe" -- \
  sh -c 'ffmpeg -nostdin -loglevel error -i "$0" -c:a pcm_s16le -f wav - >"$1"' "$s" ffmpeg_pipe_s16_44k_stereo.wav
s=$(src 44100 2 3); mk sndfile_pcm24_44k_stereo.wav exact 44100 2 24 yes yes "-" -- sndfile-convert -pcm24 "$s" sndfile_pcm24_44k_stereo.wav
s=$(src 48000 1 3); mk sndfile_float32_48k_mono.wav exact 48000 1 32f yes yes "fact and PEAK chunks" -- sndfile-convert -float32 "$s" sndfile_float32_48k_mono.wav
s=$(src 16000 1 3); mk sndfile_pcm16_bext_16k_mono.wav exact 16000 1 16 yes yes "bext chunk" -- \
  sndfile-metadata-set --bext-description "Sweep" --bext-originator "tavi" "$s" sndfile_pcm16_bext_16k_mono.wav
# RF64: the RIFF and "data" sizes are 0xFFFFFFFF, the real ones in "ds64".
s=$(src 44100 2 3); mk rf64_s16_stereo.wav exact 44100 2 16 yes yes "RF64" -- ff -i "$s" -rf64 always -c:a pcm_s16le rf64_s16_stereo.wav
# Wider than stereo, and 64-bit float.
mk wav_5_1_s24.wav exact 48000 6 24 yes yes "extensible 5.1" -- sox -V1 -n -r 48000 -c 6 -b 24 wav_5_1_s24.wav synth 1 sine 300 sine 400 sine 500 sine 60 sine 700 sine 800 vol 0.4
mk wav_7_1_s16.wav exact 44100 8 16 yes yes "extensible 7.1" -- sox -V1 -n -r 44100 -c 8 -b 16 wav_7_1_s16.wav synth 1 sine 300 sine 400 sine 500 sine 60 sine 700 sine 800 sine 900 sine 1000 vol 0.4
mk wav_f64_stereo.wav exact 44100 2 64f yes yes "-" -- sox -V1 -n -r 44100 -c 2 -b 64 -e floating-point wav_f64_stereo.wav synth 1 sine 440 sine 660 vol 0.5

# ---- Block codecs and G.711 at every rate, a few at 30 s --------------------------------------
# Wine's G.711 codec takes 8000, 11025, 22050 and 44100 Hz only: no wave at the others.
wine_rate() { case $1 in 8000 | 11025 | 22050 | 44100) echo yes ;; *) echo no ;; esac; }
wine_why() { case $1 in 8000 | 11025 | 22050 | 44100) echo "-" ;; *) echo "Wine's G.711 codec refuses $1 Hz" ;; esac; }
for rate in 8000 11025 22050 32000 44100 48000; do
  k=$((rate / 1000))k
  w=$(wine_rate $rate); y=$(wine_why $rate)
  s=$(src $rate 1 3); mk sox_ima_${k}_mono.wav exact $rate 1 16 yes yes "-" -- sox -V1 "$s" -e ima-adpcm sox_ima_${k}_mono.wav
  s=$(src $rate 2 3); mk ffmpeg_ima_${k}_stereo.wav exact $rate 2 16 yes yes "-" -- ff -i "$s" -c:a adpcm_ima_wav ffmpeg_ima_${k}_stereo.wav
  s=$(src $rate 2 3); mk sox_ms_${k}_stereo.wav exact $rate 2 16 yes yes "-" -- sox -V1 "$s" -e ms-adpcm sox_ms_${k}_stereo.wav
  s=$(src $rate 1 3); mk sndfile_ms_${k}_mono.wav exact $rate 1 16 yes yes "-" -- sndfile-convert -ms-adpcm "$s" sndfile_ms_${k}_mono.wav
  s=$(src $rate 1 3); mk ffmpeg_mulaw_${k}_mono.wav exact $rate 1 16 yes "$w" "$y" -- ff -i "$s" -c:a pcm_mulaw ffmpeg_mulaw_${k}_mono.wav
  s=$(src $rate 2 3); mk sox_alaw_${k}_stereo.wav exact $rate 2 16 yes "$w" "$y" -- sox -V1 "$s" -e a-law sox_alaw_${k}_stereo.wav
done
s=$(src 16000 1 3); mk ffmpeg_alaw_16k_mono.wav exact 16000 1 16 yes no "Wine's G.711 codec refuses 16000 Hz" -- ff -i "$s" -c:a pcm_alaw ffmpeg_alaw_16k_mono.wav
s=$(src 16000 2 3); mk sndfile_ima_16k_stereo.wav exact 16000 2 16 yes yes "-" -- sndfile-convert -ima-adpcm "$s" sndfile_ima_16k_stereo.wav
s=$(src 8000 1 3); mk sndfile_ulaw_8k_mono.wav exact 8000 1 16 yes yes "-" -- sndfile-convert -ulaw "$s" sndfile_ulaw_8k_mono.wav
s=$(src 8000 1 3); mk sndfile_alaw_8k_mono.wav exact 8000 1 16 yes yes "-" -- sndfile-convert -alaw "$s" sndfile_alaw_8k_mono.wav
# Long: 30 s and more.
s=$(src 44100 2 30); mk ffmpeg_ima_44k_stereo_30s.wav exact 44100 2 16 yes yes "-" -- ff -i "$s" -c:a adpcm_ima_wav ffmpeg_ima_44k_stereo_30s.wav
s=$(src 22050 1 40); mk sndfile_ima_22k_mono_40s.wav exact 22050 1 16 yes yes "fact chunk" -- sndfile-convert -ima-adpcm "$s" sndfile_ima_22k_mono_40s.wav
s=$(src 48000 2 30); mk sox_ima_48k_stereo_30s.wav exact 48000 2 16 yes yes "-" -- sox -V1 "$s" -e ima-adpcm sox_ima_48k_stereo_30s.wav
s=$(src 44100 2 30); mk sox_ms_44k_stereo_30s.wav exact 44100 2 16 yes yes "-" -- sox -V1 "$s" -e ms-adpcm sox_ms_44k_stereo_30s.wav
s=$(src 32000 1 30); mk ffmpeg_ms_32k_mono_30s.wav exact 32000 1 16 yes yes "-" -- ff -i "$s" -c:a adpcm_ms ffmpeg_ms_32k_mono_30s.wav
s=$(src 22050 2 30); mk sndfile_ms_22k_stereo_30s.wav exact 22050 2 16 yes yes "fact chunk" -- sndfile-convert -ms-adpcm "$s" sndfile_ms_22k_stereo_30s.wav
s=$(src 8000 1 30); mk sox_mulaw_8k_mono_30s.wav exact 8000 1 16 yes yes "-" -- sox -V1 "$s" -e u-law sox_mulaw_8k_mono_30s.wav
s=$(src 44100 2 30); mk ffmpeg_alaw_44k_stereo_30s.wav exact 44100 2 16 yes yes "-" -- ff -i "$s" -c:a pcm_alaw ffmpeg_alaw_44k_stereo_30s.wav
# GSM 6.10 is 8 kHz mono only.
s=$(src 8000 1 3); mk sndfile_gsm_8k_mono.wav exact 8000 1 16 yes yes "-" -- sndfile-convert -gsm610 "$s" sndfile_gsm_8k_mono.wav
s=$(src 8000 1 3); mk ffmpeg_gsm_8k_mono.wav exact 8000 1 16 yes yes "-" -- ff -i "$s" -c:a libgsm_ms ffmpeg_gsm_8k_mono.wav
s=$(src 8000 1 30); mk sox_gsm_8k_mono_30s.wav exact 8000 1 16 yes yes "-" -- sox -V1 "$s" -e gsm-full-rate sox_gsm_8k_mono_30s.wav
# The files that the decode tests take apart.
s=$(src 22050 1 2); mk sox_ima_adpcm.wav exact 22050 1 16 yes yes "-" -- sox -V1 "$s" -e ima-adpcm sox_ima_adpcm.wav
s=$(src 44100 2 2); mk sox_ms_adpcm_stereo.wav exact 44100 2 16 yes yes "-" -- sox -V1 "$s" -e ms-adpcm sox_ms_adpcm_stereo.wav

# ---- MPEG audio: MP3 CBR and VBR at every rate, MP2 at its rates ------------------------------
for rate in 8000 11025 22050 32000 44100 48000; do
  k=$((rate / 1000))k
  case $rate in 8000 | 11025) kbps=24k ;; 22050) kbps=64k ;; *) kbps=128k ;; esac
  s=$(src $rate 2 3); mk ffmpeg_mp3cbr_${k}_stereo.wav lossy $rate 2 16 yes yes "byte rate 0" -- ff -i "$s" -c:a libmp3lame -b:a $kbps ffmpeg_mp3cbr_${k}_stereo.wav
done
for rate in 11025 32000 44100; do
  k=$((rate / 1000))k
  s=$(src $rate 1 3); mk ffmpeg_mp3vbr_${k}_mono.wav lossy $rate 1 16 yes yes "VBR" -- ff -i "$s" -c:a libmp3lame -q:a 2 ffmpeg_mp3vbr_${k}_mono.wav
done
s=$(src 44100 2 30); mk ffmpeg_mp3vbr_44k_stereo_30s.wav lossy 44100 2 16 yes yes "VBR" -- ff -i "$s" -c:a libmp3lame -q:a 2 ffmpeg_mp3vbr_44k_stereo_30s.wav
s=$(src 32000 2 30); mk ffmpeg_mp3cbr_32k_stereo_30s.wav lossy 32000 2 16 yes yes "-" -- ff -i "$s" -c:a libmp3lame -b:a 96k ffmpeg_mp3cbr_32k_stereo_30s.wav
s=$(src 48000 2 60); mk ffmpeg_mp3cbr_48k_stereo_60s.wav lossy 48000 2 16 yes yes "-" -- ff -i "$s" -c:a libmp3lame -b:a 160k ffmpeg_mp3cbr_48k_stereo_60s.wav
s=$(src 44100 2 3); mk ffmpeg_mp3_stereo.wav lossy 44100 2 16 yes yes "-" -- ff -i "$s" -c:a libmp3lame -b:a 128k ffmpeg_mp3_stereo.wav
for rate in 16000 22050 32000 44100 48000; do
  k=$((rate / 1000))k
  s=$(src $rate 2 3); mk ffmpeg_mp2_${k}_stereo.wav lossy $rate 2 16 yes yes "-" -- ff -i "$s" -c:a mp2 ffmpeg_mp2_${k}_stereo.wav
done
s=$(src 48000 2 30); mk ffmpeg_mp2_48k_stereo_30s.wav lossy 48000 2 16 yes yes "-" -- ff -i "$s" -c:a mp2 -b:a 256k ffmpeg_mp2_48k_stereo_30s.wav

# ---- AC-3, AAC, G.722, Yamaha ADPCM -----------------------------------------------------------
for rate in 32000 44100 48000; do
  k=$((rate / 1000))k
  s=$(src $rate 2 30); mk ffmpeg_ac3_${k}_stereo_30s.wav lossy $rate 2 16 yes no "Wine has no AC-3 codec" -- ff -i "$s" -c:a ac3 ffmpeg_ac3_${k}_stereo_30s.wav
done
# 5.1 AC-3 in a WAV: ffmpeg writes an extensible record whose SubFormat is AC-3's tag.
s=$(src 48000 6 30); mk wav_ac3_5_1.wav lossy 48000 6 16 yes no "Wine has no AC-3 codec" -- ff -i "$s" -c:a ac3 wav_ac3_5_1.wav
s=$(src 16000 1 30); mk ffmpeg_g722_16k_mono_30s.wav lossy 16000 1 16 no no "no G.722 codec; byte rate a placeholder" -- ff -i "$s" -c:a g722 ffmpeg_g722_16k_mono_30s.wav
s=$(src 8000 1 30); mk ffmpeg_g726_8k_mono_30s.wav lossy 8000 1 16 no no "no G.726 codec" -- ff -i "$s" -c:a g726 ffmpeg_g726_8k_mono_30s.wav
s=$(src 44100 2 30); mk ffmpeg_yamaha_44k_stereo_30s.wav lossy 44100 2 16 no no "no Yamaha ADPCM codec; byte rate a placeholder" -- ff -i "$s" -c:a adpcm_yamaha ffmpeg_yamaha_44k_stereo_30s.wav

# ---- AVIs, with video (MPEG-4 at 10 fps) and without ------------------------------------------
video=(-f lavfi -i testsrc=size=64x48:rate=10)
s=$(src 44100 2 3); mk avi_default_mp3.avi lossy 44100 2 16 yes yes "MP3 with video" -- ff "${video[@]}" -i "$s" -shortest avi_default_mp3.avi
s=$(src 44100 2 30); mk ffmpeg_avi_mp3vbr_44k_video_30s.avi lossy 44100 2 16 yes yes "VBR MP3 with video: sample size 0" -- \
  ff "${video[@]}" -i "$s" -shortest -c:a libmp3lame -q:a 2 ffmpeg_avi_mp3vbr_44k_video_30s.avi
s=$(src 22050 1 3); mk ffmpeg_avi_mp3vbr_22k_audio.avi lossy 22050 1 16 yes yes "VBR MP3 alone" -- ff -i "$s" -c:a libmp3lame -q:a 4 ffmpeg_avi_mp3vbr_22k_audio.avi
s=$(src 48000 2 30); mk ffmpeg_avi_mp3cbr_48k_audio_30s.avi lossy 48000 2 16 yes yes "CBR MP3 alone" -- ff -i "$s" -c:a libmp3lame -b:a 192k ffmpeg_avi_mp3cbr_48k_audio_30s.avi
s=$(src 8000 1 3); mk ffmpeg_avi_mp3cbr_8k_video.avi lossy 8000 1 16 yes yes "8 kHz 24 kbit/s MP3 with video: its end" -- \
  ff "${video[@]}" -i "$s" -shortest -c:a libmp3lame -b:a 24k ffmpeg_avi_mp3cbr_8k_video.avi
s=$(src 44100 2 30); mk ffmpeg_avi_mp2_44k_video_30s.avi lossy 44100 2 16 yes yes "MP2 with video" -- ff "${video[@]}" -i "$s" -shortest -c:a mp2 ffmpeg_avi_mp2_44k_video_30s.avi
s=$(src 32000 2 3); mk ffmpeg_avi_mp2_32k_audio.avi lossy 32000 2 16 yes yes "MP2 alone" -- ff -i "$s" -c:a mp2 ffmpeg_avi_mp2_32k_audio.avi
s=$(src 48000 2 30); mk ffmpeg_avi_ac3_48k_video_30s.avi lossy 48000 2 16 yes no "AC-3 with video; Wine has no AC-3 codec" -- ff "${video[@]}" -i "$s" -shortest -c:a ac3 ffmpeg_avi_ac3_48k_video_30s.avi
s=$(src 32000 2 30); mk ffmpeg_avi_ac3_32k_audio_30s.avi lossy 32000 2 16 yes no "AC-3 alone; Wine has no AC-3 codec" -- ff -i "$s" -c:a ac3 ffmpeg_avi_ac3_32k_audio_30s.avi
s=$(src 48000 2 3); mk avi_ac3.avi lossy 48000 2 16 yes no "AC-3 with video; Wine has no AC-3 codec" -- ff "${video[@]}" -i "$s" -shortest -c:a ac3 avi_ac3.avi
s=$(src 44100 2 30); mk ffmpeg_avi_aac_44k_video_30s.avi lossy 44100 2 16 no no "AAC with video: no AAC codec on either platform" -- ff "${video[@]}" -i "$s" -shortest -c:a aac ffmpeg_avi_aac_44k_video_30s.avi
s=$(src 48000 2 3); mk ffmpeg_avi_aac_48k_audio.avi lossy 48000 2 16 no no "AAC alone: no AAC codec on either platform" -- ff -i "$s" -c:a aac ffmpeg_avi_aac_48k_audio.avi
s=$(src 22050 1 3); mk avi_ima_adpcm.avi exact 22050 1 16 yes yes "IMA ADPCM with video" -- ff "${video[@]}" -i "$s" -shortest -c:a adpcm_ima_wav avi_ima_adpcm.avi
# Audio only: the length comes from the stream's own blocks, and the record's byte rate is
# ffmpeg's placeholder (16000), below the real one. Wine's AVIFile reads all 87 of its blocks.
s=$(src 44100 2 2); mk avi_ima_adpcm_audio_only.avi exact 44100 2 16 yes yes "IMA ADPCM alone, byte rate a placeholder" -- ff -i "$s" -c:a adpcm_ima_wav avi_ima_adpcm_audio_only.avi
s=$(src 8000 1 3); mk avi_mulaw.avi exact 8000 1 16 yes yes "mu-law with video" -- ff "${video[@]}" -i "$s" -shortest -c:a pcm_mulaw avi_mulaw.avi
s=$(src 22050 2 30); mk ffmpeg_avi_s16_22k_video_30s.avi exact 22050 2 16 yes yes "PCM with video" -- ff "${video[@]}" -i "$s" -shortest -c:a pcm_s16le ffmpeg_avi_s16_22k_video_30s.avi
if [ "$opendml" = 1 ]; then
  # OpenDML: raw 640x480 video at 10 fps passes 1 GB after 109 s, and goes on in AVIX parts.
  s=$(src 44100 2 120)
  mk ffmpeg_avi_opendml_mp3_44k.avi lossy 44100 2 16 yes yes "OpenDML above 1 GB, MP3" -- \
    ff -f lavfi -i color=c=gray:size=640x480:rate=10 -i "$s" -shortest -c:v rawvideo -pix_fmt bgr24 \
      -c:a libmp3lame -b:a 128k ffmpeg_avi_opendml_mp3_44k.avi
fi
if [ "$large" = 1 ]; then
  # An hour each: more than one buffer holds on Windows (0x0FFFFFFF bytes), within it on Linux.
  big="more than one buffer holds on Windows"
  s=$(src 44100 2 3600)
  mk ffmpeg_mp3cbr_44k_stereo_1h.wav lossy 44100 2 16 yes no "an hour; $big" -- ff -i "$s" -c:a libmp3lame -b:a 128k ffmpeg_mp3cbr_44k_stereo_1h.wav
  mk sox_ima_44k_stereo_1h.wav exact 44100 2 16 yes no "an hour; $big" -- sox -V1 "$s" -e ima-adpcm sox_ima_44k_stereo_1h.wav
  s=$(src 22050 6 3600)
  mk sox_s16_22k_5_1_1h.wav exact 22050 6 16 yes no "an hour of 5.1; $big" -- cp "$s" sox_s16_22k_5_1_1h.wav
fi

# ---- Python's wave module ---------------------------------------------------------------------
wave_py() {
  python3 - "$@" <<'PY'
import sys, wave
source, target, width = sys.argv[1], sys.argv[2], int(sys.argv[3])
with wave.open(source, "rb") as r:
    channels, rate, frames = r.getnchannels(), r.getframerate(), r.readframes(r.getnframes())
samples = [int.from_bytes(frames[i:i + 2], "little", signed=True) for i in range(0, len(frames), 2)]
if width == 1:
    body = bytes((s >> 8) + 128 for s in samples)
else:
    body = b"".join((s << (8 * width - 16)).to_bytes(width, "little", signed=True) for s in samples)
with wave.open(target, "wb") as w:
    w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate); w.writeframes(body)
PY
}
s=$(src 22050 2 3); mk python_wave_s16_22k_stereo.wav exact 22050 2 16 yes yes "-" -- wave_py "$s" python_wave_s16_22k_stereo.wav 2
s=$(src 8000 1 3); mk python_wave_u8_8k_mono.wav exact 8000 1 8 yes yes "-" -- wave_py "$s" python_wave_u8_8k_mono.wav 1
s=$(src 32000 2 3); mk python_wave_s24_32k_stereo.wav exact 32000 2 24 yes yes "plain 24-bit record" -- wave_py "$s" python_wave_s24_32k_stereo.wav 3

# ---- Layouts written byte by byte -------------------------------------------------------------
# layout KIND SOURCE TARGET: rewrites SOURCE (a WAVE file) in the layout KIND.
layout() {
  python3 - "$@" <<'PY'
import struct, sys
kind, source, target = sys.argv[1:4]

def chunks(image):
    pos, out = 12, []
    while pos + 8 <= len(image):
        cid, size = image[pos:pos + 4], struct.unpack("<I", image[pos + 4:pos + 8])[0]
        out.append((cid, image[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return out

def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")

def riff(parts, size=None):
    body = b"WAVE" + b"".join(parts)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body

def id3(title):
    frame = b"TIT2" + struct.pack(">I", len(title) + 1) + b"\0\0\0" + title
    size = len(frame) + 512  # with padding, as taggers leave room
    syncsafe = bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
    return b"ID3\x03\0\0" + syncsafe + frame + b"\0" * 512

parts = dict(chunks(open(source, "rb").read()))
fmt, data = parts[b"fmt "], parts[b"data"]
tag, channels, rate, byte_rate, align, bits = struct.unpack("<HHIIHH", fmt[:16])
info = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"Sweep\0") + chunk(b"ISFT", b"byte writer\0"))
if kind == "data-first":
    image = riff([chunk(b"data", data), chunk(b"fmt ", fmt)])
elif kind == "chunks":
    # Every chunk that writers add, odd sizes padded; the sound between them.
    bext = b"Sweep".ljust(256, b"\0") + b"tavi".ljust(32, b"\0") + b"\0" * 314
    cue = struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 0)
    fact = struct.pack("<I", len(data) // align)
    image = riff([chunk(b"JUNK", b"\0" * 28), chunk(b"fmt ", fmt), chunk(b"bext", bext),
                  info, chunk(b"odd ", b"\x01\x02\x03"), chunk(b"fact", fact), chunk(b"cue ", cue),
                  chunk(b"data", data), chunk(b"id3 ", id3(b"Sweep")), chunk(b"LIST", b"adtl")])
elif kind == "odd-data":
    # 8-bit mono with an odd count of samples: a pad byte after the data, then a chunk.
    odd = data if len(data) & 1 else data[:-1]
    image = riff([chunk(b"fmt ", fmt), chunk(b"data", odd), info])
elif kind == "riff-size-0":
    # A writer that crashed before it went back to the sizes: RIFF 0 over whole chunks.
    image = riff([chunk(b"fmt ", fmt), info, chunk(b"data", data)], size=0)
elif kind in ("mask-surplus", "mask-0"):
    mask = 0 if kind == "mask-0" else 0x3F
    guid = struct.pack("<H", 1) + bytes.fromhex("000000001000800000aa00389b71")
    ext = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, byte_rate, align, bits, 22, bits, mask) + guid
    image = riff([chunk(b"fmt ", ext), chunk(b"data", data)])
elif kind == "byte-rate":
    # nAvgBytesPerSec counted without the sample width, as some writers do.
    wrong = struct.pack("<HHIIHH", tag, channels, rate, rate * channels, align, bits)
    image = riff([chunk(b"fmt ", wrong), chunk(b"data", data)])
elif kind == "id3-mp3":
    # A whole .mp3 file (ID3v2 tag, Info frame, frames) wrapped in a WAV, as converters do.
    mp3 = open(sys.argv[4], "rb").read()
    if mp3.startswith(b"ID3"):
        mp3 = mp3[10 + ((mp3[6] << 21) | (mp3[7] << 14) | (mp3[8] << 7) | mp3[9]):]
    mp3 = id3(b"Sweep") + mp3
    record = struct.pack("<HHIIHHH", 0x55, channels, rate, 0, 1, 0, 12) + struct.pack("<HIHHH", 1, 2, 418, 1, 1393)
    image = riff([chunk(b"fmt ", record), chunk(b"fact", struct.pack("<I", 0)), chunk(b"data", mp3)])
else:
    sys.exit("unknown layout " + kind)
open(target, "wb").write(image)
PY
}
s=$(src 22050 1 3); mk hand_data_first_22k_mono.wav exact 22050 1 16 yes yes "data before fmt" -- layout data-first "$s" hand_data_first_22k_mono.wav
s=$(src 44100 2 3); mk hand_chunks_44k_stereo.wav exact 44100 2 16 yes yes "JUNK, bext, LIST/INFO, an odd chunk, fact, cue, id3 chunks" -- layout chunks "$s" hand_chunks_44k_stereo.wav
s=$(src 11025 1 3); sox -V1 "$s" -b 8 src_u8_11025.wav
mk hand_odd_data_11k_mono.wav exact 11025 1 8 yes yes "an odd data chunk, its pad, then LIST" -- layout odd-data src_u8_11025.wav hand_odd_data_11k_mono.wav
s=$(src 44100 2 3); mk hand_riff_size_0_44k_stereo.wav exact 44100 2 16 yes yes "RIFF size 0 over whole chunks" -- layout riff-size-0 "$s" hand_riff_size_0_44k_stereo.wav
s=$(src 48000 2 3); mk hand_mask_surplus_48k_stereo.wav exact 48000 2 16 yes yes "mask names 6 speakers for 2 channels" -- layout mask-surplus "$s" hand_mask_surplus_48k_stereo.wav
s=$(src 22050 2 3); mk hand_mask_0_22k_stereo.wav exact 22050 2 16 yes yes "extensible, mask 0" -- layout mask-0 "$s" hand_mask_0_22k_stereo.wav
s=$(src 32000 1 3); mk hand_byte_rate_32k_mono.wav exact 32000 1 16 yes yes "byte rate not rate x block align" -- layout byte-rate "$s" hand_byte_rate_32k_mono.wav
s=$(src 44100 2 3)
ff -i "$s" -c:a libmp3lame -b:a 128k -metadata title=Sweep src_id3.mp3
mk hand_id3_mp3_44k_stereo.wav lossy 44100 2 16 yes yes "MP3 that starts with an ID3v2 tag and an Info frame" -- layout id3-mp3 "$s" hand_id3_mp3_44k_stereo.wav src_id3.mp3
s=$(src 22050 1 4)
ff -i "$s" -c:a libmp3lame -q:a 3 src_id3_vbr.mp3
mk hand_id3_mp3vbr_22k_mono.wav lossy 22050 1 16 yes yes "VBR MP3 that starts with an ID3v2 tag and a Xing frame" -- layout id3-mp3 "$s" hand_id3_mp3vbr_22k_mono.wav src_id3_vbr.mp3

wait
failed=(.failed-*)
if [ -e "${failed[0]}" ]; then
  for f in "${failed[@]}"; do
    echo "make_codec_corpus: ${f#.failed-} could not be made:" >&2
    cat "${f#.failed-}.log" >&2
  done
  exit 1
fi
: >corpus.txt
for r in "${rows[@]}"; do echo "$r" >>corpus.txt; done
rm -f src_*.wav src_*.mp3 ./*.log
stamp >corpus.done
