#!/usr/bin/env bash
# The main job in one command: set-up, the 32-bit build, both modules registered in a Wine
# prefix, and kfhost run over the given video (any file the system decodes: AVI, MP4, MKV, ...;
# without one, the built-in test clip); prints where the processed video and the PNG snapshots
# are. The video is an MP4 (H.264 and AAC, through FFmpeg: a file of sensible size that plays
# anywhere); --avi writes kfhost's uncompressed AVI instead, and -o NAME any output scripts/kfhost
# writes. Each run writes into a new folder, so earlier outputs are kept.
# Usage: scripts/demo.sh [video] [--avi] [kfhost options ...]   (kfhost --help lists the options)
# BUILD_ROOT (default: build/ in the project) holds the build trees; the outputs go to
# BUILD_ROOT/demo/run-DATE-TIME/. DEMO_CONFIG=win64 runs the 64-bit build instead.
# The build, the prefix and the registration are scripts/kfhost's (see there).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
config=${DEMO_CONFIG:-win32}
case $config in
  win32|win64) ;;
  *) echo "demo: DEMO_CONFIG must be win32 or win64, not $config" >&2; exit 2 ;;
esac

args=()
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  input=$1; shift
  [ -e "$input" ] || { echo "demo: $input does not exist" >&2; exit 3; }
  args+=("$(cd "$(dirname "$input")" && pwd)/$(basename "$input")")
  shown=$input
  stem=$(basename "$input"); stem=${stem%.*}
else
  args+=(--clip)
  shown="(built-in clip)"
  stem=clip
fi
# The container: MP4 unless --avi (the demo's own option) or an output of the user's own, as
# kfhost reads the command line (kfhost --plan).
options=() container=mp4
for a in "$@"; do
  if [ "$a" = --avi ]; then container=avi; else options+=("$a"); fi
done
set -- ${options[@]+"${options[@]}"}
named=$(BUILD_ROOT=$root KFHOST_CONFIG=$config "$here/scripts/kfhost" --plan "${args[@]}" "$@" |
        tr '\0' '\n' | sed -n 's/^output_given=//p') || exit $?
[ "$named" = 1 ] || set -- "$@" -o "$stem-processed.$container"

out=$root/demo/run-$(date +%Y%m%d-%H%M%S)
n=1
while [ -e "$out" ]; do out=$root/demo/run-$(date +%Y%m%d-%H%M%S)-$n; n=$((n + 1)); done
mkdir -p "$out"
echo "demo: building $config and registering the modules (only what changed)"
cd "$out"
echo "demo: kfhost $shown $*"
status=0
BUILD_ROOT=$root KFHOST_CONFIG=$config "$here/scripts/kfhost" "${args[@]}" "$@" || status=$?
if [ $status -ne 0 ]; then
  rmdir "$out" 2>/dev/null || true
  echo "demo: kfhost failed (exit status $status)" >&2
  exit $status
fi
for f in "$out"/*.avi "$out"/*.mp4 "$out"/*.mkv "$out"/*.mov "$out"/*.webm; do
  [ -e "$f" ] && echo "demo: the processed video: $f ($(du -h "$f" | cut -f1))"
done
for f in "$out"/*.png; do [ -e "$f" ] && echo "demo: a snapshot:          $f"; done
echo "demo: earlier runs' outputs stay in $root/demo/"
exit 0
