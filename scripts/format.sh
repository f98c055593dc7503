#!/usr/bin/env bash
# The sources' layout. Usage:
#   scripts/format.sh          formats every tracked C and C++ file in place (.clang-format)
#   scripts/format.sh --check  changes nothing: lists each C or C++ file whose layout differs
#                              and each shellcheck finding in the shell scripts, and fails if
#                              there is any
# The files are those git tracks: *.c, *.cpp, *.h; the shell scripts are the tracked *.sh
# files and the tracked files that start with a bash or sh line.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
cd "$here" || exit 1
command -v clang-format >/dev/null || { echo "format: no clang-format (scripts/setup.sh installs it)" >&2; exit 1; }
mapfile -t sources < <(git ls-files -- '*.c' '*.cpp' '*.h')
case ${1:-} in
  "")
    printf '%s\0' "${sources[@]}" | xargs -0 -n 20 -P "$jobs" clang-format -i
    exit ;;
  --check) ;;
  *) echo "format: usage: scripts/format.sh [--check]" >&2; exit 1 ;;
esac

status=0
# One file a clang-format, each naming its file in one line of its own ($1 is the inner sh's).
# shellcheck disable=SC2016
unformatted=$(printf '%s\0' "${sources[@]}" |
  xargs -0 -P "$jobs" -I{} sh -c 'clang-format --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' _ {} | sort)
if [ -n "$unformatted" ]; then
  echo "format: $(wc -l <<<"$unformatted") files differ from .clang-format (scripts/format.sh formats them):"
  while IFS= read -r f; do echo "  $f"; done <<<"$unformatted"
  status=1
fi
command -v shellcheck >/dev/null || { echo "format: no shellcheck (scripts/setup.sh installs it)" >&2; exit 1; }
mapfile -t scripts < <(git ls-files | while IFS= read -r f; do
  case $f in
    *.sh) echo "$f" ;;
    *) [ -f "$f" ] && head -n1 "$f" | grep -qE '^#!.*\b(ba)?sh\b' && echo "$f" ;;
  esac
done)
if ! shellcheck -f gcc "${scripts[@]}"; then
  echo "format: shellcheck has findings in the shell scripts" >&2
  status=1
fi
[ $status -eq 0 ] && echo "format: ${#sources[@]} C and C++ files formatted, ${#scripts[@]} shell scripts clean"
exit $status
