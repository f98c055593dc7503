#!/usr/bin/env bash
# Runs the frame flipper's benchmark: installs Google Benchmark and FFmpeg's libavfilter
# development files (apt-get, idempotent), builds a native optimised tree without sanitizers
# in $BUILD_ROOT/bench-native (default build/bench-native) and runs flip_bench, which ends with
# a table of medians and ratios to memcpy. Extra arguments go to flip_bench.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=${BUILD_ROOT:-$here/build}
case "$root" in /*) ;; *) root=$PWD/$root;; esac
tree=$root/bench-native

packages=(libbenchmark-dev libavfilter-dev pkg-config cmake g++)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$here" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DKF_SANITIZE=OFF >"$root/bench-native.configure.log"
cmake --build "$tree" -j "$(nproc)" --target flip_bench >"$root/bench-native.build.log"
exec "$tree/bin/flip_bench" "$@"
