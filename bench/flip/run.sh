#!/usr/bin/env bash
# Runs the frame flipper's benchmark natively: installs FFmpeg's libavfilter development files
# (apt-get, idempotent), builds a native optimised tree without sanitizers in
# $BUILD_ROOT/bench-native (default build/bench-native) and runs flip_bench, which prints a
# table of medians and ratios to memcpy and "KFBENCH" lines. An argument sets the number of
# rounds (default 15). scripts/bench.sh runs this and the Windows builds under Wine.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"
tree=$root/bench-native

"$here/scripts/setup.sh" libavfilter-dev pkg-config

kf_configure_build bench-native "$tree" bench-native -- flip_bench
exec "$tree/bin/flip_bench" "$@"
