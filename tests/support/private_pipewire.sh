# A PipeWire session of a script's own (the daemon, WirePlumber, pipewire-pulse, a private
# session bus), with one null sink as the default, for the scripts that play into one. The
# daemon comes from Debian's pipewire package; pipewire-pulse, wireplumber and ALSA's PipeWire
# plugin are unpacked into a tree of their own (scripts/install-deps.sh), as installing them
# would remove PulseAudio. Sourced, it gives
#   pipewire_found             true when the daemon and the unpacked tree are there; else
#                              PW_MISSING says what is missing
#   pipewire_start DIR SINK [QUANTUM]
#                              starts the session under DIR (its logs DIR/pw-*.log) with the
#                              null sink SINK (48000 Hz, stereo) as its default, its graph at
#                              QUANTUM frames (default 256, never less), suspended after 1 s
#                              with nothing to play, and exports what its
#                              clients need: PULSE_SERVER, PIPEWIRE_RUNTIME_DIR, HOME, ...;
#                              fails, showing the logs, when it does not come up
#   pipewire_pulse_stop / pipewire_pulse_start
#                              kills pipewire-pulse (SIGKILL) / starts it again
#   pipewire_daemon_kill / pipewire_daemon_start
#                              kills the PipeWire daemon and WirePlumber (SIGKILL) / starts them
#                              and pipewire-pulse again
#   pipewire_alsa_config FILE  writes an ALSA configuration whose default PCM is PipeWire's
#                              plugin (use it as ALSA_CONFIG_PATH)
#   pipewire_stop              stops the whole session
PW_TREE=${TAVI_PIPEWIRE_TREE:-/opt/tavi-pipewire}
PW_DAEMON="" PW_PULSE="" PW_WP="" PW_BUS=""

pipewire_found() {
  PW_MISSING=""
  command -v pipewire >/dev/null 2>&1 || PW_MISSING="the pipewire daemon (Debian package pipewire)"
  command -v dbus-daemon >/dev/null 2>&1 || PW_MISSING="dbus-daemon (Debian package dbus-daemon)"
  [ -x "$PW_TREE/usr/bin/wireplumber" ] && [ -f "$PW_TREE/usr/share/pipewire/pipewire-pulse.conf" ] ||
    PW_MISSING="pipewire-pulse and wireplumber unpacked in $PW_TREE (scripts/install-deps.sh)"
  [ -z "$PW_MISSING" ]
}

pipewire_start() {
  local dir=$1 sink=$2 quantum=${3:-256}
  PW_DIR=$dir
  mkdir -p "$dir/rt" "$dir/home/.config/pulse" "$dir/pw/pipewire.conf.d" "$dir/wp"
  chmod 700 "$dir/rt"
  cp /usr/share/pipewire/*.conf "$dir/pw/"
  # The quantum holds inside a virtual machine too, where both files raise it to 1024.
  sed -e "s|^\( *default.clock.min-quantum *= *\)1024|\1$quantum|" \
    /usr/share/pipewire/pipewire.conf >"$dir/pw/pipewire.conf"
  sed -e "s|^\( *\)#\?pulse.min.quantum *= *[0-9]*/48000|\1pulse.min.quantum = $quantum/48000|" \
    "$PW_TREE/usr/share/pipewire/pipewire-pulse.conf" >"$dir/pw/pipewire-pulse.conf"
  cat >"$dir/pw/pipewire.conf.d/tavi.conf" <<EOF
context.properties = {
  default.clock.rate = 48000
  default.clock.quantum = $quantum
  default.clock.min-quantum = $quantum
}
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = $sink
      node.description = "$sink"
      media.class = Audio/Sink
      audio.position = [ FL FR ]
      audio.rate = 48000
      node.driver = true
      priority.driver = 2000
      priority.session = 2000
      object.linger = true
      session.suspend-timeout-seconds = 1
    }
  }
]
EOF
  # WirePlumber does not fall back on the system's files: a whole copy, with the monitors of
  # hardware this session does not have turned off.
  cp -r "$PW_TREE/usr/share/wireplumber/." "$dir/wp/"
  cat >"$dir/wp/main.lua.d/60-tavi.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
EOF
  echo 'bluez_monitor.enabled = false' >"$dir/wp/bluetooth.lua.d/60-tavi.lua"
  echo 'autospawn = no' >"$dir/home/.config/pulse/client.conf"
  export HOME=$dir/home XDG_RUNTIME_DIR=$dir/rt PIPEWIRE_RUNTIME_DIR=$dir/rt
  export XDG_CONFIG_HOME=$dir/home/.config PIPEWIRE_CONFIG_DIR=$dir/pw
  export PULSE_SERVER=unix:$dir/rt/pulse/native
  unset PULSE_RUNTIME_PATH PIPEWIRE_REMOTE
  dbus-daemon --session --nofork --print-address=3 --address="unix:path=$dir/rt/bus" \
    3>"$dir/bus.address" >>"$dir/pw-bus.log" 2>&1 &
  PW_BUS=$!
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/rt/bus
  _pw_wait_socket "$dir/rt/bus" || return 1
  pipewire_daemon_start
}

_pw_wait_socket() {
  for _ in $(seq 200); do
    [ -S "$1" ] && return 0
    sleep 0.025
  done
  echo "no socket $1; the session's logs:"
  tail -n 20 -- "$PW_DIR"/pw-*.log
  return 1
}

pipewire_daemon_start() {
  rm -f "$PW_DIR/rt/pipewire-0"
  pipewire >>"$PW_DIR/pw-daemon.log" 2>&1 &
  PW_DAEMON=$!
  _pw_wait_socket "$PW_DIR/rt/pipewire-0" || return 1
  WIREPLUMBER_CONFIG_DIR=$PW_DIR/wp WIREPLUMBER_DATA_DIR=$PW_DIR/wp \
    WIREPLUMBER_MODULE_DIR=$PW_TREE/usr/lib/x86_64-linux-gnu/wireplumber-0.4 \
    LD_LIBRARY_PATH=$PW_TREE/usr/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    "$PW_TREE/usr/bin/wireplumber" >>"$PW_DIR/pw-wireplumber.log" 2>&1 &
  PW_WP=$!
  pipewire_pulse_start
}

pipewire_pulse_start() {
  rm -f "$PW_DIR/rt/pulse/native"
  pipewire -c "$PW_DIR/pw/pipewire-pulse.conf" >>"$PW_DIR/pw-pulse.log" 2>&1 &
  PW_PULSE=$!
  _pw_wait_socket "$PW_DIR/rt/pulse/native" || return 1
  # Served once WirePlumber has made the null sink the default.
  for _ in $(seq 200); do
    pactl info 2>/dev/null | grep -q "^Default Sink: $(_pw_sink)$" && return 0
    sleep 0.025
  done
  echo "pipewire-pulse does not answer with the null sink as default; the session's logs:"
  tail -n 20 -- "$PW_DIR"/pw-*.log
  return 1
}

_pw_sink() { sed -n 's/^ *node.name = //p' "$PW_DIR/pw/pipewire.conf.d/tavi.conf"; }

_pw_kill() {
  [ -n "$1" ] || return 0
  kill -"$2" "$1" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

pipewire_pulse_stop() { _pw_kill "$PW_PULSE" 9; PW_PULSE=""; }

pipewire_daemon_kill() {
  _pw_kill "$PW_PULSE" 9
  _pw_kill "$PW_WP" 9
  _pw_kill "$PW_DAEMON" 9
  PW_PULSE="" PW_WP="" PW_DAEMON=""
}

pipewire_alsa_config() {
  local lib=$PW_TREE/usr/lib/x86_64-linux-gnu/alsa-lib
  # ALSA's own configuration without its hooks (the system's pulse hook would take the
  # default), then PipeWire's plugin as the default.
  sed -e '/^@hooks/,/^]/d' /usr/share/alsa/alsa.conf >"$1"
  {
    echo "pcm_type.pipewire { lib \"$lib/libasound_module_pcm_pipewire.so\" }"
    echo "ctl_type.pipewire { lib \"$lib/libasound_module_ctl_pipewire.so\" }"
    cat "$PW_TREE/usr/share/alsa/alsa.conf.d/50-pipewire.conf"
    cat "$PW_TREE/usr/share/alsa/alsa.conf.d/99-pipewire-default.conf"
  } >>"$1"
}

pipewire_stop() {
  _pw_kill "$PW_PULSE" 15
  _pw_kill "$PW_WP" 15
  _pw_kill "$PW_DAEMON" 15
  _pw_kill "$PW_BUS" 15
  PW_PULSE="" PW_WP="" PW_DAEMON="" PW_BUS=""
}
