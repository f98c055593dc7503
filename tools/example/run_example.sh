#!/usr/bin/env bash
# Registers korvane.ax, flip.ax and kfmft.dll with regsvr32 in the given Wine prefix, runs
# filter_example over the examples' video (frame_check.sh) and checks the frame it wrote, then
# runs mft_example, with the Wine loader KF_WINE (default wine). Exit status 0 when both examples succeed.
# Usage: run_example.sh PREFIX KORVANE FLIP KFMFT FILTER_EXAMPLE MFT_EXAMPLE
set -euo pipefail
export WINEPREFIX=${1:?prefix} WINEDEBUG=-all
here=$(dirname "$0")
for module in "$2" "$3" "$4"; do wine regsvr32 /s "$(winepath -w "$module")"; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/frame_check.sh" input "$work/input.avi"
"${KF_WINE:-wine}" "$5" "$(winepath -w "$work/input.avi")" "$(winepath -w "$work/out.bmp")"
"$here/frame_check.sh" check "$work/input.avi" "$work/out.bmp"
"${KF_WINE:-wine}" "$6"
