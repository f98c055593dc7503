#!/usr/bin/env bash
# Checks a built module's image: its entry point is DllEntryPoint, it exports exactly
# the four module entry points by name, and it imports system DLLs only.
# Usage: check_module_image.sh OBJDUMP NM MODULE ENTRY_SYMBOL
set -uo pipefail
objdump=${1:?objdump} nm=${2:?nm} module=${3:?module} entry=${4:?entry symbol}
allowed="kernel32.dll user32.dll gdi32.dll advapi32.dll ole32.dll oleaut32.dll comctl32.dll msvcrt.dll mfplat.dll"
status=0
fail() { echo "$module: $*" >&2; status=1; }

headers=$("$objdump" -p "$module") || { echo "cannot read $module" >&2; exit 1; }

base=$(awk '$1 == "ImageBase" {print $2}' <<<"$headers")
rva=$(awk '$1 == "AddressOfEntryPoint" {print $2}' <<<"$headers")
symbol=$("$nm" "$module" | awk -v s="$entry" '$3 == s {print $1}')
if [ -z "$base" ] || [ -z "$rva" ] || [ -z "$symbol" ]; then
  fail "entry point or symbol $entry not found"
elif [ $((16#$base + 16#$rva)) -ne $((16#$symbol)) ]; then
  fail "entry point is at $rva, not at $entry"
fi

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[/ {print $3} on && !/^\t\[/ {on = 0}' <<<"$headers" | sort | tr '\n' ' ')
[ "$exports" = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ] ||
  fail "exports are '$exports'"

imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers")
[ -n "$imports" ] || fail "no imports found"
for dll in $imports; do
  case " $allowed " in *" $dll "*) ;; *) fail "imports $dll, which is not a system DLL";; esac
done
# shellcheck disable=SC2086,SC2116 # echo joins the list's lines with spaces
[ $status -eq 0 ] && echo "$module: entry $entry, exports $exports, imports $(echo $imports)"
exit $status
