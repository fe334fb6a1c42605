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
  libspeexdsp-dev
)
windows_packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64)

want=("${packages[@]}")
if [ "${1:-}" = "windows" ]; then
  want+=("${windows_packages[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then $sudo dpkg --add-architecture i386; fi
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
