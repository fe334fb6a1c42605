#!/usr/bin/env bash
# The outputs on PipeWire, as the desktops ship it, against a private session (the daemon,
# WirePlumber, pipewire-pulse, a null sink as default) whose sink's monitor is recorded: through
# its PulseAudio server and through ALSA's PipeWire plugin, sounds heard whole, starts after
# the stream idled heard whole at quantum 256 and 1024, every way of ending a sound faded, and
# the outputs heard again soon after pipewire-pulse or the daemon restarts, and a sink that
# sleeps while a loaded wave is idle. Skips (exit 77)
# where PipeWire is not there, unless TAVI_REQUIRE_PIPEWIRE=1 (as CI sets it).
set -u
host=$1
here=$(dirname "$0")
. "$here/../../../support/private_pipewire.sh"
missing=""
pipewire_found || missing=$PW_MISSING
for tool in parec pactl; do command -v "$tool" >/dev/null 2>&1 || missing="$tool"; done
if [ -n "$missing" ]; then
  echo "not there: $missing"
  [ "${TAVI_REQUIRE_PIPEWIRE:-0}" = 1 ] && exit 1
  echo "SKIP"
  exit 77
fi

D=$(mktemp -d)
RECORDERS=()
failures=0
cleanup() {
  for pid in "${RECORDERS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  pipewire_stop
  rm -rf "$D"
}
trap cleanup EXIT

session() {
  pipewire_stop
  rm -rf "$D/s"
  pipewire_start "$D/s" test_sink "$1" || exit 1
}
record() {
  parec --latency-msec=5 -d test_sink.monitor --format=s16le --rate=48000 --channels=2 --raw \
    >"$1" 2>/dev/null &
  RECORDERS+=($!)
}
stop_recording() {
  sleep 0.3
  for pid in "${RECORDERS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  RECORDERS=()
}
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
# expect WHAT CONDITION: CONDITION is an awk expression over the last measure's len, from, to.
expect() {
  if awk -v len="$len" -v from="$from" -v to="$to" "BEGIN { exit !($2) }"; then
    pass "$1 ($len ms of tone, from $from to $to of it)"
  else
    fail "$1 ($len ms of tone, from $from to $to of it)"
  fi
}
measure() { read -r len from to < <("$host" measure "$1"); }

pipewire_alsa_config "$D/alsa.conf"
# ALSA's PipeWire plugin leaves what libpipewire allocated at exit, and is unloaded before
# LeakSanitizer could name it: leaks are not looked for there (they are through PulseAudio's
# plugin, on the same path of ours).
alsa_vars="TAVI_AUDIO=alsa ALSA_CONFIG_PATH=$D/alsa.conf ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0"
paths=("pulse TAVI_AUDIO=pulse" "alsa $alsa_vars")
# Under ThreadSanitizer the plugin's own locking (recursive locks, lock orders, buffer hand-offs
# in libpipewire and libasound, none instrumented) reads as faults: ALSA over PipeWire is left to
# the other builds there.
alsa=1
if [ -n "${TSAN_OPTIONS:-}" ]; then
  echo "not under ThreadSanitizer: ALSA over PipeWire"
  alsa=0
  paths=("pulse TAVI_AUDIO=pulse")
fi

echo "== a sound heard whole on the default sink"
session 256
pactl info | grep "^Server Name"
for p in "${paths[@]}"; do
  read -r name vars <<<"$p"
  record "$D/whole-$name.raw"
  sleep 0.3
  env $vars "$host" play 500 >/dev/null || fail "$name: the host failed"
  stop_recording
  measure "$D/whole-$name.raw"
  expect "$name: 0.5 s recorded whole" "len > 498.5 && len < 501.5 && from < 0.01 && to > 0.99"
done

# A start after the stream has idled is written over the silence the server holds: only where
# the server has not taken it into its graph yet (a quantum past the read index it reports).
for quantum in 256 1024; do
  echo "== starts after the stream idled, quantum $quantum"
  session "$quantum"
  record "$D/idle-$quantum.raw"
  sleep 0.3
  TAVI_AUDIO=pulse "$host" idle 100 500 12 >/dev/null || fail "the host failed"
  for _ in 1 2 3 4 5 6; do
    TAVI_AUDIO=pulse "$host" idle 100 30 1 >/dev/null || fail "the host failed"
  done
  stop_recording
  whole=0 starts=0
  while read -r len from to; do
    starts=$((starts + 1))
    if awk -v len="$len" -v from="$from" 'BEGIN { exit !(len > 99 && len < 101 && from < 0.01) }'; then
      whole=$((whole + 1))
    else
      echo "   a start lost: $len ms of tone, from $from of it"
    fi
  done < <("$host" sounds "$D/idle-$quantum.raw")
  # A start lost on the old rewrite was about one in ten at quantum 256.
  if [ "$starts" -eq 18 ] && [ "$whole" -eq 18 ]; then
    pass "18 starts after 0.5 s and 30 ms of idle, all heard whole"
  else
    fail "$whole of $starts starts heard whole (18 played)"
  fi
done

echo "== every way of ending a sound fades over 1 ms"
session 256
for p in "${paths[@]}"; do
  read -r name vars <<<"$p"
  for how in close stop detach; do
    record "$D/end-$name-$how.raw"
    sleep 0.3
    env $vars "$host" end 2000 400 "$how" || fail "$name $how: the host failed"
    stop_recording
    ratio=$("$host" ending "$D/end-$name-$how.raw")
    if awk -v r="$ratio" 'BEGIN { exit !(r < 0.5) }'; then
      pass "$name: $how ends in a fade (last quarter ms at $ratio of the tone)"
    else
      fail "$name: $how ends in a cut (last quarter ms at $ratio of the tone)"
    fi
  done
done

# A loaded wave with nothing to play lets the sink sleep (the stream is corked after 2 s; the
# session suspends a sink idle for 1 s), and the sound after that is heard whole.
echo "== a sink that sleeps while a loaded wave is idle"
session 256
TAVI_AUDIO=pulse "$host" idle 300 4500 1 >/dev/null &
player=$!
# Asked from 2.5 s on, until just before the play 4.5 s after the load.
sleep 2.5
for _ in $(seq 18); do
  state=$(pactl list short sinks | awk '$2 == "test_sink" { print $NF }')
  [ "$state" = SUSPENDED ] && break
  sleep 0.1
done
if [ "$state" = SUSPENDED ]; then pass "the sink sleeps"; else fail "the sink is $state"; fi
record "$D/sleep.raw"
wait $player || fail "the host failed"
stop_recording
measure "$D/sleep.raw"
expect "the sound after it heard whole" "len > 298.5 && len < 301.5 && from < 0.01 && to > 0.99"

# restarted NAME WHAT [VAR=VALUE...]: 3 s of sound; 1 s in, WHAT (pulse: pipewire-pulse, daemon:
# the whole session but its bus) is killed and started again at once. The sound is heard again
# within 0.2 s of the server being back, to its end, and both waves end on time (the host
# checks); the next sound is heard whole.
restarted() {
  local name=$1 what=$2; shift 2
  echo "== $what restarted mid-play ($name)"
  session 256
  mkdir -p "$D/$name-$what"
  env "$@" "$host" survive 3000 "$D/$name-$what" >/dev/null &
  local player=$!
  for _ in $(seq 300); do [ -e "$D/$name-$what/playing" ] && break; sleep 0.01; done
  sleep 1
  if [ "$what" = pulse ]; then
    pipewire_pulse_stop
    pipewire_pulse_start || exit 1
  else
    pipewire_daemon_kill
    pipewire_daemon_start || exit 1
  fi
  record "$D/$name-$what-after.raw"
  for _ in $(seq 300); do [ -e "$D/$name-$what/done1" ] && break; sleep 0.02; done
  stop_recording
  record "$D/$name-$what-again.raw"
  sleep 0.3
  touch "$D/$name-$what/go"
  wait $player || fail "a wave did not end on time"
  stop_recording
  local silent
  silent=$("$host" lead "$D/$name-$what-after.raw")
  measure "$D/$name-$what-after.raw"
  expect "heard again once it was back, to its end" "len > 1500 && to > 0.99"
  if awk -v s="$silent" 'BEGIN { exit !(s >= 0 && s < 200) }'; then
    pass "heard again $silent ms after the recorder started on the server that was back"
  else
    fail "heard again only $silent ms after the recorder started on the server that was back"
  fi
  measure "$D/$name-$what-again.raw"
  expect "the next sound heard whole" "len > 398.5 && len < 401.5 && from < 0.01 && to > 0.99"
}
restarted pulse pulse TAVI_AUDIO=pulse
restarted pulse daemon TAVI_AUDIO=pulse
if [ "$alsa" = 1 ]; then
  # shellcheck disable=SC2086
  restarted alsa daemon $alsa_vars
fi

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
