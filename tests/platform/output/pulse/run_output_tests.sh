#!/usr/bin/env bash
# The PulseAudio output as a desktop user meets it, against private daemons with null sinks whose
# monitors are recorded: the default sink and PULSE_SINK followed, a change of the default
# followed mid-sound, a short sound heard whole from a sink that was idle, every way of ending
# a sound faded (straight and through ALSA's PulseAudio plugin), and a wave heard
# again after its server went away and came back, and a server killed mid-play and started
# again, straight and through ALSA's PulseAudio plugin. Skips (exit 77) where PulseAudio is not
# installed.
set -u
host=$1
for tool in pulseaudio parec pactl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (Debian packages pulseaudio and pulseaudio-utils)"
    exit 77
  fi
done

D=$(mktemp -d)
PA=""
RECORDERS=()
failures=0
cleanup() {
  for pid in "${RECORDERS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  [ -n "$PA" ] && kill "$PA" 2>/dev/null && wait "$PA" 2>/dev/null
  rm -rf "$D"
}
trap cleanup EXIT

# start_daemon SINK...: a daemon with a null sink of each name, on the same socket every time.
# The default source is a source of its own: recorders of a monitor that is the default source
# would move with the default sink.
. "$(dirname "$0")/../../../support/private_pulse.sh"
start_daemon() {
  local modules=()
  for sink in "$@"; do modules+=("module-null-sink sink_name=$sink rate=48000 channels=2"); done
  pulse_start "$D" "${modules[@]}" "module-null-source source_name=quiet" module-always-sink ||
    exit 1
  # Its socket is there before it serves: it serves once its default source can be set.
  for _ in $(seq 100); do
    pactl set-default-source quiet >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "the PulseAudio daemon does not answer:"; cat "$D/daemon.log"; exit 1
}
stop_daemon() { pulse_stop; }
# record SINK FILE: records the sink's monitor until stop_recording.
record() {
  parec --latency-msec=10 -d "$1.monitor" --format=s16le --rate=48000 --channels=2 --raw >"$2" &
  RECORDERS+=($!)
}
stop_recording() {
  sleep 0.5
  for pid in "${RECORDERS[@]}"; do kill "$pid"; wait "$pid" 2>/dev/null; done
  RECORDERS=()
}
# expect WHAT CONDITION: CONDITION is an awk expression over the last measure's len, from, to.
expect() {
  if awk -v len="$len" -v from="$from" -v to="$to" "BEGIN { exit !($2) }"; then
    echo "ok: $1 ($len ms of tone, from $from to $to of it)"
  else
    echo "FAILED: $1 ($len ms of tone, from $from to $to of it)"; failures=$((failures + 1))
  fi
}
measure() { read -r len from to < <("$host" measure "$1"); }

echo "== the default sink, and PULSE_SINK"
start_daemon sink_a sink_b
pactl set-default-sink sink_b
record sink_a "$D/a1.raw"; record sink_b "$D/b1.raw"
sleep 1
"$host" play 300 || failures=$((failures + 1))
PULSE_SINK=sink_a "$host" play 300 || failures=$((failures + 1))
stop_recording
measure "$D/a1.raw"; expect "PULSE_SINK=sink_a is heard on sink_a alone" "len > 295 && len < 305"
measure "$D/b1.raw"; expect "the default sink_b is heard on sink_b alone" "len > 295 && len < 305"

echo "== a change of the default while a sound plays"
record sink_a "$D/a2.raw"; record sink_b "$D/b2.raw"
sleep 0.5
"$host" play 1500 &
player=$!
# Switched once the old default has played a good part of it.
for _ in $(seq 250); do
  measure "$D/b2.raw"
  awk -v len="$len" 'BEGIN { exit !(len > 400) }' && break
  sleep 0.02
done
pactl set-default-sink sink_a
wait $player || failures=$((failures + 1))
stop_recording
measure "$D/b2.raw"; b_to=$to; b_len=$len
expect "the sound starts on the old default" "len > 200 && from < 0.01"
measure "$D/a2.raw"
expect "and moves on to the new one" "len > 200 && to > 0.99 && from > $b_to - 0.01"
total=$(awk -v a="$len" -v b="$b_len" 'BEGIN { print a + b }')
len=$total; expect "with no more than a moment lost between them" "len > 1420 && len < 1520"
stop_daemon

echo "== a short sound from a sink that was idle"
start_daemon test_sink
record test_sink "$D/idle.raw"
"$host" play 500 || failures=$((failures + 1))
stop_recording
measure "$D/idle.raw"
expect "0.5 s recorded whole" "len > 498.5 && len < 501.5 && from < 0.01 && to > 0.99"
stop_daemon

echo "== ALSA's default PCM, made PulseAudio's ALSA plugin by a private configuration"
plugin=$(find /usr/lib /usr/lib64 -name libasound_module_pcm_pulse.so 2>/dev/null | head -1)
if [ -z "$plugin" ]; then
  echo "not tested: PulseAudio's ALSA plugin is not installed (Debian package libasound2-plugins)"
else
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$D/asound.conf"
  start_daemon test_sink
  record test_sink "$D/alsa.raw"
  sleep 1
  ALSA_CONFIG_PATH=$D/asound.conf TAVI_AUDIO=alsa "$host" play 500 || failures=$((failures + 1))
  stop_recording
  measure "$D/alsa.raw"
  # The plugin on a sink that was idle loses up to tens of ms of a start (sox's too); the end
  # is heard before the host is told the sound has ended.
  expect "0.5 s through ALSA's default reaches the sink, its end whole" "len > 400 && to > 0.99"
  stop_daemon
fi

echo "== every way of ending a sound fades over 1 ms"
start_daemon test_sink
# A fresh null sink plays new streams at once once it has been suspended and resumed with a
# reader on it; the reader runs on.
parec --latency-msec=10 -d test_sink.monitor --raw >/dev/null &
keeper=$!
pactl suspend-sink test_sink 1 && pactl suspend-sink test_sink 0
for way in "pulse TAVI_AUDIO=pulse" "alsa TAVI_AUDIO=alsa ALSA_CONFIG_PATH=$D/asound.conf"; do
  read -r name vars <<<"$way"
  [ "$name" = alsa ] && [ -z "$plugin" ] && continue
  for how in close stop detach; do
    record test_sink "$D/end-$name-$how.raw"
    sleep 0.3
    # shellcheck disable=SC2086
    env $vars "$host" end 2000 400 "$how" || failures=$((failures + 1))
    stop_recording
    ratio=$("$host" ending "$D/end-$name-$how.raw")
    if awk -v r="$ratio" 'BEGIN { exit !(r < 0.5) }'; then
      echo "ok: $name: $how ends in a fade (last quarter ms at $ratio of the tone)"
    else
      echo "FAILED: $name: $how ends in a cut (last quarter ms at $ratio of the tone)"
      failures=$((failures + 1))
    fi
  done
done
kill $keeper; wait $keeper 2>/dev/null
stop_daemon

echo "== a server that goes away and comes back"
start_daemon test_sink
record test_sink "$D/before.raw"
mkdir -p "$D/restart"
"$host" restart 400 "$D/restart" &
player=$!
for _ in $(seq 300); do [ -e "$D/restart/done0" ] && break; sleep 0.02; done
stop_recording
stop_daemon
touch "$D/restart/go1"  # played while the server is away
for _ in $(seq 300); do [ -e "$D/restart/done1" ] && break; sleep 0.02; done
start_daemon test_sink
record test_sink "$D/after.raw"
touch "$D/restart/go2"
wait $player || failures=$((failures + 1))
stop_recording
stop_daemon
measure "$D/before.raw"; expect "heard before the server went away" "len > 398.5 && len < 401.5"
measure "$D/after.raw"
expect "and again after it came back" "len > 398.5 && len < 401.5 && from < 0.01 && to > 0.99"

# killed_mid_play NAME [VAR=VALUE...]: 3 s of sound, its server killed (SIGKILL) 1 s in and
# started again half a second later; then a new 400 ms sound. Both waves end within 150 ms of
# their time (the host checks), the first is heard again once the server is back and the second
# whole.
killed_mid_play() {
  local name=$1; shift
  echo "== a server killed mid-play and started again ($name)"
  start_daemon test_sink
  record test_sink "$D/$name-before.raw"
  sleep 2.5  # a fresh null sink plays a new stream only after its first block of up to 2 s
  mkdir -p "$D/$name"
  env "$@" "$host" survive 3000 "$D/$name" &
  player=$!
  for _ in $(seq 300); do [ -e "$D/$name/playing" ] && break; sleep 0.01; done
  sleep 1
  kill -9 "$PA"; wait "$PA" 2>/dev/null; PA=""
  stop_recording 2>/dev/null
  start_daemon test_sink
  record test_sink "$D/$name-after.raw"
  # A fresh null sink plays a new stream only after its first block: once suspended and
  # resumed, it keeps the recorder's short latency from the start, as a real sink does.
  pactl suspend-sink test_sink 1 && pactl suspend-sink test_sink 0
  for _ in $(seq 300); do [ -e "$D/$name/done1" ] && break; sleep 0.02; done
  stop_recording
  record test_sink "$D/$name-again.raw"
  sleep 0.3
  touch "$D/$name/go"
  wait $player || { echo "FAILED: a wave did not end on time"; failures=$((failures + 1)); }
  stop_recording
  stop_daemon
  measure "$D/$name-before.raw"; expect "heard until the server was killed" "len > 800 && from < 0.01"
  measure "$D/$name-after.raw"
  expect "heard again once it was back, to its end" "len > 600 && to > 0.99"
  measure "$D/$name-again.raw"
  expect "the next sound heard whole" "len > 398.5 && len < 401.5 && from < 0.01 && to > 0.99"
}
killed_mid_play pulse TAVI_AUDIO=pulse
if [ -n "$plugin" ]; then
  killed_mid_play alsa TAVI_AUDIO=alsa ALSA_CONFIG_PATH="$D/asound.conf"
fi

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
