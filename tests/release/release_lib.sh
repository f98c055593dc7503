# shellcheck shell=bash
# Sourced by the release tests: Wine prefixes of their own, the release_check programs, and
# before/after listings of a prefix's registry and files.
set -uo pipefail
export WINEDEBUG=-all LC_ALL=C.UTF-8

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# The 64-bit loader: Debian's `wine` is the 32-bit one, which hands a 64-bit program on to it
# through start.exe.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
failures=0
# finish: the test's result; a passed test's prefix is removed (a 32-bit one is a whole prefix
# of its own), a failed test's kept to look into.
finish() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  [ "$failures" -eq 0 ] && { rm -rf "$prefix"; echo "PASS"; exit 0; }
  echo "$failures failure(s); the prefix is kept: $prefix" >&2; exit 1
}

# A 64-bit prefix (with its 32-bit side) of the test's own: a copy of the base prefix.
# shellcheck disable=SC2154 # source, base: set by the sourcing test
make_prefix() {
  prefix=$1
  "$source/tests/modules/private_prefix.sh" "$source" "$base" "$prefix" || { echo "no prefix" >&2; exit 1; }
}

# A 32-bit Windows prefix (WINEARCH=win32) of the test's own, made from nothing.
make_prefix_32bit() {
  prefix=$1
  local try
  for try in 1 2 3; do
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    if WINEARCH=win32 WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1 && WINEPREFIX=$prefix wineserver -w &&
       grep -qi '^\[Software\\\\Classes\\\\CLSID\\\\{E436EBB3-524F-11CE-9F53-0020AF0BA770}\]' "$prefix/system.reg"; then
      WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      WINEPREFIX=$prefix wineserver -w
      return 0
    fi
    echo "32-bit prefix: first boot incomplete (try $try)" >&2
  done
  echo "no 32-bit prefix" >&2; exit 1
}

w() { WINEPREFIX=$prefix wine "$@"; }

# check ARCH STATE DIR: release_check of ARCH (32 or 64) runs the STATE tests (Version,
# Installed, Removed) on the modules in the Windows folder DIR.
# shellcheck disable=SC2154 # check32, check64, version, work: set by the sourcing test
check() {
  local arch=$1 state=$2 dir=$3 program loader=wine
  [ "$arch" = 32 ] && program=$check32 || program=$check64 loader=$wine64
  [ -f "$program" ] || { fail "no $program (scripts/release.sh --tests builds it)"; return; }
  if ! KF_RELEASE_DIR=$dir KF_RELEASE_VERSION=$version WINEPREFIX=$prefix \
       "$loader" "$program" "--gtest_filter=$state.*" >"$work/check.log" 2>&1; then
    grep -E '^\[  FAILED|Failure|error|Expected|Which is|is not|Value of|Actual' "$work/check.log" | head -30 >&2
    # How far it got, for a program that ended without a failed assertion (a crash).
    echo "the last lines of release_check:" >&2
    grep -E '^\[' "$work/check.log" | tail -3 >&2
    fail "$arch-bit release_check $state.* in $dir"
  fi
}

# snapshot NAME: the prefix's registry (every file, timestamps left out) and the files of its
# drive C:, once Wine has written everything out, as NAME.reg and NAME.files in the work folder.
snapshot() {
  WINEPREFIX=$prefix wineserver -w
  local f
  for f in system.reg user.reg userdef.reg; do
    echo "== $f"
    sed -E -e '/^#time=/d' -e 's/^(\[.*\]) [0-9]+$/\1/' \
        -e '/^"DriverDateData"=/d' "$prefix/$f"  # rewritten by Wine at every start
  done >"$work/$1.reg"
  (cd "$prefix/drive_c" && find . | LC_ALL=C sort) >"$work/$1.files"
}

# same BEFORE AFTER: the two snapshots are equal; otherwise prints what differs.
same() {
  local kind
  for kind in reg files; do
    if ! diff "$work/$1.$kind" "$work/$2.$kind" >"$work/diff.$kind"; then
      head -40 "$work/diff.$kind" >&2
      fail "the prefix's $kind after ($2) differ from before ($1)"
    fi
  done
}

# win_run PROGRAM [ARG ...]: runs the Windows program (a Unix or a Windows path) in the
# prefix through cmd's start /wait and sets win_status to its whole exit code: the status that
# `wine` itself gives is only its low 8 bits (1638 comes back as 102). The arguments are passed
# as they are, without quotes (NSIS's /D= and _?= must be last and unquoted), so none may hold
# a space.
win_run() {
  local program=$1 out
  shift
  [[ $program == /* ]] && program=$(WINEPREFIX=$prefix winepath -w "$program" | tr -d '\r')
  # (No wineserver -w after it: a holder of the upgrade tests may be running.)
  out=$(WINEPREFIX=$prefix wine cmd /v:on /c "start \"\" /wait \"$program\" $* & echo kf-exit=!errorlevel!" 2>/dev/null | tr -d '\r')
  win_status=$(sed -n 's/^kf-exit=//p' <<<"$out" | tail -1)
  [ -n "$win_status" ] || win_status="not run"
}
