#!/usr/bin/env bash
# The symbols archive against the ZIP's modules: one folder of the release's name with x86/ and
# x64/, for every module its PDB and its DWARF file and nothing else. Each module's CodeView
# record (the PDB identifier and age a debugger matches) names a PDB of that identifier, which
# holds the module's public symbols (its four exports among them); the module's debug link
# names its DWARF file with that file's CRC-32, as gdb checks it, and that file has the
# debugging information.
# Usage: symbols_test.sh SOURCE WORK ZIP SYMBOLS VERSION OBJDUMP32 OBJDUMP64 PDBUTIL "MODULES"
# shellcheck disable=SC2034 # source: the usage's first argument, not needed here
source=$1 work=$2 zip=$3 symbols=$4 version=$5 objdump32=$6 objdump64=$7 pdbutil=$8
# shellcheck disable=SC2206 # the ;-list of module names, split at the ; (plain names)
modules=(${9//;/ })
set -uo pipefail
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# shellcheck disable=SC2015 # fails when either fails
[ -s "$zip" ] && [ -s "$symbols" ] || { echo "no $zip or $symbols: build the release first (scripts/release.sh)" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work/zip" "$work/symbols"
# shellcheck disable=SC2015 # fails when either fails
unzip -q "$zip" -d "$work/zip" && unzip -q "$symbols" -d "$work/symbols" || { echo "unzip failed" >&2; exit 1; }
kit=$work/zip/korvane-flip-$version
sym=$work/symbols/korvane-flip-$version-symbols

expected=()
for m in "${modules[@]}"; do
  for arch in x86 x64; do expected+=("$arch/${m%.*}.pdb" "$arch/$m.debug"); done
done
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
actual=$(cd "$sym" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$want" ] || fail "symbols archive: $(diff <(echo "$want") <(echo "$actual") | grep '^[<>]' | tr '\n' ' ')"

# crc32 FILE: the CRC-32 of the file, its four bytes little-endian in hexadecimal, as both a
# gzip trailer and a debug link (on x86) store it.
crc32() { gzip -c -1 <"$1" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n'; }

for m in "${modules[@]}"; do
  for arch in x86 x64; do
    [ $arch = x86 ] && objdump=$objdump32 || objdump=$objdump64
    module=$kit/$arch/$m pdb=$sym/$arch/${m%.*}.pdb debug=$sym/$arch/$m.debug
    record=$("$objdump" -p "$module" | grep -o 'format RSDS signature [0-9a-f]* age [0-9]* pdb [^)]*')
    read -r _ _ _ signature _ age _ name <<<"$record"
    [ "$name" = "${m%.*}.pdb" ] || fail "$arch/$m: its CodeView record names '$name', not ${m%.*}.pdb"
    summary=$("$pdbutil" dump -summary "$pdb" 2>&1)
    guid=$(sed -nE 's/^ *GUID: \{(.*)\}/\1/p' <<<"$summary" | tr -d '-' | tr 'A-F' 'a-f')
    # shellcheck disable=SC2015 # fails when either fails
    [ -n "$guid" ] && [ "$guid" = "$signature" ] || fail "$arch/$m: the PDB's GUID {$guid} is not the module's ($signature)"
    grep -qE "^ *Age: $age\$" <<<"$summary" || fail "$arch/$m: the PDB's age is not the module's ($age)"
    publics=$("$pdbutil" dump -publics "$pdb" 2>&1)
    for export in DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer; do
      grep -qE "\`_?$export(@[0-9]+)?\`" <<<"$publics" || fail "$arch/$m: the PDB lacks the public symbol $export"
    done
    "${objdump%objdump}objcopy" --dump-section .gnu_debuglink="$work/link" "$module" "$work/copy" ||
      fail "$arch/$m has no debug link"
    link_name=$(tr -d '\0' < <(head -c "$(($(stat -c %s "$work/link") - 4))" "$work/link"))
    [ "$link_name" = "$m.debug" ] || fail "$arch/$m: its debug link names '$link_name', not $m.debug"
    [ "$(tail -c 4 "$work/link" | od -An -tx1 | tr -d ' \n')" = "$(crc32 "$debug")" ] ||
      fail "$arch/$m: the debug link's CRC is not that of $m.debug"
    "$objdump" -h "$debug" | grep -q '\.debug_info' || fail "$arch/$m.debug has no .debug_info"
  done
done
rm -rf "$work"
[ "$failures" -eq 0 ] && { echo PASS; exit 0; }
echo "$failures failure(s)" >&2; exit 1
