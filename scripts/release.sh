#!/usr/bin/env bash
# Builds the release from the win32 and win64 presets (the trees the tests use): the modules of
# both trees (korvane.ax, flip.ax, kfmft.dll), then CPack packs them into BUILD_ROOT/release
# (default build/release):
#   korvane-flip-VERSION.zip and korvane-flip-VERSION-setup.exe
# Usage: scripts/release.sh [--tests]   (--tests: also build the programs the release tests run)
set -uo pipefail
. "$(dirname "$0")/lib.sh"
targets=(korvane flip kfmft)
[ "${1:-}" = --tests ] && targets+=(release_check)

"$here/scripts/setup.sh" || exit 1
for c in win32 win64; do
  echo "== release: build $c (${targets[*]})"
  kf_configure_build "$c" "$root/$c" "release-$c" -- "${targets[@]}" || exit 1
done
echo "== release: package"
tree=$root/release
mkdir -p "$tree"
if ! cmake -S "$here/packaging/release" -B "$tree" -DKF_WIN32_TREE="$root/win32" \
       -DKF_WIN64_TREE="$root/win64" >"$root/release.configure.log" 2>&1; then
  cat "$root/release.configure.log" >&2; exit 1
fi
# CPack stages into _CPack_Packages; a file an earlier release had must not stay in this one,
# nor an earlier package pass for this one.
mapfile -t packages <"$tree/packages.txt"
rm -rf "$tree/_CPack_Packages" "${packages[@]}"
if ! cmake --build "$tree" --target package >"$root/release.package.log" 2>&1; then
  grep -E 'Error|error' "$root/release.package.log" | head -20 >&2
  echo "release: packaging failed ($root/release.package.log)" >&2; exit 1
fi
for f in "${packages[@]}"; do
  [ -s "$f" ] || { echo "release: $f was not made" >&2; exit 1; }
  echo "release: $f"
done
echo "release: output folder $tree"
