#!/usr/bin/env bash
# Runs the frame flipper's benchmark natively: installs FFmpeg's libavfilter development files
# (apt-get, idempotent), builds a native optimised tree without sanitizers in
# $BUILD_ROOT/bench-native (default build/bench-native) and runs flip_bench, which prints a
# table of medians and ratios to memcpy and "KFBENCH" lines. An argument sets the number of
# rounds (default 15). scripts/bench.sh runs this and the Windows builds under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=${BUILD_ROOT:-$here/build}
case "$root" in /*) ;; *) root=$PWD/$root;; esac
tree=$root/bench-native
mkdir -p "$root"

"$here/scripts/setup.sh" libavfilter-dev pkg-config

cmake -S "$here" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DKF_SANITIZE=OFF >"$root/bench-native.configure.log"
cmake --build "$tree" -j 6 --target flip_bench >"$root/bench-native.build.log"
exec "$tree/bin/flip_bench" "$@"
