#!/usr/bin/env bash
# Gives a test a Wine prefix of its own: DEST becomes a fresh copy of the base prefix BASE
# (made first when it is missing), and each CLSID named after them is no longer registered in
# it, in either registry view. The copy shares the base's unchanged files through hard links.
# Usage: private_prefix.sh PROJECT BASE DEST [CLSID ...]
set -euo pipefail
project=${1:?project folder} base=${2:?base prefix} dest=${3:?prefix to make}
shift 3
"$project/scripts/wine-prefix.sh" "$base"
WINEPREFIX="$dest" wineserver -k 2>/dev/null || true
rm -rf "$dest"
mkdir -p "$dest"
cp -al "$base/drive_c" "$dest/"
cp -a "$base/dosdevices" "$base"/*.reg "$base/.update-timestamp" "$base/.kf-ready" "$dest/"
export WINEPREFIX="$dest" WINEDEBUG=-all
for clsid in "$@"; do
  for view in 32 64; do
    wine reg delete "HKLM\\Software\\Classes\\CLSID\\$clsid" /f /reg:$view >/dev/null 2>&1 || true
  done
done
wineserver -w
