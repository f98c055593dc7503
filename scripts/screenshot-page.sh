#!/usr/bin/env bash
# Pictures the stamp filter's property page as a host shows it: korvane.ax (32-bit build)
# registered in a Wine prefix of its own with the X11 driver, its pages opened in the system
# property frame (show_stamp_page.exe) under Xvfb, the frame's window written to
# docs/stamp-page.png. Usage: scripts/screenshot-page.sh [output.png]
# BUILD_ROOT (default: build/ in the project) holds the build trees; win32 is built if needed.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
out=${1:-$here/docs/stamp-page.png}

"$here/scripts/setup.sh" xvfb x11-apps x11-utils imagemagick fonts-wine

tree=$root/win32
kf_configure_build win32 "$tree" screenshot -- korvane show_stamp_page

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
# The prefix uses the X11 driver (the test prefixes use the null one), so it is kept apart.
prefix=$root/screenshot-prefix
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "screenshot: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=:$(head -1 "$work/display")
export DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

[ -f "$prefix/system.reg" ] || wineboot -i >/dev/null 2>&1
wine regsvr32 /s "$(winepath -w "$tree/bin/korvane.ax")"
# A Wine virtual desktop draws the frame's title bar itself, as no window manager runs here.
wine explorer /desktop=kfshot,640x420 "$tree/bin/show_stamp_page.exe" >"$work/show.log" 2>&1 &

# The frame is up once X knows its window (Wine titles it "Properties for Korvane", Windows
# "Korvane Properties"); then give it a moment to paint.
frame=
for _ in $(seq 300); do
  frame=$(xwininfo -root -tree 2>/dev/null | awk '/"[^"]*Korvane[^"]*"/ && !/Wine desktop/ {print $1; exit}')
  [ -n "$frame" ] && break
  sleep 0.2
done
[ -n "$frame" ] || { echo "screenshot: no property frame appeared" >&2; cat "$work/show.log" >&2; exit 1; }
sleep 2
mkdir -p "$(dirname "$out")"
xwd -id "$frame" -silent | convert xwd:- "$out"
echo "screenshot: wrote $out"
