# A PulseAudio daemon of a script's own, for the scripts that play into one: sourced, it gives
#   pulse_start DIR MODULE...  starts one under DIR (DIR/rt, DIR/home, its log DIR/daemon.log)
#                              with these modules and the native protocol on DIR/rt/native, sets
#                              PA to its pid, exports PULSE_SERVER and waits for its socket; fails,
#                              showing the log, when it does not come up
#   pulse_stop                 stops it (killed when it has not gone within 5 s)
pulse_start() {
  local dir=$1
  shift
  local loads=()
  for module in "$@"; do loads+=(-L "$module"); done
  mkdir -p "$dir/rt" "$dir/home"
  rm -f "$dir/rt/native"
  HOME=$dir/home PULSE_RUNTIME_PATH=$dir/rt XDG_RUNTIME_DIR=$dir/rt pulseaudio -n --daemonize=no \
    --exit-idle-time=-1 --disable-shm=yes "${loads[@]}" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/rt/native" \
    >>"$dir/daemon.log" 2>&1 &
  PA=$!
  export PULSE_SERVER=unix:$dir/rt/native
  for _ in $(seq 100); do
    [ -S "$dir/rt/native" ] && return 0
    sleep 0.05
  done
  echo "the PulseAudio daemon did not start:"
  cat "$dir/daemon.log"
  return 1
}

pulse_stop() {
  [ -n "${PA:-}" ] || return 0
  kill "$PA" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$PA" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$PA" 2>/dev/null || true
  wait "$PA" 2>/dev/null || true
  PA=""
}
