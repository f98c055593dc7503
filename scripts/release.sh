#!/usr/bin/env bash
# Builds the release from the win32 and win64 presets (the trees the tests use): each tree's
# release_files (every module the release packs), then CPack packs them into BUILD_ROOT/release
# (default build/release), and the symbols archive beside them:
#   korvane-flip-VERSION.zip, korvane-flip-VERSION-setup.exe, korvane-flip-VERSION-symbols.zip
# KF_RELEASE_VERSION=MAJOR.MINOR.PATCH releases another version than modules/version.cmake's
# (every module's version resource and the packages carry it).
# Usage: scripts/release.sh [--tests]   (--tests: also build the programs the release tests run)
set -uo pipefail
. "$(dirname "$0")/lib.sh"
targets=(release_files)
[ "${1:-}" = --tests ] && targets+=(release_check release_holder release_answer)
version_args=()
[ -n "${KF_RELEASE_VERSION:-}" ] && version_args=(-DKF_VERSION_OVERRIDE="$KF_RELEASE_VERSION")

"$here/scripts/setup.sh" || exit 1
for c in win32 win64; do
  echo "== release: build $c (${targets[*]})"
  kf_configure_build "$c" "$root/$c" "release-$c" "${version_args[@]}" -- "${targets[@]}" || exit 1
done
echo "== release: package"
tree=$root/release
mkdir -p "$tree"
if ! cmake -S "$here/packaging/release" -B "$tree" -DKF_WIN32_TREE="$root/win32" \
       -DKF_WIN64_TREE="$root/win64" -DKF_RELEASE_JOBS="$jobs" "${version_args[@]}" \
       >"$root/release.configure.log" 2>&1; then
  cat "$root/release.configure.log" >&2; exit 1
fi
# CPack stages into _CPack_Packages; a file an earlier release had must not stay in this one,
# nor an earlier package pass for this one.
mapfile -t packages <"$tree/packages.txt"
rm -rf "$tree/_CPack_Packages" "${packages[@]}"
if ! cmake --build "$tree" --target package symbols >"$root/release.package.log" 2>&1; then
  grep -E 'Error|error' "$root/release.package.log" | head -20 >&2
  echo "release: packaging failed ($root/release.package.log)" >&2; exit 1
fi
for f in "${packages[@]}"; do
  [ -s "$f" ] || { echo "release: $f was not made" >&2; exit 1; }
  echo "release: $f"
done
echo "release: output folder $tree"
