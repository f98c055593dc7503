#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages, idempotent: quick when all is
# there). Usage: scripts/setup.sh [extra package ...]
set -euo pipefail

packages=(cmake g++ make googletest libgtest-dev clang libclang-rt-14-dev
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
          wine wine32:i386 wine64 ffmpeg
          gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
          gstreamer1.0-plugins-base:amd64 gstreamer1.0-plugins-good:amd64
          gstreamer1.0-libav:i386 gstreamer1.0-libav:amd64 nsis unzip llvm clang-format shellcheck "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then SUDO=sudo
  else echo "setup: cannot install ${missing[*]}: run as root (or with sudo)" >&2; exit 1; fi
else SUDO=; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get update -q >/tmp/kf-apt-update.log 2>&1; then
  echo "setup: apt-get update failed (no package source?); see /tmp/kf-apt-update.log" >&2; exit 1
fi
if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/tmp/kf-apt-install.log 2>&1; then
  echo "setup: apt-get install failed for ${missing[*]}; see /tmp/kf-apt-install.log" >&2
  tail -5 /tmp/kf-apt-install.log >&2; exit 1
fi
echo "setup: done"
