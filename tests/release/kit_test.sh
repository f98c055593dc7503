#!/usr/bin/env bash
# The developer's kit as an application developer uses it: the ZIP unpacked, its examples built
# from the ZIP alone with the guide's own mingw-w64 build lines (every indented line of
# README.md that starts with a mingw-w64 compiler, run in the kit's folder: include/ is all it
# has), for i686 and x86_64; then, in a prefix of its own where setup.exe /S installed the
# release, each architecture's filter_example plays a video through the installed filters and
# the frame it writes is checked (tools/example/frame_check.sh), and each mft_example mirrors a
# frame through the installed transform.
# Usage: kit_test.sh SOURCE BASE_PREFIX WORK ZIP SETUP VERSION
source=$1 base=$2 work=$3 zip=$4 setup=$5 version=$6
. "$source/tests/release/release_lib.sh"
# shellcheck disable=SC2015 # fails when either fails
[ -s "$zip" ] && [ -s "$setup" ] || { echo "no $zip or $setup: build the release first (scripts/release.sh)" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked" || { echo "unzip failed" >&2; exit 1; }
kit=$work/unpacked/korvane-flip-$version

mapfile -t lines < <(grep -E '^    (i686|x86_64)-w64-mingw32-g\+\+-posix ' "$kit/README.md" | sed 's/^    //')
[ ${#lines[@]} -eq 4 ] || fail "the guide has ${#lines[@]} mingw-w64 build lines, not 4 (two examples, two architectures)"
for line in "${lines[@]}"; do
  echo "+ $line"
  (cd "$kit" && eval "$line") >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build line failed: $line"; }
  [ -s "$work/build.log" ] && { cat "$work/build.log" >&2; fail "build line printed warnings: $line"; }
done
for exe in filter_example-x86.exe filter_example-x64.exe mft_example-x86.exe mft_example-x64.exe; do
  [ -s "$kit/$exe" ] || fail "the build lines made no $exe"
done

make_prefix "$work/prefix"
w "$setup" /S || fail "setup.exe /S"
WINEPREFIX=$prefix wineserver -w
"$source/tools/example/frame_check.sh" input "$work/input.avi" || fail "making the video"
video=$(WINEPREFIX=$prefix winepath -w "$work/input.avi" | tr -d '\r')
for arch in x86 x64; do
  rm -f "$work/out-$arch.bmp"
  out=$(WINEPREFIX=$prefix winepath -w "$work/out-$arch.bmp" | tr -d '\r')
  w "$kit/filter_example-$arch.exe" "$video" "$out" || fail "filter_example-$arch.exe: exit status $?"
  "$source/tools/example/frame_check.sh" check "$work/input.avi" "$work/out-$arch.bmp" ||
    fail "the frame filter_example-$arch.exe wrote"
  w "$kit/mft_example-$arch.exe" || fail "mft_example-$arch.exe: exit status $?"
done
finish
