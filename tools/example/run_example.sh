#!/usr/bin/env bash
# Registers korvane.ax and flip.ax with regsvr32 in the given Wine prefix, runs the example
# and gives its exit status, with the Wine loader KF_WINE (default wine). Usage:
# run_example.sh PREFIX KORVANE FLIP EXAMPLE
set -euo pipefail
export WINEPREFIX=${1:?prefix} WINEDEBUG=-all
wine regsvr32 /s "$(winepath -w "$2")"
wine regsvr32 /s "$(winepath -w "$3")"
"${KF_WINE:-wine}" "$4"
