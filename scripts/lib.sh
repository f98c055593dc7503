# Sourced by the project's scripts: what each of them needs first.
#   here   the project's folder
#   root   the folder of the build trees: BUILD_ROOT made absolute, default build/ in the project
#   jobs   how many compilers (and tests) to run at once: JOBS, or one a core
# and kf_configure_build, which configures a tree from its preset in CMakePresets.json and
# builds it, each step's output in a log under root. It also sets a UTF-8 locale (below).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${BUILD_ROOT:-$here/build}
case "$root" in /*) ;; *) root=$PWD/$root;; esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Wine makes file names in the Unix locale's character set, so under a locale that is not
# UTF-8 (C or POSIX, as in a bare environment) no name outside ASCII can be made: a user's
# 日本.avi would fail. Everything these scripts start runs in a UTF-8 locale.
case "$(locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

# kf_configure_build PRESET TREE LOG [cmake -D ... ] [-- target ...]: configures TREE from PRESET
# (the tree's Wine prefix is TREE/wineprefix) and builds the targets (all when none is named).
# The logs are LOG.configure.log and LOG.build.log under root. On failure it prints the errors
# and returns non-zero.
kf_configure_build() {
  local preset=$1 tree=$2 log=$3 args=() targets=()
  shift 3
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  while [ $# -gt 0 ]; do targets+=(--target "$1"); shift; done
  case $preset in *win32|*win64) args+=(-DKF_WINEPREFIX="$tree/wineprefix");; esac
  mkdir -p "$root"
  if ! cmake --preset "$preset" -S "$here" -B "$tree" "${args[@]}" >"$root/$log.configure.log" 2>&1; then
    cat "$root/$log.configure.log" >&2
    return 1
  fi
  if ! cmake --build "$tree" -j "$jobs" "${targets[@]}" >"$root/$log.build.log" 2>&1; then
    grep -E 'error|Error' "$root/$log.build.log" | head -40 >&2
    echo "$log: build failed ($root/$log.build.log)" >&2
    return 1
  fi
}
