#!/usr/bin/env bash
# The test command: set-up, then configure, build and test the native, fuzz (short runs of the
# fuzz targets), win32 and win64 configurations. Exit status non-zero on any failure. Usage: scripts/test.sh [config ...]
# BUILD_ROOT (default: build/ in the project) holds the build trees.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
case "$root" in /*) ;; *) root=$PWD/$root;; esac
configs=("$@"); [ ${#configs[@]} -eq 0 ] && configs=(native fuzz win32 win64)
jobs=$(nproc 2>/dev/null || echo 2)

"$here/scripts/setup.sh" || exit 1

mkdir -p "$root"
status=0 passed=0 failed=0
for c in "${configs[@]}"; do
  tree=$root/$c
  args=(-S "$here" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  case $c in
    native) ;;
    fuzz) args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKF_FUZZ=ON) ;;
    win32|win64)
      args+=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$c.cmake" -DKF_WINEPREFIX="$tree/wineprefix")
      "$here/scripts/wine-prefix.sh" "$tree/wineprefix" || { status=1; continue; } ;;
    *) echo "test: unknown configuration $c" >&2; status=1; continue;;
  esac
  echo "== $c: configure and build"
  if ! cmake "${args[@]}" >"$root/$c.configure.log" 2>&1; then
    mkdir -p "$root"; cat "$root/$c.configure.log" >&2; status=1; continue
  fi
  if ! cmake --build "$tree" -j "$jobs" >"$root/$c.build.log" 2>&1; then
    grep -E 'error|Error' "$root/$c.build.log" | head -40 >&2; echo "test: $c build failed ($root/$c.build.log)" >&2
    status=1; continue
  fi
  if grep -E 'warning:' "$root/$c.build.log" | grep -v googletest >/dev/null; then
    grep -E 'warning:' "$root/$c.build.log" | grep -v googletest | head -20 >&2
    echo "test: $c build has warnings" >&2; status=1
  fi
  echo "== $c: tests"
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
