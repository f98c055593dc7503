#!/usr/bin/env bash
# The test command: set-up, then configure, build and test the native, fuzz (short runs of the
# fuzz targets), win32 and win64 configurations. Exit status non-zero on any failure. Usage: scripts/test.sh [config ...]
# BUILD_ROOT (default: build/ in the project) holds the build trees.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
configs=("$@"); [ ${#configs[@]} -eq 0 ] && configs=(native fuzz win32 win64)

"$here/scripts/setup.sh" || exit 1

mkdir -p "$root"
status=0 passed=0 failed=0
for c in "${configs[@]}"; do
  tree=$root/$c
  case $c in
    native|fuzz) ;;
    win32|win64) "$here/scripts/wine-prefix.sh" "$tree/wineprefix" || { status=1; continue; } ;;
    *) echo "test: unknown configuration $c" >&2; status=1; continue;;
  esac
  echo "== $c: configure and build"
  kf_configure_build "$c" "$tree" "$c" || { status=1; continue; }
  if grep -E 'warning:' "$root/$c.build.log" | grep -v googletest >/dev/null; then
    grep -E 'warning:' "$root/$c.build.log" | grep -v googletest | head -20 >&2
    echo "test: $c build has warnings" >&2; status=1
  fi
  echo "== $c: tests"
  case $c in win32|win64)
    # The Wine session is started once, before the tests start in parallel, and kept until they
    # are done: otherwise the first test boots it, the session's services inherit that test's
    # output pipe, and CTest waits for them as long as the whole run lasts.
    WINEPREFIX="$tree/wineprefix" wineserver -p 2>/dev/null
    WINEPREFIX="$tree/wineprefix" WINEDEBUG=-all wine cmd.exe /c exit >/dev/null 2>&1 ;;
  esac
  ( cd "$tree" && WINEPREFIX="$tree/wineprefix" WINEDEBUG=-all \
      ctest --output-on-failure -j "$jobs" ) 2>&1 | tee "$root/$c.ctest.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$root/$c.ctest.log" | tail -1)
  if [ -n "$line" ]; then
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + t - f)); failed=$((failed + f))
  else
    status=1
  fi
  case $c in win32|win64) WINEPREFIX="$tree/wineprefix" wineserver -k 2>/dev/null || true;; esac
done
[ $status -eq 0 ] && echo "test: all configurations passed" || echo "test: FAILED" >&2
echo "tests: $passed passed, $failed failed"
exit $status
