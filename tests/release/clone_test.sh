#!/usr/bin/env bash
# A release from a clean checkout, at another version: the files git tracks (as the working
# tree has them, untracked and ignored files left out, as a fresh clone has them) are copied
# into an empty folder, and scripts/release.sh runs there with an empty BUILD_ROOT and
# KF_RELEASE_VERSION=OLDER. It must make all three packages; every module in its ZIP must carry
# OLDER (release_check Version); and apart from the version resource (and the PDB identifier,
# a hash of the whole image, and the debugging file's checksum) the modules must be byte for
# byte those of the release under test, though built in another folder. Then the same trees
# release OLDER's next patch version, and every module must carry that one (none of the earlier
# build is packed, as kfmft.dll once was). The first release's installer is the older setup of
# the upgrade and downgrade tests (fixture release_older).
# Usage: clone_test.sh SOURCE BASE_PREFIX WORK ZIP CHECK32 CHECK64 OLDER OBJDUMP32 OBJDUMP64 "MODULES" JOBS
source=$1 base=$2 work=$3 zip=$4 check32=$5 check64=$6 version=$7 objdump32=$8 objdump64=$9
# shellcheck disable=SC2206 # the ;-list of module names, split at the ; (plain names)
modules=(${10//;/ })
jobs=${11:-4}
. "$source/tests/release/release_lib.sh"
[ -s "$zip" ] || { echo "no ZIP $zip: build the release first (scripts/release.sh)" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work/src" "$work/unpacked" "$work/ours"
prefix=$work/prefix  # made below; finish ends its Wine session

(cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$work/src") || { echo "copying the tracked files failed" >&2; exit 1; }
started=$(date +%s)
if ! BUILD_ROOT=$work/build JOBS=$jobs KF_RELEASE_VERSION=$version "$work/src/scripts/release.sh" \
     >"$work/release.log" 2>&1; then
  tail -30 "$work/release.log" >&2
  fail "scripts/release.sh in a clean checkout failed"
  finish
fi
echo "release of a clean checkout: $(($(date +%s) - started)) s"
for f in korvane-flip-$version.zip korvane-flip-$version-setup.exe korvane-flip-$version-symbols.zip; do
  [ -s "$work/build/release/$f" ] || fail "the clean checkout's release lacks $f"
done

unzip -q "$work/build/release/korvane-flip-$version.zip" -d "$work/unpacked" || fail "unzip"
unzip -q "$zip" -d "$work/ours" || fail "unzip $zip"
theirs=$work/unpacked/korvane-flip-$version
ours=$(echo "$work/ours"/korvane-flip-*)
make_prefix "$work/prefix"
dir=$(WINEPREFIX=$prefix winepath -w "$theirs" | tr -d '\r')
check 32 Version "$dir\\x86"
check 64 Version "$dir\\x64"

# The same code, data and imports in every section but the resources (the version), the PDB
# identifier (.buildid) and the debugging file's checksum (.gnu_debuglink), which follow from it.
for m in "${modules[@]}"; do
  for arch in x86 x64; do
    [ $arch = x86 ] && objdump=$objdump32 || objdump=$objdump64
    objcopy=${objdump%objdump}objcopy
    sections=$("$objdump" -h "$ours/$arch/$m" | awk '$1 ~ /^[0-9]+$/ {print $2}')
    [ "$sections" = "$("$objdump" -h "$theirs/$arch/$m" | awk '$1 ~ /^[0-9]+$/ {print $2}')" ] ||
      fail "$arch/$m: the clean checkout's module has other sections"
    for s in $sections; do
      case $s in .rsrc|.buildid|.gnu_debuglink) continue ;; esac
      "$objcopy" -O binary --only-section="$s" "$ours/$arch/$m" "$work/ours.bin"
      "$objcopy" -O binary --only-section="$s" "$theirs/$arch/$m" "$work/theirs.bin"
      cmp -s "$work/ours.bin" "$work/theirs.bin" || fail "$arch/$m: section $s differs from the tested release's"
    done
  done
done

# The same trees released again at the next version, as after an edit of modules/version.cmake:
# no module of the earlier build may be packed (kfmft.dll once was).
bumped=${version%.*}.$((${version##*.} + 1))
if BUILD_ROOT=$work/build JOBS=$jobs KF_RELEASE_VERSION=$bumped "$work/src/scripts/release.sh" \
     >"$work/release-bumped.log" 2>&1; then
  rm -rf "$work/unpacked"; mkdir -p "$work/unpacked"
  unzip -q "$work/build/release/korvane-flip-$bumped.zip" -d "$work/unpacked" || fail "unzip"
  dir=$(WINEPREFIX=$prefix winepath -w "$work/unpacked/korvane-flip-$bumped" | tr -d '\r')
  version=$bumped  # what check asks of the modules
  check 32 Version "$dir\\x86"
  check 64 Version "$dir\\x64"
else
  tail -30 "$work/release-bumped.log" >&2
  fail "scripts/release.sh at $bumped in the same trees failed"
fi
rm -rf "$work/src" "$work/unpacked" "$work/ours" "$work/build/win32" "$work/build/win64"
finish
