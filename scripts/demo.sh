#!/usr/bin/env bash
# The main job in one command: set-up, the 32-bit build, both modules registered in a Wine
# prefix of the demo's own, and kfhost run over the given RGB24 AVI file (or, without one, the
# built-in test clip); prints where the processed AVI file and the PNG snapshots are.
# Usage: scripts/demo.sh [input.avi] [kfhost options ...]   (kfhost --help lists the options)
# BUILD_ROOT (default: build/ in the project) holds the build trees; the outputs go to
# BUILD_ROOT/demo/. DEMO_CONFIG=win64 runs the 64-bit build instead.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
case "$root" in /*) ;; *) root=$PWD/$root;; esac
config=${DEMO_CONFIG:-win32}
case $config in
  win32) arch=i386 ;;
  win64) arch=amd64 ;;
  *) echo "demo: DEMO_CONFIG must be win32 or win64, not $config" >&2; exit 2 ;;
esac

input=
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  input=$1; shift
  [ -e "$input" ] || { echo "demo: $input does not exist" >&2; exit 3; }
  input=$(cd "$(dirname "$input")" && pwd)/$(basename "$input")
fi

# Wine's AVI splitter runs on GStreamer's plugins of the program's own architecture.
"$here/scripts/setup.sh" "gstreamer1.0-plugins-base:$arch" "gstreamer1.0-plugins-good:$arch"

tree=$root/$config
mkdir -p "$root"
echo "demo: building $config in $tree"
cmake -S "$here" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$config.cmake" -DKF_WINEPREFIX="$tree/wineprefix" \
  >"$root/demo.configure.log" 2>&1 || { cat "$root/demo.configure.log" >&2; exit 1; }
cmake --build "$tree" -j "$(nproc 2>/dev/null || echo 2)" --target korvane flip kfhost \
  >"$root/demo.build.log" 2>&1 || { grep -E 'error' "$root/demo.build.log" | head -20 >&2; exit 1; }

demo=$root/demo
export WINEPREFIX=$demo/wineprefix WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true' EXIT
"$here/scripts/wine-prefix.sh" "$WINEPREFIX"
for module in korvane.ax flip.ax; do
  wine regsvr32 /s "$(winepath -w "$tree/bin/$module")" \
    || { echo "demo: regsvr32 $module failed" >&2; exit 1; }
done
echo "demo: registered korvane.ax and flip.ax in $WINEPREFIX"

out=$demo/out
rm -rf "$out"
mkdir -p "$out"
cd "$out"
args=()
[ -n "$input" ] && args+=("$(winepath -w "$input")")
echo "demo: kfhost ${input:-(built-in clip)} $*"
status=0
wine "$tree/bin/kfhost.exe" "${args[@]}" "$@" || status=$?
[ $status -eq 0 ] || { echo "demo: kfhost failed (exit status $status)" >&2; exit $status; }
for f in "$out"/*.avi; do [ -e "$f" ] && echo "demo: the processed video: $f"; done
for f in "$out"/*.png; do [ -e "$f" ] && echo "demo: a snapshot:          $f"; done
exit 0
