#!/usr/bin/env bash
# The ZIP: exactly the listed files in one folder of the release's name, the modules stripped
# and of their architecture, each with the release version in its version resource, the headers,
# the examples, the licence and the guide (docs/using-the-modules.md as README.md) as in the
# source, the notices naming every module; then, in a Wine prefix of its own, register.cmd registers each
# architecture with its own regsvr32 (run from the 64-bit and from the 32-bit cmd, which reaches
# the 64-bit regsvr32 through Sysnative), both release_check programs find the filters, and
# unregister.cmd leaves the registry and the files as they were.
# Usage: zip_test.sh SOURCE BASE_PREFIX WORK ZIP CHECK32 CHECK64 VERSION OBJDUMP32 OBJDUMP64 "MODULES"
source=$1 base=$2 work=$3 zip=$4 check32=$5 check64=$6 version=$7 objdump32=$8 objdump64=$9
# shellcheck disable=SC2206 # the ;-list of module names, split at the ; (plain names)
modules=(${10//;/ })
. "$source/tests/release/release_lib.sh"
[ -s "$zip" ] || { echo "no ZIP $zip: build the release first (scripts/release.sh)" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work/unpacked"
top=korvane-flip-$version

expected=("$top/NOTICE.txt" "$top/LICENSE" "$top/README.md" "$top/stamp-page.png"
          "$top/register.cmd" "$top/unregister.cmd"
          "$top/include/flip_mode.h" "$top/include/flip_settings.h" "$top/include/stamp_mode.h"
          "$top/include/stamp_settings.h" "$top/include/kfmft.h"
          "$top/examples/filter_example.cpp" "$top/examples/mft_example.cpp")
for m in "${modules[@]}"; do expected+=("$top/x86/$m" "$top/x64/$m"); done
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
actual=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
[ "$actual" = "$want" ] || fail "ZIP files: $(diff <(echo "$want") <(echo "$actual") | grep '^[<>]' | tr '\n' ' ')"
unzip -q "$zip" -d "$work/unpacked" || fail "unzip"
here=$work/unpacked/$top

# The kit's guide is the source tree's application guide; the rest as in the source.
for pair in README.md=docs/using-the-modules.md stamp-page.png=docs/stamp-page.png LICENSE=LICENSE \
            examples/filter_example.cpp=tools/example/filter_example.cpp \
            examples/mft_example.cpp=tools/example/mft_example.cpp \
            include/flip_mode.h=include/flip_mode.h include/flip_settings.h=include/flip_settings.h \
            include/stamp_mode.h=include/stamp_mode.h include/stamp_settings.h=include/stamp_settings.h \
            include/kfmft.h=include/kfmft.h NOTICE.txt=packaging/release/NOTICE.txt; do
  cmp -s "$source/${pair#*=}" "$here/${pair%%=*}" || fail "${pair%%=*} differs from the source's ${pair#*=}"
done
# shellcheck disable=SC2015 # fails when either fails
grep -q "^MIT License" "$here/LICENSE" && grep -q "the korvane and flip authors" "$here/LICENSE" ||
  fail "LICENSE is not the MIT License of the korvane and flip authors"
# The notice's first paragraph names every module; then each runtime part with its licence text.
first=$(awk 'NR > 3 && /^$/ {exit} NR > 3' "$here/NOTICE.txt")
for m in "${modules[@]}"; do grep -qF "$m" <<<"$first" || fail "NOTICE.txt's first paragraph does not name $m"; done
for text in "GCC RUNTIME LIBRARY EXCEPTION" "Zope Public License" "Lucent Technologies" \
            "Permission is hereby granted, free of charge" "Lockless Inc."; do
  grep -qF "$text" "$here/NOTICE.txt" || fail "NOTICE.txt lacks: $text"
done
# The guide points at nothing the kit lacks: every relative link names a file in the ZIP.
while read -r link; do
  [ -e "$here/$link" ] || fail "README.md links to $link, which the ZIP does not have"
done < <(grep -oE '\]\([^)#:]+(#[^)]*)?\)' "$here/README.md" | sed -E 's/^\]\(//; s/[#)].*//' | sort -u)
for f in register.cmd unregister.cmd; do
  [ "$(grep -c $'\r$' "$here/$f")" -eq "$(wc -l <"$here/$f")" ] || fail "$f has lines without CRLF"
done

for m in "${modules[@]}"; do
  for arch in x86 x64; do
    # shellcheck disable=SC2015 # the assignments cannot fail
    [ $arch = x86 ] && { objdump=$objdump32; format=pei-i386; } || { objdump=$objdump64; format=pei-x86-64; }
    file=$here/$arch/$m
    "$objdump" -f "$file" 2>/dev/null | grep -q "file format $format" || fail "$arch/$m is not $format"
    "$objdump" -h "$file" | grep -q '\.debug' && fail "$arch/$m has debugging sections"
    "$objdump" -t "$file" | grep -q 'no symbols' || fail "$arch/$m has a symbol table"
  done
done

make_prefix "$work/prefix"
dir=$(WINEPREFIX=$prefix winepath -w "$here" | tr -d '\r')
check 32 Version "$dir\\x86"
check 64 Version "$dir\\x64"
check 32 Removed "$dir\\x86"
check 64 Removed "$dir\\x64"
snapshot before

# `wine` starts programs named by a Windows path as 32-bit ones; wine64 (release_lib.sh)
# starts the 64-bit cmd.
for bits in 64 32; do
  if [ $bits = 64 ]; then run=("$wine64" 'C:\windows\system32\cmd.exe') tool64='C:\windows\System32\regsvr32.exe'
  else run=(wine 'C:\windows\syswow64\cmd.exe') tool64='C:\windows\Sysnative\regsvr32.exe'; fi
  arch=$(WINEPREFIX=$prefix "${run[@]}" /c 'echo %PROCESSOR_ARCHITECTURE%' 2>/dev/null | tr -d '\r')
  [ $bits = 64 ] && want_arch=AMD64 || want_arch=x86
  [ "$arch" = "$want_arch" ] || fail "the $bits-bit cmd runs as $arch"
  for action in register unregister; do
    out=$(WINEPREFIX=$prefix "${run[@]}" /c "$dir\\$action.cmd" 2>/dev/null | tr -d '\r'); status=$?
    echo "$bits-bit cmd: $action.cmd:"; echo "$out"
    [ $status -eq 0 ] || fail "$action.cmd from the $bits-bit cmd: exit status $status"
    for m in "${modules[@]}"; do
      grep -qixF "${action}ed x86\\$m with C:\\windows\\SysWOW64\\regsvr32.exe" <<<"$out" ||
        fail "$action.cmd ($bits-bit cmd) did not say it ${action}ed x86\\$m with the 32-bit regsvr32"
      grep -qixF "${action}ed x64\\$m with $tool64" <<<"$out" ||
        fail "$action.cmd ($bits-bit cmd) did not say it ${action}ed x64\\$m with $tool64"
    done
    grep -qx "$action: done" <<<"$out" || fail "$action.cmd ($bits-bit cmd) did not say it was done"
    if [ $action = register ]; then state=Installed; else state=Removed; fi
    check 32 $state "$dir\\x86"
    check 64 $state "$dir\\x64"
  done
  snapshot after-$bits
  same before after-$bits
done
finish
