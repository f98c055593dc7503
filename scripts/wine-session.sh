#!/usr/bin/env bash
# Starts or ends the Wine session of a prefix (its wineserver and the services Wine boots with
# it: services.exe, winedevice.exe, plugplay.exe, rpcss.exe). Usage:
#   scripts/wine-session.sh start PREFIX [LOADER]   makes the prefix if it is missing
#                                                   (scripts/wine-prefix.sh), keeps its
#                                                   wineserver running and boots the services
#   scripts/wine-session.sh stop PREFIX             ends the session
# The first Windows program of a session starts the services, and they inherit its standard
# streams: a program run by CTest would hand them CTest's output pipe, and CTest waits for that
# pipe to close, that is for as long as the session lives (for ever, with a wineserver kept
# running). Started here, the services get /dev/null instead. LOADER is the Wine loader the
# tree runs its programs with (default: wine).
set -euo pipefail
action=${1:?usage: wine-session.sh start|stop PREFIX [LOADER]}
prefix=${2:?usage: wine-session.sh start|stop PREFIX [LOADER]}
loader=${3:-wine}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=$prefix WINEDEBUG=-all
case $action in
  start)
    "$here/scripts/wine-prefix.sh" "$prefix"
    # Fails when the prefix's wineserver is already running: then that one serves.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    "$loader" cmd.exe /c exit </dev/null >/dev/null 2>&1 ;;
  stop)
    wineserver -k 2>/dev/null || true ;;
  *) echo "wine-session: no action $action (start or stop)" >&2; exit 1 ;;
esac
