#!/usr/bin/env bash
# The test command: set-up, then the layout check (format: scripts/format.sh --check, the C and
# C++ sources against .clang-format, the shell scripts through shellcheck), then configure,
# build and test the native, fuzz (short runs of the fuzz targets), win32 and win64
# configurations, and the release (the ZIP and the installer packed from the win32 and win64
# trees, tested under Wine) once both trees are built. Exit status non-zero on any failure.
# Usage: scripts/test.sh [config ...]; `release` alone builds the modules of both trees it
# needs. BUILD_ROOT (default: build/ in the project) holds the build trees.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
configs=("$@"); [ ${#configs[@]} -eq 0 ] && configs=(format native fuzz win32 win64 release)
wanted() { local c; for c in "${configs[@]}"; do [ "$c" = "$1" ] && return 0; done; return 1; }

"$here/scripts/setup.sh" || exit 1

mkdir -p "$root"
status=0 passed=0 failed=0
# count_ctest LOG: adds a CTest run's passed and failed tests to the totals.
count_ctest() {
  local line f t
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$1" | tail -1)
  if [ -n "$line" ]; then
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + t - f)); failed=$((failed + f))
  else
    status=1
  fi
}
for c in "${configs[@]}"; do
  tree=$root/$c
  case $c in
    release) continue ;;  # below, after the Windows trees
    format)
      echo "== format: scripts/format.sh --check"
      if "$here/scripts/format.sh" --check 2>&1 | tee "$root/format.log"; then passed=$((passed + 1))
      else failed=$((failed + 1)); status=1; fi
      continue ;;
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
  # In a Windows tree the tests run inside one Wine session of the tree's prefix, started with
  # its services' output detached by the CTest fixture wine_session (scripts/wine-session.sh).
  ( cd "$tree" && WINEPREFIX="$tree/wineprefix" WINEDEBUG=-all \
      ctest --output-on-failure -j "$jobs" ) 2>&1 | tee "$root/$c.ctest.log"
  result=${PIPESTATUS[0]}
  count_ctest "$root/$c.ctest.log"
  [ "$result" -eq 0 ] || status=1
  case $c in win32|win64) WINEPREFIX="$tree/wineprefix" wineserver -k 2>/dev/null || true;; esac
done

# The release packs the modules of both Windows trees, so it is tested when both are (or when
# it is named: scripts/release.sh --tests then builds what it needs of them).
if wanted release || { wanted win32 && wanted win64; }; then
  echo "== release: package (scripts/release.sh) and tests"
  if JOBS=$jobs "$here/scripts/release.sh" --tests >"$root/release.log" 2>&1; then
    ( cd "$root/release" && ctest --output-on-failure -j "$jobs" ) 2>&1 | tee "$root/release.ctest.log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
    count_ctest "$root/release.ctest.log"
  else
    cat "$root/release.log" >&2
    echo "test: release: packaging failed" >&2; status=1
  fi
elif wanted win32 || wanted win64; then
  echo "== release: skipped: the ZIP and installer tests need both the win32 and the win64 tree" \
       "(scripts/test.sh win32 win64, or scripts/test.sh release)"
fi
[ $status -eq 0 ] && echo "test: all configurations passed" || echo "test: FAILED" >&2
echo "tests: $passed passed, $failed failed"
exit $status
