#!/usr/bin/env bash
# The tavi tool as a user runs it: each command's output and exit status, on the null and the
# capture outputs. Usage: tavi_cli_test.sh TAVI SOURCE_DIR
set -uo pipefail
tavi=$1
sound=$2/assets/demo.wav
work=$(mktemp -d /tmp/tavi-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
export TAVI_AUDIO=null
failures=0

# run NAME EXPECTED_STATUS PATTERN -- COMMAND...: the status is EXPECTED_STATUS and the
# output (stdout and stderr) matches PATTERN.
run() {
  local name=$1 want=$2 pattern=$3; shift 4
  local out status
  out=$("$@" 2>&1); status=$?
  if [ "$status" -ne "$want" ]; then
    echo "FAIL $name: status $status, wanted $want"; echo "$out" | head -5; failures=$((failures + 1))
  elif ! printf '%s' "$out" | grep -qE -- "$pattern"; then
    echo "FAIL $name: output does not match /$pattern/"; echo "$out" | head -5; failures=$((failures + 1))
  fi
}

run usage 2 'usage: tavi COMMAND' -- "$tavi"
run help 0 'overview FILE' -- "$tavi" --help
run unknown 2 "unknown command 'bogus'" -- "$tavi" bogus
run play-help 0 'Ctrl-C stops' -- "$tavi" play --help
run bad-option 2 'unknown option --loud' -- "$tavi" play "$sound" --loud 3

run info 0 '1500 ms\), 66150 bytes, 22050 Hz, 1 channel, 16 bits' -- "$tavi" info "$sound"
run info-missing 1 'no sound' -- "$tavi" info "$work/none.wav"
run devices 0 '\* +[0-9]+ +Null output' -- "$tavi" devices

run overview 0 '0s +0.04s' -- "$tavi" overview "$sound" --from 0 --to 40 --columns 40 --height 8
run overview-png 0 'wrote .*400 x 100' -- "$tavi" overview "$sound" --png "$work/o.png" --columns 400 --height 100
if ! python3 - "$work/o.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (400, 116), (width, height)
PY
then echo "FAIL overview-png: not a 400 x 116 PNG"; failures=$((failures + 1)); fi

# 0..99 ms at 22050 Hz is frames 0..2182: 2183 frames of 2 bytes, the file's first ones.
run frames 0 'wrote 2183 frames \(4366 bytes\)' -- "$tavi" frames "$sound" --from 0 --to 99 --out "$work/f.raw"
sox "$sound" -t raw "$work/all.raw"
if ! cmp -s "$work/f.raw" <(head -c 4366 "$work/all.raw"); then
  echo "FAIL frames: bytes differ from sox's decode"; failures=$((failures + 1))
fi

run save 0 'saved .*/copy.WAV' -- "$tavi" save "$sound" "$work/copy.tmp"
sox "$work/copy.WAV" -t raw "$work/copy.raw" 2>/dev/null
if ! cmp -s "$work/copy.raw" "$work/all.raw"; then
  echo "FAIL save: the saved file's samples differ"; failures=$((failures + 1))
fi
run save-bad 1 'cannot be created' -- "$tavi" save "$sound" "$work/no/such/dir/x.wav"

run play-bad-volume 1 'volume wants' -- "$tavi" play "$sound" --volume 150
run play-bad-pan 1 'pan wants' -- "$tavi" play "$sound" --pan 300
# The range 0..200 ms plays 450 ms of sound, then the tick stops it.
TAVI_AUDIO="capture:$work/heard.wav" run play 0 'done' -- "$tavi" play "$sound" --to 200 --volume -6dB
heard=$(sox "$work/heard.wav" -n stat 2>&1 | awk '/Length \(seconds\)/ {print $3}')
if ! awk -v s="${heard:-0}" 'BEGIN {exit !(s >= 0.45)}'; then
  echo "FAIL play: capture holds ${heard:-nothing} s"; failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then echo "$failures failed"; exit 1; fi
echo "tavi: all commands behave"
