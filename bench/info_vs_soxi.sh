#!/usr/bin/env bash
# tavi info against soxi on the same 30-minute WAV file, PCM and IMA ADPCM: wall time and peak
# memory of each, in the same run, each the median of RUNS runs (default 9). The files are made
# once in TMPDIR. The ADPCM file is described by asking the codec manager, without decoding.
# Usage: bench/info_vs_soxi.sh TAVI
set -euo pipefail
tavi=$1
runs=${RUNS:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavi-info-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/thirty-minutes.wav
sox -n -r 44100 -c 2 -b 16 "$file" synth 1800 sine 440 vol 0.5
adpcm=$work/thirty-minutes-ima.wav
sox "$file" -e ima-adpcm "$adpcm"
# The files are in the page cache for both; what is measured is what each reads of them.
cat "$file" "$adpcm" > /dev/null

measure() {  # measure CMD...: "MILLISECONDS KILOBYTES", the medians of the runs
  local i start end
  : > "$work/runs"
  for i in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1 || true
    end=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time" "$@" > /dev/null 2>&1 || true
    echo "$(((end - start) / 1000)) $(cat "$work/time")" >> "$work/runs"
  done
  echo "$(cut -d' ' -f1 "$work/runs" | sort -n | sed -n "$(((runs + 1) / 2))p" | awk '{printf "%.1f", $1 / 1000}')" \
    "$(cut -d' ' -f2 "$work/runs" | sort -n | sed -n "$(((runs + 1) / 2))p")"
}

read -r soxi_ms soxi_kb < <(measure soxi "$file")
read -r tavi_ms tavi_kb < <(measure "$tavi" info "$file")
read -r json_ms json_kb < <(measure "$tavi" info --json "$file")
read -r soxi_adpcm_ms soxi_adpcm_kb < <(measure soxi "$adpcm")
read -r tavi_adpcm_ms tavi_adpcm_kb < <(measure "$tavi" info "$adpcm")
# What loading the whole sound costs, as info did before it read the header alone.
read -r load_ms load_kb < <(measure "$tavi" frames "$file" --to 1 -o /dev/null)
printf '%-34s %10s %12s\n' "30-minute WAV ($(du -m "$file" | cut -f1) MB), median of $runs" "time (ms)" "peak (KB)"
printf '%-34s %10s %12s\n' "soxi FILE (baseline)" "$soxi_ms" "$soxi_kb"
printf '%-34s %10s %12s\n' "tavi info FILE" "$tavi_ms" "$tavi_kb"
printf '%-34s %10s %12s\n' "tavi info --json FILE" "$json_ms" "$json_kb"
printf '%-34s %10s %12s\n' "tavi frames FILE (whole load)" "$load_ms" "$load_kb"
printf '%-34s %10s %12s\n' "soxi ADPCM (baseline, $(du -m "$adpcm" | cut -f1) MB)" "$soxi_adpcm_ms" "$soxi_adpcm_kb"
printf '%-34s %10s %12s\n' "tavi info ADPCM" "$tavi_adpcm_ms" "$tavi_adpcm_kb"
awk -v st="$soxi_ms" -v sm="$soxi_kb" -v tt="$tavi_ms" -v tm="$tavi_kb" 'BEGIN {
  printf "tavi info / soxi: time %.2fx, memory %.2fx (target: at most 2x each)\n", tt / st, tm / sm }'
awk -v st="$soxi_adpcm_ms" -v sm="$soxi_adpcm_kb" -v tt="$tavi_adpcm_ms" -v tm="$tavi_adpcm_kb" 'BEGIN {
  printf "tavi info / soxi, ADPCM: time %.2fx, memory %.2fx\n", tt / st, tm / sm }'
