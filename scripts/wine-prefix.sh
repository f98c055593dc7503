#!/usr/bin/env bash
# Makes a private Wine prefix (once) at an absolute path: wineboot, the null graphics driver
# so that windows need no X server, no crash dialog (a crashing test program exits at once,
# with a backtrace on stderr, instead of waiting for a dialog nobody can see), quiet logs.
# Usage: scripts/wine-prefix.sh /abs/prefix
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh /absolute/prefix}
case "$prefix" in /*) ;; *) echo "wine-prefix: $prefix is not absolute" >&2; exit 1;; esac
[ -f "$prefix/.kf-ready" ] && [ -f "$prefix/.kf-crash-quiet" ] && exit 0
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
if [ ! -f "$prefix/.kf-ready" ]; then
  wineboot -i >/dev/null 2>&1 || { echo "wine-prefix: wineboot failed in $prefix" >&2; exit 1; }
fi
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
touch "$prefix/.kf-ready" "$prefix/.kf-crash-quiet"
