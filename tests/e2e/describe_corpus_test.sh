#!/usr/bin/env bash
# The description of every file of the codec corpus (tests/sources/make_codec_corpus.sh) beside
# ffprobe and ffmpeg: the codec's name as ffprobe gives it, the length within 1 % or 50 ms of
# ffmpeg's decode (and of ffprobe's, where ffprobe's own agrees with that decode: it takes some
# lengths from a fact chunk or a placeholder bit rate), and "playable" exactly where the Linux
# build opens the file. Usage: describe_corpus_test.sh TAVI SOURCE_DIR CORPUS_DIR
# TAVI_CORPUS_ROWS runs some rows only: comma-separated parts of file names, "^" at the start of
# a part to match a name's start, "!" to leave out what it matches (as the corpus test reads it).
set -uo pipefail
tavi=$1
source_dir=$2
corpus=$3
export TAVI_AUDIO=null
"$source_dir/tests/sources/make_codec_corpus.sh" "$corpus" || { echo "FAIL the corpus could not be made"; exit 1; }
exec python3 - "$tavi" "$corpus" <<'PY'
import json, os, re, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

tavi, corpus = sys.argv[1:3]
parts = [p for p in os.environ.get("TAVI_CORPUS_ROWS", "").split(",") if p.lstrip("!^")]

def matches(part, name):
    part = part.lstrip("!")
    return name.startswith(part[1:]) if part.startswith("^") else part in name

def picked(name):
    if any(p.startswith("!") and matches(p, name) for p in parts):
        return False
    takes = [p for p in parts if not p.startswith("!")]
    return not takes or any(matches(p, name) for p in takes)

rows = []
for line in open(os.path.join(corpus, "corpus.txt")):
    fields = line.split(None, 7)
    if len(fields) >= 7 and picked(fields[0]):
        rows.append(fields)
if not rows:
    sys.exit("FAIL no row picked")
width = {"8": 1, "16": 2, "24": 3, "32": 4, "32f": 4, "64f": 8}

def probe(file):
    out = subprocess.run(["ffprobe", "-v", "quiet", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name,duration", "-of", "json", file],
                         capture_output=True, text=True).stdout
    streams = json.loads(out or "{}").get("streams", [{}])
    return streams[0] if streams else {}

def describe(file):
    out = subprocess.run([tavi, "info", "--json", file], capture_output=True, text=True).stdout
    try:
        return json.loads(out.splitlines()[0])
    except (ValueError, IndexError):
        return None

def close(a, b):
    return abs(a - b) <= 0.05 or abs(a - b) <= b / 100

paths = [os.path.join(corpus, r[0]) for r in rows]
with ThreadPoolExecutor(4) as pool:
    probes = list(pool.map(probe, paths))
    described = list(pool.map(describe, paths))
failures = 0
for row, path, p, d in zip(rows, paths, probes, described):
    file, _, rate, channels, bits, linux = row[:6]
    decoded = os.path.getsize(path + ".raw") / width[bits] / int(channels) / int(rate)
    faults = []
    if d is None or "duration" not in d:
        faults.append("no description: %s" % (d or {}).get("error", "no JSON"))
    else:
        seconds = float(d["duration"])
        if d["codec_name"] != p.get("codec_name"):
            faults.append("codec %s, ffprobe %s" % (d["codec_name"], p.get("codec_name")))
        if not close(seconds, decoded):
            faults.append("%.6f s, ffmpeg decodes %.6f s" % (seconds, decoded))
        probed = float(p["duration"]) if re.match(r"^[0-9.]+$", p.get("duration", "")) else None
        if probed is not None and close(probed, decoded) and not close(seconds, probed):
            faults.append("%.6f s, ffprobe %.6f s" % (seconds, probed))
        if d["playable"] != (linux == "yes"):
            faults.append("playable %s where the Linux build opens it: %s (%s)"
                          % (d["playable"], linux, d.get("not_playable", "")))
    if faults:
        failures += 1
        print("FAIL %s: %s" % (file, "; ".join(faults)))
print("%d rows, %d failed" % (len(rows), failures))
sys.exit(1 if failures else 0)
PY
