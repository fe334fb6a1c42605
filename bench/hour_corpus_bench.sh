#!/usr/bin/env bash
# The codec corpus's large rows (TAVI_CORPUS_LARGE=1 of tests/sources/make_codec_corpus.sh): an
# hour each of MP3, IMA ADPCM and 5.1 PCM, and an OpenDML AVI above 1 GB. Not in CI.
#  1. Each file through the Linux build against ffmpeg's decode, as the corpus test does.
#  2. Per file and repetition, the library's whole decode (`tavi frames FILE -o /dev/null`:
#     AudioOpenWave, then every frame read out) beside ffmpeg's decode of the same file to
#     /dev/null, and `tavi info` (the description's frame scan) beside `ffprobe`: medians and
#     the median of the per-repetition ratios.
# Usage: bench/hour_corpus_bench.sh BUILD_DIR [REPETITIONS] (default 3); the corpus is made once
# in BUILD_DIR/bench-corpus/codec (about 7 GB).
set -euo pipefail
build=$(cd "$1" && pwd)
repetitions=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
export TAVI_CORPUS_LARGE=1 TAVI_FIXTURE_DIR=$build/bench-corpus TAVI_AUDIO=null
rows='_1h.,opendml'
start=$(date +%s.%N)
"$root/tests/sources/make_codec_corpus.sh" "$TAVI_FIXTURE_DIR/codec"
echo "corpus ready in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}') s"

echo "== the large rows against ffmpeg's decode"
TAVI_CORPUS_ROWS=$rows "$build/tests/tavi_unit_tests" --gtest_filter='CodecCorpusTest.*' |
  grep -E '^\[ +(OK|FAILED) +\]|Failure|Which is|trace:|\.(wav|avi) \(' || true

seconds() {
  local s
  s=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  awk -v s="$s" -v e="$(date +%s.%N)" 'BEGIN {printf "%.3f", e - s}'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

echo "== medians of $repetitions repetitions (s), and of the per-repetition ratios"
printf '%-36s %9s %9s %7s %9s %9s %7s\n' file tavi ffmpeg ratio info ffprobe ratio
grep -E "^[^ ]*(_1h\.|opendml)" "$TAVI_FIXTURE_DIR/codec/corpus.txt" | while read -r file _; do
  path=$TAVI_FIXTURE_DIR/codec/$file
  : >/tmp/tavi-hour-bench.$$
  for _ in $(seq "$repetitions"); do
    ours=$(seconds "$build/tools/tavi/tavi" frames "$path" -o /dev/null -q)
    theirs=$(seconds ffmpeg -nostdin -v quiet -i "$path" -map 0:a:0 -f s16le -y /dev/null)
    info=$(seconds "$build/tools/tavi/tavi" info "$path")
    probe=$(seconds ffprobe -v quiet -show_entries stream=duration "$path")
    echo "$ours $theirs $info $probe" >>/tmp/tavi-hour-bench.$$
  done
  m() { awk -v c="$1" '{print $c}' /tmp/tavi-hour-bench.$$ | median; }
  r() { awk -v a="$1" -v b="$2" '{print $a / $b}' /tmp/tavi-hour-bench.$$ | median; }
  printf '%-36s %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f\n' "$file" "$(m 1)" "$(m 2)" "$(r 1 2)" \
    "$(m 3)" "$(m 4)" "$(r 3 4)"
done
rm -f /tmp/tavi-hour-bench.$$
