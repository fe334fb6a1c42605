#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need; quick when they are
# all there already. Pass "windows" to add the 32- and 64-bit Windows cross builds and Wine.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  sox libsox-fmt-all ffmpeg libsndfile1-dev sndfile-programs
  libpulse-dev libasound2-dev libasound2-plugins pulseaudio pulseaudio-utils libpng-dev
  libavcodec-dev libavutil-dev
  python3 python3-scipy python3-numpy python3-setuptools python3-pip python3-venv groff-base libsoxr-dev
  libspeexdsp-dev pipewire pipewire-bin dbus-daemon liblua5.3-0 libglib2.0-0
)
# What the PipeWire session of the tests needs beyond the daemon, unpacked into a tree of its
# own (tests/support/private_pipewire.sh): installed, pipewire-pulse and wireplumber would
# remove PulseAudio, and pipewire-alsa would take ALSA's default for every program.
pipewire_unpacked=(pipewire-pulse wireplumber libwireplumber-0.4-0 pipewire-alsa)
pipewire_tree=${TAVI_PIPEWIRE_TREE:-/opt/tavi-pipewire}
windows_packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64)

want=("${packages[@]}")
if [ "${1:-}" = "windows" ]; then
  want+=("${windows_packages[@]}")
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

unpack_pipewire() {
  [ -x "$pipewire_tree/usr/bin/wireplumber" ] && return 0
  echo "unpacking into $pipewire_tree: ${pipewire_unpacked[*]}"
  local debs
  debs=$(mktemp -d)
  chmod 755 "$debs"  # apt's download user writes there
  (cd "$debs" && apt-get download -qq "${pipewire_unpacked[@]}")
  $sudo mkdir -p "$pipewire_tree"
  for deb in "$debs"/*.deb; do $sudo dpkg -x "$deb" "$pipewire_tree"; done
  rm -rf "$debs"
}

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  unpack_pipewire
  exit 0
fi

echo "installing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then $sudo dpkg --add-architecture i386; fi
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
unpack_pipewire
