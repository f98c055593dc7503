#!/usr/bin/env bash
# The host end to end, as a user runs it: FFmpeg makes a small RGB24 AVI (rows padded to four
# bytes), kfhost runs it through the real modules in a Wine prefix of this test's own (so
# registering them changes no other prefix), FFmpeg decodes every output independently, and
# end_to_end_check compares. Also checks the message for a module that is not registered yet.
# Usage: end_to_end.sh KFHOST_EXE CHECK_EXE BIN_DIR WORK_DIR PROJECT_DIR
# Exit status 77 (skipped) without FFmpeg.
set -uo pipefail
kfhost=$1 check=$2 bin=$3 work=$4 project=$5

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "skipped: ffmpeg is not installed (scripts/setup.sh ffmpeg installs it)"
  exit 77
fi
for m in korvane.ax flip.ax; do
  [ -f "$bin/$m" ] || { echo "end_to_end: $bin/$m is missing" >&2; exit 1; }
done

rm -rf "$work/run"
mkdir -p "$work/run"
cd "$work/run" || exit 1
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true' EXIT
"$project/scripts/wine-prefix.sh" "$WINEPREFIX" || exit 1
fail() { echo "end_to_end: $*" >&2; exit 1; }

width=322 height=240 frames=6
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" \
  -frames:v $frames -c:v rawvideo -pix_fmt bgr24 -y in.avi || fail "ffmpeg cannot make in.avi"
ffmpeg -nostdin -hide_banner -loglevel error -i in.avi -f rawvideo -pix_fmt bgr24 -y in.bgr || fail "ffmpeg cannot decode in.avi"

# Not registered yet: named, status 5, nothing written.
wine regsvr32 /s /u "$bin/korvane.ax" >/dev/null 2>&1
wine regsvr32 /s /u "$bin/flip.ax" >/dev/null 2>&1
out=$(wine "$kfhost" in.avi --filters flip,stamp -o unregistered.avi 2>&1); status=$?
[ $status -eq 5 ] || fail "unregistered module: exit status $status, not 5: $out"
grep -q "is not registered: register it with regsvr32" <<<"$out" || fail "unregistered module: message: $out"
ls unregistered* >/dev/null 2>&1 && fail "unregistered module: an output was left behind"

for m in korvane.ax flip.ax; do
  wine regsvr32 /s "$bin/$m" >/dev/null 2>&1 || fail "regsvr32 $m failed"
done

# name | kfhost arguments | the chain as the check models it
cases=(
  "flip-mirror|--filters flip --flip-mode mirror|flip:mirror"
  "flip-vertical|--filters flip --flip-mode vertical|flip:vertical"
  "flip-halfturn|--filters flip --flip-mode halfturn|flip:halfturn"
  "flip-fields-vertical|--filters flip --flip-mode fields-vertical|flip:fields-vertical"
  "flip-fields-halfturn|--filters flip --flip-mode fields-halfturn|flip:fields-halfturn"
  "stamp-frames|--filters stamp --stamp-mode frames|stamp"
  "stamp-then-vertical|--filters stamp,flip --stamp-mode clock30 --flip-mode vertical|stamp,flip:vertical"
  "mirror-then-stamp|--filters flip,stamp|flip:mirror,stamp"
)
echo "size $width $height $frames" >cases.txt
for c in "${cases[@]}"; do
  IFS='|' read -r name args chain <<<"$c"
  # shellcheck disable=SC2086
  wine "$kfhost" in.avi $args -q -o "$name.avi" || fail "kfhost failed on $name ($args)"
  ffmpeg -nostdin -hide_banner -loglevel error -i "$name.avi" -f rawvideo -pix_fmt bgr24 -y "$name.bgr" \
    || fail "ffmpeg cannot decode $name.avi"
  echo "case $name $chain" >>cases.txt
done
# The default snapshots of one case: first, middle and last.
for n in 1 3 6; do
  png=mirror-then-stamp-frame$n.png
  [ -f "$png" ] || fail "$png is missing"
  ffmpeg -nostdin -hide_banner -loglevel error -i "$png" -f rawvideo -pix_fmt bgr24 -y "$png.bgr" || fail "ffmpeg cannot decode $png"
  echo "snapshot mirror-then-stamp $n" >>cases.txt
done

wine "$check"
