#!/usr/bin/env bash
# Makes a private Wine prefix (once) at an absolute path: wineboot, the null graphics driver
# so that windows need no X server, no crash dialog (a crashing test program exits at once,
# with a backtrace on stderr, instead of waiting for a dialog nobody can see), quiet logs.
# A prefix is only marked ready once the system's DirectShow classes are registered in both
# registry views: on a loaded machine a first boot can end with its setup cut short, and such
# a prefix is made again. Usage: scripts/wine-prefix.sh /abs/prefix
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh /absolute/prefix}
case "$prefix" in /*) ;; *) echo "wine-prefix: $prefix is not absolute" >&2; exit 1;; esac
[ -f "$prefix/.kf-ready" ] && [ -f "$prefix/.kf-crash-quiet" ] && exit 0
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Only a Wine prefix (system.reg), a folder this script began (.kf-prefix), an empty folder or
# nothing is ever deleted here; never /, $HOME or any other folder given by mistake.
may_replace() {
  local real home
  real=$(realpath -m -- "$1")
  home=$(realpath -m -- "${HOME:-/}")
  case "$real" in /|"$home") return 1;; esac
  [ -e "$1" ] || return 0
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  [ -f "$1/system.reg" ] || [ -f "$1/.kf-prefix" ] || [ -z "$(ls -A -- "$1")" ]
}
if ! may_replace "$prefix"; then
  echo "wine-prefix: $prefix is not a Wine prefix; refusing to replace it" >&2
  exit 1
fi

# The filter graph manager's class, in the native and the 32-bit view.
complete() {
  local graph='CLSID\\\\{E436EBB3-524F-11CE-9F53-0020AF0BA770}\]'
  grep -qi "^\[Software\\\\\\\\Classes\\\\\\\\$graph" "$prefix/system.reg" 2>/dev/null &&
    grep -qi "^\[Software\\\\\\\\Classes\\\\\\\\Wow6432Node\\\\\\\\$graph" "$prefix/system.reg" 2>/dev/null
}

if [ ! -f "$prefix/.kf-ready" ]; then
  for try in 1 2 3; do
    wineserver -k 2>/dev/null || true
    may_replace "$prefix" || { echo "wine-prefix: $prefix changed under us; refusing to replace it" >&2; exit 1; }
    rm -rf -- "$prefix"
    mkdir -p "$prefix"
    touch "$prefix/.kf-prefix"
    if wineboot -i >"$prefix.boot.log" 2>&1; then
      wineserver -w 2>/dev/null || true   # let the first boot's setup finish writing
      complete && break
    fi
    echo "wine-prefix: first boot of $prefix incomplete (try $try)" >&2
    [ "$try" -eq 3 ] && { echo "wine-prefix: wineboot failed in $prefix; see $prefix.boot.log" >&2; exit 1; }
  done
  rm -f "$prefix.boot.log"
fi
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w 2>/dev/null || true
touch "$prefix/.kf-ready" "$prefix/.kf-crash-quiet"
