#!/usr/bin/env bash
# The tavi tool as a user runs it: each command's output and exit status, on the null and the
# capture outputs, with files made by sox, ffmpeg and by hand. Usage: tavi_cli_test.sh TAVI SOURCE_DIR
set -uo pipefail
tavi=$1
source_dir=$2
sound=$source_dir/assets/demo.wav
work=$(mktemp -d --tmpdir tavi-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
export TAVI_AUDIO=null
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# run NAME EXPECTED_STATUS PATTERN -- COMMAND...: the status is EXPECTED_STATUS and the
# output (stdout and stderr) matches PATTERN, or is empty for the PATTERN "EMPTY".
run() {
  local name=$1 want=$2 pattern=$3; shift 4
  local out status
  out=$("$@" 2>&1); status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$name: status $status, wanted $want"; echo "$out" | head -5
  elif [ "$pattern" = EMPTY ]; then
    [ -z "$out" ] || { fail "$name: output is not empty"; echo "$out" | head -5; }
  # A here-string, not a pipe: grep -q may exit before printf has written, and pipefail would
  # count printf's SIGPIPE as no match.
  elif ! grep -qE -- "$pattern" <<<"$out"; then
    fail "$name: output does not match /$pattern/"; echo "$out" | head -5
  fi
}

# Measuring WAV files and decoding PNG pictures, with Python's standard library only.
cat > "$work/check.py" <<'PY'
import json, math, struct, sys, zlib

def read_wav(path):
    d = open(path, "rb").read()
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(d):
        cid, size = d[pos:pos + 4], struct.unpack("<I", d[pos + 4:pos + 8])[0]
        if cid == b"fmt ": fmt = struct.unpack("<HHIIHH", d[pos + 8:pos + 24])
        if cid == b"data": data = d[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    tag, ch, rate, _, align, bits = fmt
    n = len(data) // align
    if tag == 3: v = struct.unpack("<%df" % (n * ch), data[:n * align])
    else: v = [x / 32768 for x in struct.unpack("<%dh" % (n * ch), data[:n * align])]
    return rate, [v[c::ch] for c in range(ch)]

def sound(channel):
    # The stretch from the first to the last sample above -80 dBFS.
    loud = [i for i, x in enumerate(channel) if abs(x) > 1e-4]
    return channel[loud[0]:loud[-1] + 1] if loud else []

def rms_db(samples):
    return 20 * math.log10(math.sqrt(sum(x * x for x in samples) / len(samples)))

def read_png(path):
    d = open(path, "rb").read()
    assert d[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(d):
        size, kind = struct.unpack(">I4s", d[pos:pos + 8])
        body = d[pos + 8:pos + 8 + size]
        if kind == b"IHDR": w, h, depth, colour = struct.unpack(">IIBB", body[:10])
        if kind == b"IDAT": idat += body
        pos += 12 + size
    assert (depth, colour) == (8, 2), "not 8-bit RGB"
    raw, stride, rows, prev = zlib.decompress(idat), w * 3, [], bytearray(w * 3)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]; c = prev[i - 3] if i >= 3 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line); prev = line
    return w, h, [[tuple(r[x * 3:x * 3 + 3]) for x in range(w)] for r in rows]

cmd = sys.argv[1]
if cmd == "level":  # level WAV: each channel's RMS in dBFS
    print(" ".join("%.2f" % rms_db(sound(c)) for c in read_wav(sys.argv[2])[1]))
elif cmd == "length":  # length WAV: milliseconds from the first to the last sample heard
    rate, chans = read_wav(sys.argv[2])
    print("%.1f" % (len(sound(chans[0])) * 1000 / rate))
elif cmd == "size":  # size PNG
    w, h, _ = read_png(sys.argv[2]); print("%d x %d" % (w, h))
elif cmd == "band":  # band PNG LANES HEIGHT: per lane, the band's top and bottom as amplitudes
    w, h, px = read_png(sys.argv[2]); lanes, height = int(sys.argv[3]), int(sys.argv[4])
    band, mean, out = (40, 100, 210), (235, 110, 0), []
    lane_h = height // lanes
    for lane in range(lanes):
        top, half = lane * lane_h, (lane_h - 1) / 2
        ys = [y for y in range(top, top + lane_h) for x in range(w // 2, w // 2 + 20)
              if px[y][x] in (band, mean)]
        means = sum(1 for y in range(top, top + lane_h) for x in range(w) if px[y][x] == mean)
        out.append("%.2f %.2f %d" % ((top + half - min(ys)) / half, (top + half - max(ys)) / half,
                                     means > 0))
    print(" | ".join(out))
elif cmd == "onset":  # onset PNG HEIGHT R,G,B LEVEL: the first x of that colour above LEVEL
    w, h, px = read_png(sys.argv[2]); height = int(sys.argv[3])
    colour = tuple(int(v) for v in sys.argv[4].split(","))
    half = (height - 1) / 2; top = int(half - float(sys.argv[5]) * half)
    print(min([x for x in range(w) for y in range(0, top) if px[y][x] == colour] or [-1]))
elif cmd == "count":  # count PNG R,G,B [HEIGHT]: pixels of that colour (in the lanes only)
    w, h, px = read_png(sys.argv[2]); colour = tuple(int(v) for v in sys.argv[3].split(","))
    rows = int(sys.argv[4]) if len(sys.argv) > 4 else h
    print(sum(1 for y in range(rows) for x in range(w) if px[y][x] == colour))
elif cmd == "centre":  # centre PNG HEIGHT R,G,B: pixels of that colour on the lane's centre row
    w, h, px = read_png(sys.argv[2]); y = round((int(sys.argv[3]) - 1) / 2)
    colour = tuple(int(v) for v in sys.argv[4].split(","))
    print(sum(1 for x in range(w) if px[y][x] == colour))
elif cmd == "ink":  # ink PNG COLUMNS HEIGHT LANES: black pixels among the lanes (separators aside)
    w, h, px = read_png(sys.argv[2]); columns, height, lanes = map(int, sys.argv[3:6])
    lane_h = height // lanes; separators = {l * lane_h + lane_h for l in range(lanes - 1)}
    print(sum(1 for y in range(height) if y not in separators
              for x in range(w - columns, w) if px[y][x] == (0, 0, 0)))
elif cmd == "json":  # json KEY...: the keys of the one JSON object on stdin
    o = json.loads(sys.stdin.read()); print(" ".join(str(o[k]) for k in sys.argv[2:]))
elif cmd == "gap":  # gap WAV: the longest silence between the first and the last sample heard, ms
    rate, chans = read_wav(sys.argv[2]); c = chans[0]
    loud = [i for i, x in enumerate(c) if abs(x) > 1e-4]; best = run = 0
    for x in c[loud[0]:loud[-1] + 1]:
        run = run + 1 if abs(x) <= 1e-4 else 0; best = max(best, run)
    print("%.2f" % (best * 1000 / rate))
elif cmd == "offcentre":  # offcentre PNG LANES HEIGHT LANE: band and mean pixels off the lane's centre row
    w, h, px = read_png(sys.argv[2]); lanes, height, lane = map(int, sys.argv[3:6])
    lane_h = height // lanes; centre = int(lane * lane_h + (lane_h - 1) / 2 + 0.5)
    print(sum(1 for y in range(lane * lane_h, (lane + 1) * lane_h) if y != centre
              for x in range(w) if px[y][x] in ((40, 100, 210), (235, 110, 0))))
elif cmd == "width":  # width: the longest line on stdin, in characters
    print(max(len(l) for l in sys.stdin.read().split("\n")))
PY
check() { python3 "$work/check.py" "$@"; }

# ---- conventions --------------------------------------------------------------------------
run usage 2 'usage: tavi .*COMMAND' -- "$tavi"
run help 0 'overview FILE' -- "$tavi" --help
run help-short 0 'Exit status: 0 done' -- "$tavi" -h
run version 0 '^tavi [0-9]+\.[0-9]+\.[0-9]+' -- "$tavi" --version
run version-short 0 '^tavi [0-9]+\.[0-9]+\.[0-9]+' -- "$tavi" -V
run version-of-command 0 '^tavi [0-9]+\.[0-9]+\.[0-9]+' -- "$tavi" info -V
header_version=$(sed -n 's/^#define TAVI_SOUND_VERSION "\(.*\)"$/\1/p' "$2/include/tavi_sound.h")
run version-is-the-header-s 0 "^tavi $header_version " -- "$tavi" --version
run unknown 2 "unknown command 'bogus'" -- "$tavi" bogus
run play-help 0 'Ctrl-C stops' -- "$tavi" play --help
run play-help-short 0 '50 is half' -- "$tavi" play -h
run bad-option 2 'unknown option --loud' -- "$tavi" play "$sound" --loud 3
run bad-short-option 2 'unknown option -z' -- "$tavi" play "$sound" -z 3
run option-without-value 2 'option --to needs a value' -- "$tavi" play "$sound" --to
run flag-with-value 2 'takes no value' -- "$tavi" info --json=yes "$sound"

# Every time syntax and option form gives the same range; bad times are usage errors.
for to in 1000 1000ms 1s 1.0s 0:01 0:01.000 0:00:01; do
  for form in "--to $to" "--to=$to" "-t $to" "-t$to"; do
    # shellcheck disable=SC2086
    run "time $form" 0 '0:00\.000 \.\. 0:01\.000' -- "$tavi" overview "$sound" --png "$work/t.png" $form
  done
done
run time-fraction 0 '0:00\.500 \.\. 0:00\.750' -- "$tavi" overview "$sound" -o "$work/t.png" -f 0.5s -t 750ms
for bad in 1.5.5 1:75 abc 1e3 1s5 ''; do
  run "bad time '$bad'" 2 'wants a time' -- "$tavi" overview "$sound" --to "$bad"
done

# ---- info -----------------------------------------------------------------------------------
run info 0 '1500 ms\), 66150 bytes, 22050 Hz, 1 channel, 16 bits' -- "$tavi" info "$sound"
got=$("$tavi" info --json "$sound" | check json path source duration_ms bytes rate channels bits format_tag block_align)
want="$sound wave $(soxi -D "$sound" | awk '{printf "%d", $1 * 1000}') 66150 $(soxi -r "$sound") $(soxi -c "$sound") $(soxi -b "$sound") 1 2"
[ "$got" = "$want" ] || fail "info --json: '$got', wanted '$want'"
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.25:r=96000" -ac 2 -c:a pcm_s24le "$work/x24.wav"
got=$("$tavi" info --json "$work/x24.wav" | check json rate channels bits format_tag block_align)
[ "$got" = "96000 2 24 65534 6" ] || fail "info --json of an extensible file: '$got'"
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.5" -c:a pcm_s16le "$work/pcm.avi"
got=$("$tavi" info --json "$work/pcm.avi" | check json source duration_ms)
[ "$got" = "avi 500" ] || fail "info --json of an AVI file: '$got'"

# A float sound opens and says so.
sox -n -r 44100 -c 2 -e float -b 32 "$work/f32.wav" synth 0.25 sine 440
got=$("$tavi" info "$work/f32.wav")
case $got in *"44100 Hz, 2 channels, 32-bit float") ;; *) fail "info of a float file: '$got'" ;; esac
got=$("$tavi" info --json "$work/f32.wav" | check json bits format_tag encoding)
[ "$got" = "32 3 float" ] || fail "info --json of a float file: '$got'"
"$tavi" frames "$work/f32.wav" -q --out "$work/f32-frames.wav"
[ "$(sox "$work/f32-frames.wav" -t f32 - | md5sum)" = "$(sox "$work/f32.wav" -t f32 - | md5sum)" ] ||
  fail "frames of a float file differ from sox's decode"
[ "$(soxi -e "$work/f32-frames.wav")" = "Floating Point PCM" ] || fail "frames of a float file are not float"

# ---- info from the header, beside ffprobe and soxi ---------------------------------------------
# Each file's answer against ffprobe's (FFmpeg's names) and soxi's single fields; a layout only
# where ffprobe names one (it says "unknown" for a plain record).
sox -n -r 8000 -c 1 -e a-law "$work/i-alaw.wav" synth 0.2 sine 440
sox -n -r 8000 -c 1 -e u-law "$work/i-ulaw.wav" synth 0.2 sine 440
sox -n -r 44100 -c 6 -b 16 "$work/i-six.wav" synth 0.2 sine 440
sox -n -r 44100 -c 2 -b 8 "$work/i-u8.wav" synth 0.3 sine 440
ffmpeg -v error -y -f lavfi -i "sine=d=0.3" -ac 8 -c:a pcm_s16le "$work/i-eight.wav"
ffmpeg -v error -y -f lavfi -i "sine=d=0.3" -ac 2 -c:a pcm_f32le "$work/i-f32.wav"
ffmpeg -v error -y -f lavfi -i "sine=d=0.3:r=96000" -ac 2 -c:a pcm_s32le "$work/i-s32.wav"
for file in "$sound" "$work/x24.wav" "$work"/i-*.wav; do
  got=$("$tavi" info --json "$file" 2>/dev/null | check json codec_name sample_rate channels bits_per_sample duration nb_samples channel_layout)
  want=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bits_per_sample,duration,duration_ts,channel_layout -of json "$file" |
    python3 -c 'import json, sys; s = json.load(sys.stdin)["streams"][0]; print(*[s[k] for k in ("codec_name", "sample_rate", "channels", "bits_per_sample", "duration", "duration_ts")], s.get("channel_layout", "unknown"))')
  case $want in *unknown) got=${got% *}; want=${want% *} ;; esac
  [ "$got" = "$want" ] || fail "info --json $(basename "$file"): '$got', ffprobe '$want'"
  for field in D r c s b; do
    got=$("$tavi" info -$field "$file" 2>/dev/null); want=$(soxi -$field "$file" 2>/dev/null)
    [ "$got" = "$want" ] || fail "info -$field $(basename "$file"): '$got', soxi '$want'"
  done
done
# A compressed file is described by its own header and the PCM that the codec manager gives.
run info-decoded 0 '^i-alaw\.wav: 0:00\.200 \(200 ms\), 1600 bytes, 8000 Hz, 1 channel, 16 bits \(A-law, decoded to 16-bit PCM\)$' -- \
  sh -c 'cd "$0" && "$1" info i-alaw.wav' "$work" "$tavi"
# A file the library refuses is described, and said to be not playable, exit status 1: a format
# tag that no decoder takes gives the codec manager's reason.
python3 - "$work/i-nodecoder.wav" <<'PY'
import struct, sys
fmt = struct.pack("<HHIIHH", 0x1234, 1, 8000, 8000, 1, 8)
body = b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", 800) + b"\x55" * 800
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
run info-refused 1 '^i-nodecoder\.wav: 0:00\.100 \(100 ms\), 800 bytes, 8000 Hz, 1 channel, an unknown encoding \(8 bits\)
tavi: i-nodecoder\.wav: not playable: no decoder for format tag 0x1234$' -- sh -c 'cd "$0" && "$1" info i-nodecoder.wav' "$work" "$tavi"
got=$("$tavi" info --json "$work/i-nodecoder.wav" 2>/dev/null | check json playable codec_tag wave)
[ "$got" = "False 0x1234 None" ] || fail "info --json of a file with no decoder: '$got'"
mv "$work/i-nodecoder.wav" "$work/nodecoder.wav"  # ffprobe names no codec for it
# The library takes 8 channels or not; either way JSON says which, and why not.
got=$("$tavi" info --json "$work/i-eight.wav" 2>/dev/null |
  python3 -c 'import json, sys; o = json.load(sys.stdin); print(o["playable"], o.get("not_playable", ""))')
case $got in "True " | "False the output refuses its format: 8 channels"*) ;; *) fail "info --json of a 7.1 file: '$got'" ;; esac
# A WAVE file shorter than its data chunk claims: the length held, and a warning with both.
sox -n -r 8000 -c 1 -b 16 "$work/whole.wav" synth 4.288 sine 440
head -c $((44 + 2 * 9064)) "$work/whole.wav" > "$work/short.wav"
run info-short 0 'warning: the data chunk claims 4\.288 s, the file holds 1\.133 s' -- "$tavi" info "$work/short.wav"
run info-short-length 0 'short\.wav: 0:01\.133 \(1133 ms\), 18128 bytes' -- "$tavi" info "$work/short.wav"
run frames-short 0 'warning: the data chunk claims 4\.288 s' -- "$tavi" frames "$work/short.wav" -o "$work/short.raw"
# A streaming writer's placeholder size is no claim, and a whole file none either.
sox -n -r 8000 -t wav - synth 0.5 sine 440 2>/dev/null > "$work/streamed.wav"
for file in whole.wav streamed.wav; do
  out=$("$tavi" info "$work/$file" 2>&1) || fail "info $file: status $?"
  case $out in *warning*) fail "info $file warns: $out" ;; esac
done

# ---- why a file gives no sound ----------------------------------------------------------------
sox -n -r 44100 -c 1 -e float -b 32 "$work/float.wav" synth 0.2 sine 440
sox -n -r 44100 -c 1 -e float -b 64 "$work/double.wav" synth 0.2 sine 440
sox -n -r 44100 -c 6 -b 16 "$work/six.wav" synth 0.2 sine 440
sox -n -r 8000 -c 1 -e a-law "$work/alaw.wav" synth 0.2 sine 440
sox -n -r 8000 -c 1 -e u-law "$work/ulaw.wav" synth 0.2 sine 440
sox -n -r 300000 -c 1 -b 16 "$work/fast.wav" synth 0.2 sine 440
sox -n -r 44100 -c 1 "$work/tone.flac" synth 0.1 sine 440
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.5" -c:a libmp3lame "$work/mp3.avi"
ffmpeg -v error -y -f lavfi -i "testsrc=d=0.5:s=32x32" -c:v mjpeg "$work/video.avi"
python3 - "$work" <<'PY'
import struct, sys
def wav(name, ch=1, rate=44100, bits=16, align=None, data=b"\0" * 400, size=None):
    align = ch * bits // 8 if align is None else align
    fmt = struct.pack("<HHIIHH", 1, ch, rate, rate * align, align, bits)
    size = len(data) if size is None else size
    body = b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", size) + data
    open(sys.argv[1] + "/" + name, "wb").write(b"RIFF" + struct.pack("<I", 4 + len(body) - 4 + size) + body)
wav("bits12.wav", bits=12, align=2)
wav("align.wav", align=4)
wav("nodata.wav"); d = open(sys.argv[1] + "/nodata.wav", "rb").read()[:36]
open(sys.argv[1] + "/nodata.wav", "wb").write(d)
open(sys.argv[1] + "/nofmt.wav", "wb").write(b"RIFF\x04\0\0\0WAVE")
wav("big.wav", ch=2, rate=48000, data=b"", size=2200000000)
PY
truncate -s $((44 + 2200000000)) "$work/big.wav"  # sparse: 2.2 GB of silence on no disk
echo hello > "$work/text.txt"
: > "$work/empty.wav"
mkdir "$work/dir.wav"
mkfifo "$work/fifo.wav"
while IFS='|' read -r file pattern; do
  run "no sound: $file" 1 "$pattern" -- timeout 20 "$tavi" info "$work/$file"
done <<'CASES'
none.wav|none.wav: No such file or directory
dir.wav|dir.wav: Is a directory
fifo.wav|fifo.wav: not a regular file
empty.wav|the file is empty
text.txt|not a RIFF WAVE or AVI file
tone.flac|not RIFF WAVE or AVI: a FLAC file
bits12.wav|refuses its format: 12 bits per sample, not 8, 16, 24 or 32
fast.wav|refuses its format: rate 300000 Hz is outside 100\.\.[0-9]+ Hz
align.wav|refuses its format: block align 4 is not channels x bytes per sample \(2\)
nodata.wav|a RIFF WAVE file without a "data" chunk
nofmt.wav|a RIFF WAVE file without a whole "fmt " chunk
big.wav|its 2200000000 bytes of sound are more than one buffer holds \(2147483647 bytes\)
video.avi|an AVI file with no audio stream
CASES
# Up to 8 channels and 64-bit float open, as Windows' DirectSound takes them.
run "opens: 64-bit float" 0 '44100 Hz, 1 channel, 64-bit float$' -- "$tavi" info "$work/double.wav"
run "opens: 6 channels" 0 '44100 Hz, 6 channels \(5\.1\), 16 bits$' -- "$tavi" info "$work/six.wav"
# A 64-bit float sine draws its band to the peak that sox measures (its samples read as doubles).
"$tavi" overview "$work/double.wav" -q -o "$work/double.png" -c 200 --height 200 --no-mean
got=$(check band "$work/double.png" 1 200)
peak=$(sox "$work/double.wav" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
awk -v s="$got" -v p="$peak" 'BEGIN {split(s, f, " "); exit !(f[1] > p - 0.03 && f[1] < p + 0.03 && f[2] < -p + 0.03)}' ||
  fail "overview of a 64-bit float sine: band '$got', wanted +-$peak as sox measures"
# Compressed audio opens, decoded to 16-bit PCM by the codec manager.
while IFS='|' read -r file pattern; do
  run "decoded: $file" 0 "$pattern" -- timeout 20 "$tavi" info "$work/$file"
done <<'CASES'
alaw.wav|8000 Hz, 1 channel, 16 bits
ulaw.wav|8000 Hz, 1 channel, 16 bits
mp3.avi|44100 Hz, 1 channel, 16 bits
CASES
# Every codec and layout beside ffprobe: the source's codec, rate, channels and layout (where
# ffprobe names one); the length within 1 % or 50 ms of ffmpeg's decode (ffprobe takes an AVI's
# ADPCM length from a bit rate that ffmpeg writes as a default); the wave's format in "wave".
sox -n -r 8000 -c 1 -e ima-adpcm "$work/c-ima.wav" synth 1 sine 440
sox -n -r 8000 -c 2 -e ms-adpcm "$work/c-ms.wav" synth 1 sine 440
sox -n -r 8000 -c 1 -e gsm-full-rate "$work/c-gsm.wav" synth 1 sine 440
for codec in adpcm_ima_wav adpcm_ms pcm_alaw pcm_mulaw; do
  ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.5" -ac 2 -c:a $codec "$work/c-$codec.wav"
done
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.5" -c:a libmp3lame "$work/c-mp3.wav"
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.5" -ac 2 -c:a ac3 "$work/c-ac3.wav"
for codec in adpcm_ima_wav adpcm_ms pcm_mulaw libmp3lame ac3; do
  ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.5" -ac 2 -c:a $codec "$work/c-$codec.avi"
done
for layout in mono stereo quad 5.1 "5.1(side)" 7.1; do
  ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.3" -af "aformat=channel_layouts=$layout" -c:a pcm_s16le "$work/l-$layout.wav"
done
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.3" -af "aformat=channel_layouts=5.1" -c:a pcm_s24le "$work/l-5.1-s24.wav"
for file in "$work"/c-*.wav "$work"/c-*.avi "$work"/l-*.wav; do
  name=$(basename "$file")
  json=$("$tavi" info --json "$file" 2>/dev/null)
  got=$(printf '%s' "$json" | check json codec_name sample_rate channels channel_layout)
  want=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,channel_layout -of json "$file" |
    python3 -c 'import json, sys; s = json.load(sys.stdin)["streams"][0]; print(*[s[k] for k in ("codec_name", "sample_rate", "channels")], s.get("channel_layout", "unknown"))')
  case $want in *" unknown") got="${got% *} unknown" ;; esac
  [ "$got" = "$want" ] || fail "info --json $name: '$got', ffprobe '$want'"
  read -r codec rate channels _ <<<"$want"
  decoded=$(ffmpeg -v quiet -i "$file" -map 0:a:0 -f s16le -c:a pcm_s16le - 2>/dev/null | wc -c)
  seconds=$(printf '%s' "$json" | check json duration)
  awk -v g="$seconds" -v w="$(awk -v b="$decoded" -v r="$rate" -v c="$channels" 'BEGIN {print b / 2 / c / r}')" \
    'BEGIN {d = g - w; if (d < 0) d = -d; exit !(d <= 0.05 || d <= w / 100)}' ||
    fail "info --json $name: duration $seconds, ffmpeg decodes $decoded bytes"
  # The wave: decoded to 16-bit PCM, or the file's own PCM, at the file's rate and channels.
  case $codec in pcm_s16le) wave="16 pcm_s16le False" ;; pcm_s24le) wave="24 pcm_s24le False" ;; *) wave="16 pcm_s16le True" ;; esac
  got=$(printf '%s' "$json" | python3 -c 'import json, sys; o = json.load(sys.stdin); w = o["wave"] or {}; print(o["playable"], *[w.get(k) for k in ("sample_rate", "channels", "bits_per_sample", "codec_name", "decoded")])')
  [ "$got" = "True $rate $channels $wave" ] || fail "info --json $name: playable and wave '$got', wanted 'True $rate $channels $wave'"
done
# Lengths from the frames, not from a first frame's or a placeholder's byte rate: VBR MP3 in a
# WAV and an AVI, G.722 and Yamaha ADPCM (which the library does not decode), beside ffprobe.
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=3" -f lavfi -i "sine=f=3000:d=3" -filter_complex amerge -c:a libmp3lame -q:a 2 "$work/v-vbr.wav"
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=3" -f lavfi -i "sine=f=3000:d=3" -filter_complex amerge -c:a libmp3lame -q:a 2 "$work/v-vbr.avi"
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=3:r=16000" -c:a g722 "$work/v-g722.wav"
ffmpeg -v error -y -f lavfi -i "sine=f=440:d=3" -ac 2 -c:a adpcm_yamaha "$work/v-yamaha.wav"
for file in "$work"/v-*; do
  got=$("$tavi" info --json "$file" 2>/dev/null | check json codec_name duration)
  want=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,duration -of csv=p=0 "$file")
  awk -v g="${got#* }" -v w="${want#*,}" 'BEGIN {d = g - w; if (d < 0) d = -d; exit !(d <= 0.05 || d <= w / 100)}' &&
    [ "${got%% *}" = "${want%%,*}" ] || fail "info --json $(basename "$file"): '$got', ffprobe '$want'"
done
# The layouts in the text, a plain record by the speakers that the output assumes for its count.
python3 - "$work" <<'PY'
import struct, sys
for ch in (3, 4, 6, 8):
    fmt = struct.pack("<HHIIHH", 1, ch, 8000, 8000 * 2 * ch, 2 * ch, 16)
    data = b"\0" * (2 * ch * 800)
    body = b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data
    open("%s/plain%d.wav" % (sys.argv[1], ch), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
while IFS='|' read -r file pattern; do
  run "layout: $file" 0 "$pattern" -- "$tavi" info "$work/$file"
done <<'CASES'
plain3.wav|8000 Hz, 3 channels \(3\.0\), 16 bits$
plain4.wav|8000 Hz, 4 channels \(quad\), 16 bits$
plain6.wav|8000 Hz, 6 channels \(5\.1\), 16 bits$
plain8.wav|8000 Hz, 8 channels \(7\.1\), 16 bits$
l-5.1(side).wav|44100 Hz, 6 channels \(5\.1\(side\)\), 16 bits$
l-5.1-s24.wav|44100 Hz, 6 channels \(5\.1\), 24 bits$
l-stereo.wav|44100 Hz, 2 channels, 16 bits$
c-adpcm_ima_wav.avi|44100 Hz, 2 channels, 16 bits \(IMA ADPCM, decoded to 16-bit PCM\)$
c-ms.wav|8000 Hz, 2 channels, 16 bits \(MS ADPCM, decoded to 16-bit PCM\)$
c-gsm.wav|8000 Hz, 1 channel, 16 bits \(GSM 6\.10, decoded to 16-bit PCM\)$
c-mp3.wav|44100 Hz, 1 channel, 16 bits \(MP3, decoded to 16-bit PCM\)$
c-ac3.avi|44100 Hz, 2 channels, 16 bits \(AC-3, decoded to 16-bit PCM\)$
CASES
got=$("$tavi" info --json "$work/plain6.wav" | check json channel_layout)
[ "$got" = "5.1" ] || fail "info --json of a plain 6-channel record: layout '$got', wanted 5.1"
# A 5.1 sound draws six lanes, each its own channel's, in order: peaks 0.15, 0.3 ... 0.9.
for i in 1 2 3 4 5 6; do
  sox -n -r 8000 -b 16 -c 1 "$work/lane$i.wav" synth 0.5 sine 440 vol "0.$((15 * i))"
done
sox -M "$work"/lane[1-6].wav "$work/lanes51.wav"
run overview-six-lanes 0 '6 lanes' -- "$tavi" overview "$work/lanes51.wav" -o "$work/lanes51.png" -c 200 --height 600 --no-mean
got=$(check band "$work/lanes51.png" 6 600)
awk -v s="$got" 'BEGIN {n = split(s, lane, " [|] "); if (n != 6) exit 1
  for (i = 1; i <= 6; ++i) {split(lane[i], f, " "); p = 0.15 * i
    if (f[1] < p - 0.05 || f[1] > p + 0.05 || f[2] > -p + 0.05 || f[2] < -p - 0.05) exit 1}}' ||
  fail "overview of a 5.1 sound: lanes '$got', wanted six with peaks 0.15 .. 0.9"

# Hostile compressed records: a clear answer from the header, and from the open, never a crash.
python3 - "$work" <<'PY'
import struct, sys
def wav(name, tag, ch, rate, byterate, align, bits, ext, cb=None, data=b"\x11" * 2048):
    fmt = struct.pack("<HHIIHHH", tag, ch, rate, byterate, align, bits, len(ext) if cb is None else cb) + ext
    body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    open(sys.argv[1] + "/" + name, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
spb = struct.pack("<H", 505)
wav("h-ima-ch0.wav", 0x11, 0, 8000, 4055, 256, 4, spb)
wav("h-ima-ch9.wav", 0x11, 9, 8000, 4055, 2304, 4, spb)
wav("h-ima-rate0.wav", 0x11, 1, 0, 4055, 256, 4, spb)
wav("h-ima-fast.wav", 0x11, 1, 700000, 4055, 256, 4, spb)
wav("h-ima-align0.wav", 0x11, 1, 8000, 4055, 0, 4, spb)
wav("h-ms-cb-lies.wav", 0x02, 1, 8000, 4096, 256, 4, struct.pack("<H", 500), cb=200)
wav("h-gsm-two.wav", 0x31, 2, 8000, 1625, 65, 0, struct.pack("<H", 320))
wav("h-mp3-noframes.wav", 0x55, 1, 44100, 0, 1, 0, b"\0" * 12, data=b"\0" * 100)
PY
while IFS='|' read -r file status pattern; do
  run "hostile info: $file" "$status" "$pattern" -- timeout 20 "$tavi" info "$work/$file"
  out=$(timeout 20 "$tavi" frames "$work/$file" -o "$work/hostile.raw" 2>&1); got=$?
  [ "$got" -le 1 ] && [ -n "$out" ] || fail "hostile frames: $file: status $got, '$out'"
done <<'CASES'
h-ima-ch0.wav|1|not playable: no decoder for IMA ADPCM \(no such rate or channel count\)
h-ima-ch9.wav|1|8000 Hz, 9 channels, IMA ADPCM \(4 bits\)$
h-ima-rate0.wav|1|not playable: no decoder for IMA ADPCM \(no such rate or channel count\)
h-ima-fast.wav|1|not playable: the output refuses the PCM it decodes to: rate 700000 Hz is outside
h-ima-align0.wav|1|not playable: IMA ADPCM: the format's block size is 0
h-ms-cb-lies.wav|1|not playable: nothing of its stream decodes \(MS ADPCM
h-gsm-two.wav|1|not playable: nothing of its stream decodes \(GSM 6\.10
h-mp3-noframes.wav|1|not playable: nothing of its stream decodes \(MP3
CASES

# A decode error inside the stream keeps what decoded before it, and the tool says how much.
sox -n -r 8000 -c 1 -e ms-adpcm "$work/ms-whole.wav" synth 1 sine 440
python3 - "$work/ms-whole.wav" "$work/ms-broken.wav" "$work/ms-dead.wav" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
pos = 12
while d[pos:pos + 4] != b"data":
    if d[pos:pos + 4] == b"fmt ": align = struct.unpack("<H", d[pos + 20:pos + 22])[0]
    pos += 8 + struct.unpack("<I", d[pos + 4:pos + 8])[0]
d[pos + 8 + 2 * align] = 0x7F  # the third block's predictor: MS ADPCM has 7
open(sys.argv[2], "wb").write(d)
d[pos + 8] = 0x7F  # and the first's: nothing decodes
open(sys.argv[3], "wb").write(d)
PY
stopped='warning: decoded 0\.12 s; the rest of the stream does not decode \(MS ADPCM: decode error after 512 bytes'
run decode-stops-frames 0 "$stopped" -- "$tavi" frames "$work/ms-broken.wav" -o "$work/ms-broken.raw"
[ "$(stat -c %s "$work/ms-broken.raw")" -eq 2000 ] || fail "frames of a broken MS ADPCM file: not the 1000 frames before the error"
run decode-stops-play 0 "$stopped" -- "$tavi" play "$work/ms-broken.wav" -q
run decode-nothing 1 'ms-dead\.wav: nothing of its stream decodes \(MS ADPCM: decode error after 0 bytes' -- \
  "$tavi" frames "$work/ms-dead.wav" -o "$work/ms-dead.raw"
case $("$tavi" frames "$work/ms-whole.wav" -o "$work/ms-whole.raw" 2>&1) in
  *"does not decode"*) fail "frames of a whole MS ADPCM file warns of a decode error" ;;
esac

# Permission denied needs a user that the file shuts out; root reads everything.
cp "$sound" "$work/secret.wav"; chmod 600 "$work/secret.wav"
if [ "$(id -u)" -ne 0 ]; then
  chmod 000 "$work/secret.wav"; run no-permission 1 'secret.wav: Permission denied' -- "$tavi" info "$work/secret.wav"
elif command -v runuser >/dev/null && runuser -u nobody -- test -x "$tavi"; then
  chmod 755 "$work"
  run no-permission 1 'secret.wav: Permission denied' -- runuser -u nobody -- "$tavi" info "$work/secret.wav"
  chmod 700 "$work"
else
  echo "skip no-permission: no user to shut out"
fi
run info-big 1 'big\.wav: .*2200000000 bytes, 48000 Hz, 2 channels, 16 bits' -- "$tavi" info "$work/big.wav"
run info-some-fail 1 'demo.wav: 0:01.500' -- "$tavi" info "$sound" "$work/none.wav"

# ---- reading commands never open an output --------------------------------------------------
TAVI_AUDIO="capture:$work/never.wav" "$tavi" info "$sound" >/dev/null
TAVI_AUDIO="capture:$work/never.wav" "$tavi" overview "$sound" -o "$work/n.png" >/dev/null
TAVI_AUDIO="capture:$work/never.wav" "$tavi" frames "$sound" -o "$work/n.raw" >/dev/null
TAVI_AUDIO="capture:$work/never.wav" "$tavi" save "$sound" "$work/n.wav" >/dev/null
[ -e "$work/never.wav" ] && fail "a reading command opened the capture output"
loaded=$(TAVI_AUDIO=pulse LD_DEBUG=libs "$tavi" info "$sound" 2>&1)
case "$loaded" in *libpulse*) fail "info loaded libpulse" ;; esac

# ---- overview -------------------------------------------------------------------------------
run overview 0 '0\.00s +0\.02s +0\.04s' -- "$tavi" overview "$sound" --from 0 --to 40 --columns 40 --height 8
got=$(COLUMNS=57 "$tavi" overview "$sound" | check width)
[ "$got" = 57 ] || fail "overview: $got columns wide in a terminal of 57"
# A long sound's labels read as minutes and seconds.
sox -n -r 100 -c 1 -b 8 "$work/long.wav" synth 1000 sine 10 2>/dev/null
run overview-minutes 0 '^0:00 +[0-9]+:[0-9]{2} ' -- "$tavi" overview "$work/long.wav" -c 100 --height 4
# A -6 dBFS tone draws a band from +0.5 to -0.5 in each lane, with the mean line over it.
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 1 sine 440 vol 0.5
out=$("$tavi" overview "$work/tone.wav" --png "$work/tone.png" --columns 400 --height 300)
reported=$(printf '%s' "$out" | sed -n 's/.*(\([0-9]* x [0-9]*\) pixels.*/\1/p')
[ "$reported" = "$(check size "$work/tone.png")" ] || fail "overview-png: reports '$reported' for $(check size "$work/tone.png")"
got=$(check band "$work/tone.png" 2 300)
if ! awk -v s="$got" 'BEGIN {n = split(s, f, /[ |]+/); for (i = 1; i <= n; i += 3) if (f[i] < 0.47 || f[i] > 0.53 || f[i+1] > -0.47 || f[i+1] < -0.53 || f[i+2] != 1) exit 1}'; then
  fail "overview-png: lanes '$got', wanted bands from 0.50 to -0.50 with the mean line"
fi
# Labels and the scale grow with the picture.
small=$("$tavi" overview "$sound" -o "$work/s.png" -c 300 --height 100 | sed -n 's/.* x \([0-9]*\) pixels.*/\1/p')
large=$("$tavi" overview "$sound" -o "$work/l.png" -c 300 --height 600 | sed -n 's/.* x \([0-9]*\) pixels.*/\1/p')
[ $((large - 600)) -gt $((small - 100)) ] || fail "overview-png: the axis is $((small - 100)) px at 100 and $((large - 600)) px at 600"
# By hand, at 1000 Hz: a step from silence to a DC level of 0.5 at frame 57 (mono), and a
# full-scale square wave that jumps every 5 frames (stereo); 100 frames each.
python3 - "$work" <<'PY'
import struct, sys
def wav(name, ch, samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 1, ch, 1000, 1000 * 2 * ch, 2 * ch, 16)
    body = b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data
    open(sys.argv[1] + "/" + name, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
wav("step.wav", 1, [0] * 57 + [16384] * 43)
wav("square.wav", 2, [v for i in range(100) for v in [32767 if i // 5 % 2 == 0 else -32768] * 2])
PY
# The band and the mean line share their columns: the step starts in the same column of both,
# over the whole sound and over ranges (more columns than frames: a column is one or two).
for range in "" "--from 20 --to 80" "--from 50 --to 70"; do
  # shellcheck disable=SC2086
  "$tavi" overview "$work/step.wav" -q -o "$work/band.png" -c 600 --height 100 --no-mean $range
  # shellcheck disable=SC2086
  "$tavi" overview "$work/step.wav" -q -o "$work/mean.png" -c 600 --height 100 --colours ffffff,eb6e00 $range
  band=$(check onset "$work/band.png" 100 40,100,210 0.1); mean=$(check onset "$work/mean.png" 100 235,110,0 0.1)
  [ "$band" -ge 0 ] && [ "$band" = "$mean" ] || fail "overview $range: the band steps at x $band, the mean at x $mean"
done
# A full-scale square wave: the band joins its columns (it crosses the centre at each jump),
# the clipped columns are marked, and a tone at -6 dB has no mark; lane names sit in the margin.
"$tavi" overview "$work/square.wav" -q -o "$work/square.png" -c 600 --height 100 --no-mean
got=$(check centre "$work/square.png" 50 40,100,210)
[ "$got" -ge 15 ] || fail "overview of a square wave: $got band pixels cross the centre, wanted one per jump (19)"
[ "$(check count "$work/square.png" 220,0,0 100)" -gt 0 ] || fail "overview of a square wave: no clip mark"
[ "$(check count "$work/tone.png" 220,0,0 300)" -eq 0 ] || fail "overview of a -6 dB tone: clip marks"
got=$(check ink "$work/square.png" 600 100 2)
[ "$got" -eq 0 ] || fail "overview: $got pixels of labels among the lanes"
grep -q '!' <<<"$(COLUMNS=30 "$tavi" overview "$work/square.wav" --height 4 | head -1)" || fail "overview in text: no clip mark"
# --width is the whole picture's width; colours are RRGGBB.
"$tavi" overview "$sound" -q -o "$work/w.png" --width 640
case $(check size "$work/w.png") in "640 x "*) ;; *) fail "overview --width 640: $(check size "$work/w.png")" ;; esac
[ "$(COLUMNS=200 "$tavi" overview "$sound" --width 50 | check width)" = 50 ] || fail "overview --width 50 in text"
run overview-bad-colour 2 'colours wants' -- "$tavi" overview "$sound" -o "$work/w.png" --colours blue
run overview-no-mean-line 0 '' -- "$tavi" overview "$sound" -o "$work/nm.png" --no-mean
[ "$(check count "$work/nm.png" 235,110,0)" -eq 0 ] || fail "overview --no-mean draws the mean line"
# On the dB scale a -6 dB tone reaches 1 - 6.02/60 of the lane's half, and no mean is drawn.
"$tavi" overview "$work/tone.wav" -q --db --png "$work/db.png" --columns 400 --height 300
got=$(check band "$work/db.png" 2 300)
awk -v s="$got" 'BEGIN {n = split(s, f, /[ |]+/); for (i = 1; i <= n; i += 3) if (f[i] < 0.87 || f[i] > 0.93 || f[i+1] > -0.87 || f[i+1] < -0.93 || f[i+2] != 0) exit 1}' ||
  fail "overview --db: lanes '$got', wanted bands from 0.90 to -0.90 without the mean line"
run overview-bad-columns 2 'columns wants' -- "$tavi" overview "$sound" --columns 0
run overview-quiet 0 EMPTY -- "$tavi" overview "$sound" -o "$work/q.png" -q

# ---- frames ---------------------------------------------------------------------------------
# 0..99 ms at 22050 Hz is the whole 100 ms: frames 0..2204, 2205 frames of 2 bytes.
run frames 0 'wrote 2205 frames \(4410 bytes\)' -- "$tavi" frames "$sound" --from 0 --to 99 --out "$work/f.raw"
sox "$sound" -t raw "$work/all.raw"
cmp -s "$work/f.raw" <(head -c 4410 "$work/all.raw") || fail "frames: bytes differ from sox's decode"
"$tavi" frames "$sound" -f 0 -t 99 -o - 2>"$work/f.err" | cmp -s - "$work/f.raw" || fail "frames --out -: bytes differ"
grep -q 'to standard output' "$work/f.err" || fail "frames --out -: no report on stderr"
run frames-wav 0 'as a WAV file' -- "$tavi" frames "$sound" --out "$work/f.wav"
sox "$work/f.wav" -t raw "$work/f-wav.raw" && cmp -s "$work/f-wav.raw" "$work/all.raw" || fail "frames --out x.wav: sox reads other samples"

# ---- save -----------------------------------------------------------------------------------
# The file is written under the name given, whatever its extension; a directory is refused and
# nothing is left beside it.
mkdir "$work/saves" "$work/saves/sub"
while IFS='|' read -r out want pattern; do
  run "save to '$out'" "$want" "$pattern" -- "$tavi" save "$sound" "$work/saves/$out"
  if [ "$want" -eq 0 ]; then
    sox -t wav "$work/saves/$out" -t raw "$work/copy.raw" 2>/dev/null
    cmp -s "$work/copy.raw" "$work/all.raw" || fail "save to '$out': sox reads other samples"
  fi
done <<'CASES'
copy.tmp|0|saved .*/saves/copy\.tmp$
copy.wav|0|saved .*/saves/copy\.wav$
copy.mp3|0|saved .*/saves/copy\.mp3$
noext|0|saved .*/saves/noext$
sub|1|cannot save to .*/saves/sub: Is a directory
sub/|1|cannot save to .*/saves/sub/: Is a directory
new/|1|cannot save to .*/saves/new/: Is a directory
no/such/x.wav|1|cannot save to .*/saves/no/such/x\.wav: No such file or directory
CASES
left=$(cd "$work/saves" && ls -A . sub | grep -v -e '^copy\.tmp$' -e '^copy\.wav$' -e '^copy\.mp3$' -e '^noext$' -e '^sub$' -e '^$' -e ':$' | tr '\n' ' ')
[ -z "$left" ] || fail "save left other files: $left"
mode=$(printf '%o' $((0666 & ~$(umask))))
[ "$(stat -c %a "$work/saves/noext")" = "$mode" ] || fail "save: a new file's mode is not $mode"
"$tavi" save "$sound" - 2>"$work/save.err" >"$work/stdout.wav" || fail "save -: status $?"
cmp -s "$work/stdout.wav" "$work/saves/copy.wav" || fail "save -: other bytes than a saved file"
grep -q 'saved to standard output' "$work/save.err" || fail "save -: no report on stderr"

# ---- '-' is standard input and standard output -----------------------------------------------
# Copies of standard input go to TMPDIR, here one of this run's own.
mkdir "$work/tmp"; export TMPDIR="$work/tmp"
run stdin-info 0 '^-: 0:01\.500 \(1500 ms\), 66150 bytes' -- sh -c '"$0" info - < "$1"' "$tavi" "$sound"
run stdin-empty 1 '^tavi: -: the file is empty' -- sh -c '"$0" info - < /dev/null' "$tavi"
sox -n -r 8000 -t wav - synth 0.5 sine 440 2>/dev/null | "$tavi" frames - -o - 2>/dev/null | cmp -s - <(sox -n -r 8000 -t wav - synth 0.5 sine 440 2>/dev/null | sox -t wav - -t raw -) ||
  fail "frames - -o - of a piped WAV: other bytes than sox's"
"$tavi" save - - < "$sound" 2>/dev/null | cmp -s - "$work/stdout.wav" || fail "save - -: other bytes than save to a file"
"$tavi" overview "$sound" -o - -c 300 2>"$work/o.err" >"$work/o.png"
[ "$(check size "$work/o.png")" = "$(sed -n 's/.*(\([0-9]* x [0-9]*\) pixels.*/\1/p' "$work/o.err")" ] ||
  fail "overview -o -: the picture on stdout is not the one reported on stderr"
[ -e ./- ] && fail "overview -o - wrote a file named '-'"
[ -z "$(ls -A "$TMPDIR")" ] || fail "files were left in TMPDIR: $(ls -A "$TMPDIR")"

# ---- ranges ---------------------------------------------------------------------------------
# An output that was asked for and cannot work is named, with the output's own reason.
run output-unknown 1 'no output: TAVI_AUDIO=bogus names no output' -- env TAVI_AUDIO=bogus "$tavi" play "$sound"
run output-capture-nowhere 1 'no output: capture: /no/such/dir/x.wav cannot be created \(No such file' -- \
  env TAVI_AUDIO=capture:/no/such/dir/x.wav "$tavi" play "$sound"
run output-pulse-no-server 1 'no output: pulse: no PulseAudio server answers' -- \
  env TAVI_AUDIO=pulse PULSE_SERVER=unix:/nonexistent/native "$tavi" play "$sound"
run output-named 0 '^output: .*\(null\)' -- env TAVI_AUDIO=null "$tavi" play "$sound" --to 50
run play-empty-range 2 "is empty" -- "$tavi" play "$sound" --from 1200 --to 1000
run play-after-end 2 'after the sound.s end' -- "$tavi" play "$sound" --from 2000
run overview-after-end 2 'after the sound.s end' -- "$tavi" overview "$sound" --from 5s
run frames-empty-range 2 'is empty' -- "$tavi" frames "$sound" --from 20 --to 10 -o "$work/e.raw"
run overview-past-end 0 'taking up to 0:01\.500' -- "$tavi" overview "$sound" -o "$work/p.png" --to 9s

# ---- devices and --device --------------------------------------------------------------------
run devices-no-server 1 '^tavi: no output: pulse: no PulseAudio server answers' -- \
  env TAVI_AUDIO=pulse PULSE_SERVER=unix:/nonexistent/native "$tavi" devices
run devices-null 0 '^output driver: null' -- "$tavi" devices
run device-null 0 '^output: .*\(null\)' -- env TAVI_AUDIO=bogus "$tavi" play "$sound" --to 50 --device null
run device-capture 0 EMPTY -- "$tavi" play "$sound" --to 50 -q -d "capture:$work/device.wav"
[ -s "$work/device.wav" ] || fail "play -d capture:PATH wrote no capture"
run device-no-server 1 "no output: pulse: no PulseAudio server answers" -- \
  env PULSE_SERVER=unix:/nonexistent/native "$tavi" play "$sound" --device some_sink
run device-alsa-name 2 'cannot be given a device' -- "$tavi" play "$sound" --device alsa:hw:0
# Two sinks of a private PulseAudio server: each is listed by name and plays when named.
if command -v pulseaudio >/dev/null; then
  . "$source_dir/tests/support/private_pulse.sh"
  pulse_start "$work/pa" \
    "module-null-sink sink_name=first_sink sink_properties=device.description=First" \
    "module-null-sink sink_name=second_sink sink_properties=device.description=Second"
  run devices-names 0 'Second  \{[0-9a-f-]+\}  --device second_sink' -- env TAVI_AUDIO=pulse "$tavi" devices
  run device-unknown 1 "no output device is named 'no_such_sink'" -- "$tavi" play "$sound" --device no_such_sink
  run device-second 0 '^output: Second \(pulse\)' -- "$tavi" play "$sound" --to 50 --device second_sink
  run device-pulse-first 0 '^output: First \(pulse\)' -- "$tavi" play "$sound" --to 50 -d pulse:first_sink
  unset PULSE_SERVER
  pulse_stop
else
  echo "skip devices of a PulseAudio server: no pulseaudio"
fi

# ---- play -----------------------------------------------------------------------------------
run play-bad-volume 2 'volume wants' -- "$tavi" play "$sound" --volume 150
run play-bad-pan 2 'pan wants' -- "$tavi" play "$sound" --pan 300
sox -n -r 48000 -c 2 -b 16 "$work/tone48.wav" synth 2 sine 440 vol 0.5
capture() {  # capture NAME ARGS...: plays tone48.wav on the capture output into NAME.wav
  local name=$1; shift
  TAVI_AUDIO="capture:$work/$name.wav" "$tavi" play "$work/tone48.wav" -q "$@" || fail "play $*: status $?"
}
capture full --to 300
capture half --to 300 --volume 50
capture half% --to 300 --volume=50%
capture db --to 300 -v -6dB
capture left --to 300 --pan -50
# Against full volume: 50 and 50% are -6.02 dB, -6dB is -6.00 dB; pan -50 leaves the left alone
# and plays the right at half amplitude.
full=$(check level "$work/full.wav")
for case in "half -6.02 -6.02" "half% -6.02 -6.02" "db -6.00 -6.00" "left 0.00 -6.02"; do
  set -- $case
  got=$(check level "$work/$1.wav")
  if ! awk -v f="$full" -v g="$got" -v l="$2" -v r="$3" 'BEGIN {split(f, a, " "); split(g, b, " "); d1 = b[1] - a[1]; d2 = b[2] - a[2]; exit !(d1 - l < 0.1 && l - d1 < 0.1 && d2 - r < 0.1 && r - d2 < 0.1)}'; then
    fail "play $1: levels $got against $full, wanted $2 $3 dB"
  fi
done
# --from 500 --to 1000 is heard for 500 ms (a mixing period at most more, and the 1 ms fade of
# its stop), not 750.
capture range --from 500 --to 1000
heard=$(check length "$work/range.wav")
awk -v s="$heard" 'BEGIN {exit !(s >= 499 && s <= 512)}' || fail "play --from 500 --to 1000: heard $heard ms"
run play-status 0 'stopped 0:01\.000 \[0:00\.500 \.\. 0:01\.000\]' -- "$tavi" play "$work/tone48.wav" --from 500 --to 1000
run play-from-1500-to-1000 2 "0:01.500 .. 0:01.000 is empty" -- "$tavi" play "$work/tone48.wav" --from 1500 --to 1000
run play-quiet 0 EMPTY -- "$tavi" play "$work/tone48.wav" --to 50 -q
run play-past-end 0 'playing to 0:02\.000' -- "$tavi" play "$work/tone48.wav" --from 1900 --to 5000 -q

# ---- the companion library --------------------------------------------------------------------
# A host in C asks libtavi_describe what a file is and why it gives no wave: the same answers
# as tavi info's, and nothing but its two exports.
describe_lib=$(dirname "$tavi")/libtavi_describe.so
cat > "$work/describe_host.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <tavi_describe.h>
int main(int argc, char** argv) {
    TaviDescription d;
    d.size = TAVI_DESCRIPTION_SIZE_V1 - 1;
    if (TaviDescribeFile(argv[1], &d) != -1 || TaviDescribeFile(NULL, &d) != -1) return 3;
    /* A caller of the first version's size gets its fields and nothing past them. */
    memset(&d, 0xAB, sizeof(d));
    d.size = TAVI_DESCRIPTION_SIZE_V1;
    if (TaviDescribeFile(argv[1], &d) != 1 || d.warning[sizeof(d.warning) - 1] != 0 ||
        ((unsigned char*)&d)[TAVI_DESCRIPTION_SIZE_V1] != 0xAB || d.waveSampleRate != 0xABABABABu)
        return 5;
    if (TaviStatusWords("$9436") == NULL || TaviStatusWords("$1") != NULL) return 4;
    for (int i = 1; i < argc; ++i) {
        d.size = sizeof(d);
        int r = TaviDescribeFile(argv[i], &d);
        printf("%d %d %s %s %u %u %lld|%s\n", r, d.playable, d.codecName, d.channelLayout,
               d.sampleRate, d.channels, (long long)d.durationMs, d.reason);
    }
    return 0;
}
C
# A sanitized library wants its runtime in the host.
sanitize=()
grep -q libasan <<<"$(ldd "$describe_lib")" && sanitize=(-fsanitize=address,undefined)
grep -q libtsan <<<"$(ldd "$describe_lib")" && sanitize=(-fsanitize=thread)
if cc "${sanitize[@]}" -Wall -Werror -I"$source_dir/src/describe" -Wl,-rpath,"$(dirname "$describe_lib")" -o "$work/describe_host" "$work/describe_host.c" "$describe_lib"; then
  files=("$sound" "$work/i-alaw.wav" "$work/i-six.wav" "$work/short.wav" "$work/none.wav" "$work/text.txt" "$work/pcm.avi")
  "$work/describe_host" "${files[@]}" > "$work/described" || fail "the companion's host exits $?"
  i=0
  for file in "${files[@]}"; do
    i=$((i + 1)); line=$(sed -n "${i}p" "$work/described")
    # A file with nothing to describe has an error record, with the reason.
    want=$("$tavi" info --json "$file" 2>/dev/null | python3 -c 'import json, sys; o = json.loads(sys.stdin.read())
if "error" in o: print("0 0   0 0 0|%s" % o["error"])
else: print("1 %d %s %s %s %s %s|%s" % (o["playable"], o["codec_name"], o["channel_layout"], o["sample_rate"], o["channels"], o["duration_ms"], o.get("not_playable", "")))')
    [ "$line" = "$want" ] || fail "the companion on $(basename "$file"): '$line', tavi info '$want'"
  done
  nm -D --defined-only "$describe_lib" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ' | grep -qx 'TaviDescribeFile TaviStatusWords ' ||
    fail "libtavi_describe.so exports: $(nm -D --defined-only "$describe_lib" | awk '$2 == "T" {print $3}' | tr '\n' ' ')"
else
  fail "a host of the companion library does not build"
fi

# ---- as users of sox, ffprobe and soundfile expect -------------------------------------------
# Sample-exact ranges: 0..99 ms is sox's trim 0 0.1, the frame spelling is sox's 4410s, and
# ranges that meet lose nothing.
sox -n -r 44100 -c 2 -b 16 "$work/x44.wav" synth 1 sine 440 sine 660 vol 0.5
sox "$work/x44.wav" -t raw "$work/x44.raw"
while IFS='|' read -r range trim; do
  # shellcheck disable=SC2086
  "$tavi" frames "$work/x44.wav" -q $range -o "$work/r.raw" || fail "frames $range: status $?"
  # shellcheck disable=SC2086
  sox "$work/x44.wav" -t raw "$work/r-sox.raw" trim $trim
  cmp -s "$work/r.raw" "$work/r-sox.raw" || fail "frames $range: not sox's trim $trim ($(stat -c %s "$work/r.raw") bytes)"
done <<'CASES'
--from 0 --to 99|0 0.1
--to 4409f|0 4410s
--from 4410f --to 8819f|4410s 4410s
--from 100 --to 199|0.1 0.1
--from 4410f --to 199|4410s 4410s
--from 990|0.99
CASES
run frames-4410 0 'wrote 4410 frames \(17640 bytes\)' -- "$tavi" frames "$work/x44.wav" -t 4409f -o "$work/r.raw"
run frames-bad-frame 2 'or a frame \(4410f\)' -- "$tavi" frames "$work/x44.wav" -t 44.1f -o "$work/r.raw"
run frames-frame-past-end 0 'taking up to frame 44099' -- "$tavi" frames "$work/x44.wav" -f 44000f -t 50000f -o "$work/r.raw"
run frames-frame-after-end 2 'starts at frame 44100, after the sound.s end at frame 44100' -- "$tavi" frames "$work/x44.wav" -f 44100f -o "$work/r.raw"
# The whole sound is every frame that ffmpeg decodes, for every codec the library decodes: 30 s
# of each, at the rates whose frame sizes differ. AC-3 is left out until its decode keeps every
# frame.
while read -r codec container rate channels; do
  file="$work/whole-$codec-$rate.$container"
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=30:r=$rate" -ac "$channels" -c:a "$codec" "$file"
  want=$(ffmpeg -nostdin -v quiet -i "$file" -map 0:a:0 -f s16le -c:a pcm_s16le - | wc -c)
  want=$((want / 2 / channels))
  got=$("$tavi" frames "$file" -o "$work/whole.raw" 2>/dev/null | sed -n 's/^wrote \([0-9]*\) frames.*/\1/p')
  [ "$got" = "$want" ] || fail "frames of the whole $codec ($container, $rate Hz): $got frames, ffmpeg decodes $want"
done <<'CASES'
pcm_s16le wav 44100 2
pcm_u8 wav 22050 1
pcm_s24le wav 48000 2
pcm_f32le avi 32000 1
pcm_alaw wav 8000 1
pcm_mulaw avi 8000 2
adpcm_ima_wav wav 44100 2
adpcm_ima_wav avi 32000 1
adpcm_ms wav 48000 2
libmp3lame wav 44100 1
libmp3lame avi 48000 2
libmp3lame wav 32000 2
CASES
sox -n -r 8000 -c 1 -e gsm-full-rate "$work/whole-gsm.wav" synth 30 sine 440
got=$("$tavi" frames "$work/whole-gsm.wav" -o "$work/whole.raw" 2>/dev/null | sed -n 's/^wrote \([0-9]*\) frames.*/\1/p')
[ "$got" = "$(soxi -s "$work/whole-gsm.wav")" ] || fail "frames of the whole GSM file: $got, soxi $(soxi -s "$work/whole-gsm.wav")"
# -e is ffprobe's codec_name.
for file in "$sound" "$work/x24.wav" "$work/i-alaw.wav" "$work/i-u8.wav" "$work/i-f32.wav" "$work/c-adpcm_ms.wav" "$work/c-mp3.wav"; do
  got=$("$tavi" info -e "$file" 2>/dev/null)
  want=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$file")
  [ "$got" = "$want" ] || fail "info -e $(basename "$file"): '$got', ffprobe '$want'"
done
# --json of several files: JSON lines, one object each, and an error record for each failure.
"$tavi" info --json "$sound" "$work/none.wav" "$work/text.txt" "$work/alaw.wav" > "$work/many.json" 2>/dev/null
[ $? -eq 1 ] || fail "info --json of files that fail: status not 1"
got=$(python3 -c 'import json, sys
for line in open(sys.argv[1]): o = json.loads(line); print(o["path"].rsplit("/", 1)[-1], o["playable"], o.get("error", o.get("codec_name")))' "$work/many.json" | tr '\n' ';')
[ "$got" = "demo.wav True pcm_s16le;none.wav False No such file or directory;text.txt False not a RIFF WAVE or AVI file;alaw.wav True pcm_alaw;" ] ||
  fail "info --json of several files: '$got'"
# Files of one format play back to back, with no gap between them.
TAVI_AUDIO="capture:$work/joined.wav" "$tavi" play "$work/x44.wav" "$work/x44.wav" "$work/x44.wav" -q -f 200 -t 500 ||
  fail "play of three files: status $?"
got=$(check gap "$work/joined.wav"); heard=$(check length "$work/joined.wav")
awk -v g="$got" -v h="$heard" 'BEGIN {exit !(g < 1 && h >= 899 && h <= 911)}' ||
  fail "play of three files: a gap of $got ms, $heard ms heard (wanted none, and 900 ms)"
# Files of other formats play in turn, the next one opened (and decoded) while one plays: a
# minute of MP3 after a PCM file starts within a few mixing periods, not after its decode.
ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=60:r=48000" -ac 2 -c:a libmp3lame "$work/minute.wav"
TAVI_AUDIO="capture:$work/turns.wav" "$tavi" play "$work/x44.wav" "$work/minute.wav" -q -t 300 ||
  fail "play of files of two formats: status $?"
got=$(check gap "$work/turns.wav")
# A sanitized build decodes too slowly to be timed.
if ! grep -qE 'lib(a|t)san' <<<"$(ldd "$tavi")"; then
  awk -v g="$got" 'BEGIN {exit !(g < 30)}' || fail "play of files of two formats: a gap of $got ms"
fi
# A file among them that gives no wave is said once and skipped; the others still join.
sox -n -r 8000 -c 1 -b 16 "$work/p8.wav" synth 0.3 sine 440
out=$(TAVI_AUDIO="capture:$work/p8-joined.wav" "$tavi" play "$work/p8.wav" "$work/ms-dead.wav" "$work/p8.wav" -q 2>&1); status=$?
[ "$status" -eq 1 ] && [ "$(printf '%s\n' "$out" | grep -c 'nothing of its stream decodes')" -eq 1 ] ||
  fail "play of files one of which gives no wave: status $status, '$out'"
heard=$(check length "$work/p8-joined.wav"); got=$(check gap "$work/p8-joined.wav")
awk -v h="$heard" -v g="$got" 'BEGIN {exit !(h >= 599 && h <= 601 && g < 1)}' || fail "play around a file that gives no wave: $heard ms heard, a gap of $got ms"
# Progress lines that are not a terminal's come once each.
"$tavi" play "$work/x44.wav" "$work/x44.wav" -f -300 -t 400 > "$work/progress.txt" ||
  fail "play with a delay: status $?"
[ -z "$(uniq -d "$work/progress.txt")" ] || fail "play repeats its progress lines: $(uniq -d "$work/progress.txt" | tr '\n' ';')"
grep -q '^waiting 0:00.000' "$work/progress.txt" || fail "play with a delay: no waiting line"
# Each lane's mean is its own channel's: a silent right channel beside a sine is a flat line,
# in the picture and in the text, and a 5.1 picture gives each lane room and labels of its size.
sox -n -r 44100 -c 1 -b 16 "$work/sine-left.wav" synth 1 sine 440 vol 0.5
# (-D: no dither, which would make the silence a noise of 1 LSB.)
sox -D "$work/sine-left.wav" "$work/half-silent.wav" remix 1 0
"$tavi" overview "$work/half-silent.wav" -q -o "$work/half-silent.png" -c 400 --height 300
[ "$(check offcentre "$work/half-silent.png" 2 300 1)" -eq 0 ] || fail "overview: the silent right lane is not flat"
[ "$(check offcentre "$work/half-silent.png" 2 300 0)" -gt 1000 ] || fail "overview: the sine's lane is flat"
COLUMNS=40 "$tavi" overview "$work/half-silent.wav" --height 12 > "$work/half-silent.txt"
grep -q '█\|▓' <<<"$(sed -n '6,10p' "$work/half-silent.txt")" && fail "overview in text: the silent lane draws blocks"
grep -q '^─\{40\}$' <<<"$(sed -n '6,10p' "$work/half-silent.txt")" || fail "overview in text: the silent lane has no flat line"
"$tavi" overview "$work/lanes51.wav" -q -o "$work/lanes51-default.png" -c 200
[ "$(check size "$work/lanes51-default.png" | awk '{print $3}')" -ge 600 ] || fail "overview of 5.1: $(check size "$work/lanes51-default.png"), wanted lanes of 100 px"
margin51=$(( $(check size "$work/lanes51.png" | awk '{print $1}') - 200 ))
margin2=$(( $(check size "$work/tone.png" | awk '{print $1}') - 400 ))
[ "$margin51" -le "$margin2" ] || fail "overview of 5.1 at 600 px: labels of $margin51 px, wider than a stereo picture's at 300 ($margin2)"

# The README's layout map names folders that are there.
awk '/^## Layout/ {on = 1} on && /^```/ {n++; next} on && n == 1' "$source_dir/README.md" > "$work/layout.txt"
while read -r folder _; do
  case $folder in */) [ -d "$source_dir/$folder" ] || [ -d "$source_dir/src/platform/$folder" ] || [ -d "$source_dir/tests/$folder" ] ||
    fail "the README's layout names $folder, which is not there" ;; esac
done < "$work/layout.txt"
grep -q 'posix/base/' "$work/layout.txt" && grep -q 'posix/msacm/' "$work/layout.txt" && grep -q ' windows/ ' "$work/layout.txt" ||
  fail "the README's layout omits posix/base/, posix/msacm/ or windows/"

# ---- small edges ----------------------------------------------------------------------------
# Files play in turn, each over the range: two 300 ms ranges are 600 ms of capture.
TAVI_AUDIO="capture:$work/two.wav" "$tavi" play "$work/tone48.wav" "$work/tone48.wav" -q --to 300 ||
  fail "play of two files: status $?"
awk -v s="$(soxi -D "$work/two.wav")" 'BEGIN {exit !(s >= 0.6 && s < 0.7)}' ||
  fail "play of two files: a capture of $(soxi -D "$work/two.wav") s, wanted 0.6 s and a period"
run play-two-fail 1 'none\.wav: No such file' -- "$tavi" play "$work/tone48.wav" "$work/none.wav" --to 50 -q
# The status line of a whole sound ends at its end.
run play-whole-end 0 'stopped 0:02\.000 \[0:00\.000 \.\. 0:02\.000\]' -- "$tavi" play "$work/tone48.wav"
# Options of every command before it.
run quiet-first 0 EMPTY -- "$tavi" -q play "$sound" --to 50
run quiet-first-info 0 '^.*demo\.wav: 0:01\.500' -- "$tavi" --quiet info "$sound"
# Counts in plain words.
run one-column 0 '1 column, 1 lane,' -- "$tavi" overview "$sound" -o "$work/c.png" -c 1
run frames-one-channel 0 'wrote 2205 frames \(4410 bytes\) of 22050 Hz, 1 channel, 16 bits' -- \
  "$tavi" frames "$sound" --to 99 -o "$work/one.raw"
# A bare decimal is milliseconds, and says so; the help says both that and that ends are taken.
run bare-decimal 0 'warning: --to 1\.5 is 1\.5 ms \(a bare number is milliseconds\); write 1\.5s' -- \
  "$tavi" overview "$sound" -o "$work/b.png" --to 1.5
case $("$tavi" overview "$sound" -o "$work/b.png" --to 15 2>&1) in *warning*) fail "a bare integer warns" ;; esac
for command in --help "play --help" "frames --help"; do
  # shellcheck disable=SC2086
  grep -q 'bare number is milliseconds' <<<"$("$tavi" $command)" || fail "tavi $command does not say that a bare number is milliseconds"
done
grep -q 'Both ends are' <<<"$("$tavi" frames --help)" || fail "frames --help does not say that both ends are taken"
man_text=$(MANWIDTH=1000 man -l "$source_dir/tools/tavi/tavi.1" 2>/dev/null | tr -s " ")
[ -n "$man_text" ] || fail "man cannot show the man page"
if [ -n "$man_text" ]; then
  for phrase in 'bare number is milliseconds' 'both ends' 'codec_name' 'encoding' '--device' 'float' '4410f' 'MP3' 'libavcodec' 'JSON lines'; do
    grep -q -- "$phrase" <<<"$man_text" || fail "the man page does not say '$phrase'"
  done
fi

if [ "$failures" -ne 0 ]; then echo "$failures failed"; exit 1; fi
echo "tavi: all commands behave"
