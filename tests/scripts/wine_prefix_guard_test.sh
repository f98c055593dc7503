#!/usr/bin/env bash
# scripts/wine-prefix.sh deletes and remakes its prefix when the prefix is not ready. It must
# refuse, and leave everything as it was, when the path given is not a Wine prefix: the home
# folder, or a folder of someone's files. (No Wine is needed: the refusal comes first.)
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect_refused() {  # what, path, [HOME]
  local what=$1 path=$2 home=${3:-$HOME} out
  if out=$(HOME=$home bash "$here/scripts/wine-prefix.sh" "$path" 2>&1); then
    echo "FAIL: $what: accepted"; failures=$((failures + 1)); return
  fi
  case "$out" in *"not a Wine prefix"*) ;; *) echo "FAIL: $what: says '$out'"; failures=$((failures + 1));; esac
}

mkdir -p "$work/home"; echo keep >"$work/home/notes.txt"
expect_refused "the home folder" "$work/home" "$work/home"
[ -f "$work/home/notes.txt" ] || { echo "FAIL: the home folder lost a file"; failures=$((failures + 1)); }

mkdir -p "$work/documents/sub"; echo keep >"$work/documents/sub/a.txt"
expect_refused "a folder of files" "$work/documents"
[ -f "$work/documents/sub/a.txt" ] || { echo "FAIL: the folder lost a file"; failures=$((failures + 1)); }

echo keep >"$work/file"
expect_refused "a file" "$work/file"
[ -f "$work/file" ] || { echo "FAIL: the file is gone"; failures=$((failures + 1)); }

ln -s "$work/documents" "$work/link"
expect_refused "a link to a folder" "$work/link"
[ -f "$work/documents/sub/a.txt" ] || { echo "FAIL: the linked folder lost a file"; failures=$((failures + 1)); }

if [ "$failures" -eq 0 ]; then echo "wine-prefix guard: 4 cases refused, nothing deleted"; fi
exit $((failures > 0))
