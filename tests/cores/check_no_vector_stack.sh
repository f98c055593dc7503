#!/usr/bin/env bash
# The 32-bit frame flipper's vector kernels keep no vector value on the stack (eight vector
# registers: a kernel that holds too much spills, and a step's loads and stores double): no
# instruction of their objects moves an xmm, ymm or zmm register to or from memory addressed
# by %esp or %ebp. Usage: check_no_vector_stack.sh OBJDUMP OBJECT... (the objects of the
# flipper's library; those of its vector files are checked, and there must be some).
set -uo pipefail
objdump=${1:?objdump}; shift
checked=0 status=0
for object in "$@"; do
  case ${object##*/} in
    frame_flipper_sse2.* | frame_flipper_ssse3.* | frame_flipper_avx2.* | frame_flipper_avx512.* | frame_flipper32_*) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  listing=$("$objdump" -d --no-show-raw-insn "$object") || { echo "cannot disassemble $object" >&2; exit 1; }
  found=$(grep -E '%[xyz]mm[0-9]' <<<"$listing" | grep -E '\(%e[sb]p')
  if [ -n "$found" ]; then
    echo "${object##*/}: vector values on the stack:" >&2
    head -20 <<<"$found" >&2
    status=1
  fi
done
[ "$checked" -gt 0 ] || { echo "no vector kernel objects among the arguments" >&2; exit 1; }
[ "$status" -eq 0 ] && echo "$checked vector kernel objects: no vector register moves to or from the stack"
exit $status
