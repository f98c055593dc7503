# shellcheck shell=bash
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
  kf_build "$tree" "$log" "${targets[@]}"
}

# kf_build TREE LOG [--target T ...]: builds a configured tree (CMake configures it again by
# itself where its lists changed); the log is LOG.build.log under root.
kf_build() {
  local tree=$1 log=$2
  shift 2
  if ! cmake --build "$tree" -j "$jobs" "$@" >"$root/$log.build.log" 2>&1; then
    grep -E 'error|Error' "$root/$log.build.log" | head -40 >&2
    echo "$log: build failed ($root/$log.build.log)" >&2
    return 1
  fi
}

# kf_wine_loader EXE: the Wine loader that starts EXE itself. Debian's `wine` is the 32-bit
# loader: it hands a 64-bit program on to the 64-bit one through start.exe, a second process at
# every launch that now and then fails to start it at all ("ShellExecuteEx failed: Internal
# error"). A 64-bit program (PE machine 0x8664) gets wine64 (Debian: /usr/lib/wine/wine64).
kf_wine_loader() {
  local offset machine
  offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$offset" ] && machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
  if [ "${machine:-}" = 8664 ]; then
    command -v wine64 2>/dev/null || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || echo wine
  else
    echo wine
  fi
}

# kf_wine_kfhost EXE [kfhost options]: runs kfhost.exe under wine with the options, its exit
# status kfhost's. Windows programs cannot name a file with any of " * : < > ? | \ in it, all of
# which Linux allows (Wine refuses such names: "Invalid name"), so an input of such a name is
# given to kfhost through a symbolic link of a plain name in a private folder, and an output
# (and its snapshots) is written under a plain name in a private folder beside it and moved to
# its own name afterwards; kfhost's lines are told with the real names. Which argument is which
# kfhost says itself (kfhost --plan): nothing here reads its options.
# kfhost's standard error passes through scripts/kfhost-messages: kfhost's own lines reach the
# terminal as they come (its progress line rewritten in place there), and the lines the
# system's libraries print onto the same stream (GStreamer's warnings on a file it cannot read,
# Wine's debug channels) go to the log KF_WINE_LOG (without it they stay on the stream). The
# standard output is kfhost's own: with -o - the video stream, untouched; --plan's records too.
kf_wine_kfhost() {
  local exe=$1
  shift
  local -
  set +e
  kf_names=()
  local odd='["*:<>?|\\]' a any=0
  for a in "$@"; do [[ $a =~ $odd ]] && any=1; done
  local loader
  loader=$(kf_wine_loader "$exe")
  if [ "${1:-}" = --plan ]; then
    "$loader" "$exe" "$@"
    return
  fi
  # The progress line goes through a pipe: on a terminal kfhost is told to rewrite it in place.
  local before=()
  [ $# -gt 0 ] && [ -t 2 ] && before=(--progress-in-place)
  # What kfhost makes of the command line: the input, the output, the snapshots' name, and the
  # options again, each in its canonical form.
  local record key value mode='' in_name='' out_name='' snap_name='' args=()
  while IFS= read -r -d '' record; do
    key=${record%%=*} value=${record#*=}
    case $key in
      mode) mode=$value ;;
      input) in_name=$value ;;
      output) out_name=$value ;;
      snapshot_name) snap_name=$value ;;
      filter_arg|decode_arg) args+=("$value") ;;
    esac
  done < <("$loader" "$exe" --plan "$@" 2>/dev/null)
  # A command line kfhost refuses, or help: kfhost says so itself.
  if [ -z "$mode" ] || [ "$mode" = help ] || [ "$mode" = version ]; then
    kf_run_kfhost 1 "$exe" "$@"
    return
  fi
  local lines_out=1
  [ "$out_name" = - ] && lines_out=0
  if [ $any = 0 ]; then
    kf_run_kfhost "$lines_out" "$exe" "${before[@]}" "$@"
    return
  fi
  local snap_given=$snap_name
  [[ $in_name =~ $odd ]] || { [ -n "$in_name" ] && [ "$in_name" != - ] && args+=(--input "$in_name"); in_name=; }
  [[ $out_name =~ $odd ]] || { args+=(-o "$out_name"); out_name=; }
  [[ $snap_name =~ $odd ]] || { [ -z "$snap_name" ] || args+=(--snapshot-name "$snap_name"); snap_name=; }

  local in_dir='' out_dir='' snap_dir='' alias_out='' status
  if [ -n "$in_name" ]; then
    in_dir=$(mktemp -d "${TMPDIR:-/tmp}/kfhost-input.XXXXXX") || return 1
    local ext=${in_name##*/}
    [[ $ext == *.* ]] && ext=.${ext##*.} || ext=
    [[ $ext =~ $odd ]] && ext=
    ln -s "$(realpath -s -- "$in_name")" "$in_dir/input$ext"
    args+=(--input "$in_dir/input$ext")
  fi
  # The plain names and the real ones, as kfhost forms a snapshot's name from the output's.
  local stem='' real_stem=''
  stem_of() { case ${1,,} in *.avi) echo "${1:0:${#1}-4}" ;; *) echo "$1" ;; esac; }
  if [ -n "$out_name" ]; then
    out_dir=$(mktemp -d "$(dirname -- "$out_name")/.kfhost-output.XXXXXX") || { rm -rf "$in_dir"; return 1; }
    local oext=${out_name##*/}
    [[ $oext == *.* ]] && oext=.${oext##*.} || oext=
    [[ $oext =~ $odd ]] && oext=
    alias_out=$out_dir/output$oext
    stem=$(stem_of "$alias_out") real_stem=$(stem_of "$out_name")
    # What exists under the real names is seen under the plain ones (kfhost refuses to
    # replace it without -y, and replaces the link, not the file, with it).
    [ -e "$out_name" ] && ln -s "$(realpath -s -- "$out_name")" "$alias_out"
    args+=(-o "$alias_out")
  fi
  # --snapshot-name names the snapshots instead.
  if [ -n "$snap_name" ]; then
    snap_dir=$(mktemp -d "$(dirname -- "$snap_name")/.kfhost-output.XXXXXX") || { rm -rf "$in_dir" "$out_dir"; return 1; }
    stem=$snap_dir/snapshot real_stem=$snap_name
    args+=(--snapshot-name "$stem")
  elif [ -n "$snap_given" ]; then
    stem='' real_stem=''
  fi
  if [ -n "$stem" ]; then
    local f
    for f in "$real_stem"-frame*.png; do
      [ -e "$f" ] && ln -s "$(realpath -s -- "$f")" "$stem${f:${#real_stem}}"
    done
  fi
  # kfhost's lines, on either stream, with the real names in place of the plain ones; the
  # standard output only when it carries lines, not the video stream of -o -.
  kf_names=()
  [ -n "$in_name" ] && kf_names+=("$in_dir/input$ext" "$in_name")
  [ -n "$out_name" ] && kf_names+=("$alias_out" "$out_name")
  [ -n "$stem" ] && kf_names+=("$stem" "$real_stem")
  kf_run_kfhost "$lines_out" "$exe" "${before[@]}" "${args[@]}"
  status=$?
  [ -n "$out_dir" ] && [ -f "$alias_out" ] && [ ! -L "$alias_out" ] && mv -f -- "$alias_out" "$out_name"
  if [ -n "$stem" ]; then
    local f
    for f in "$stem"-frame*.png; do
      [ -f "$f" ] && [ ! -L "$f" ] && mv -f -- "$f" "$real_stem${f:${#stem}}"
    done
  fi
  rm -rf -- ${out_dir:+"$out_dir"} ${snap_dir:+"$snap_dir"} ${in_dir:+"$in_dir"}
  return "$status"
}

# kf_run_kfhost LINES_OUT EXE [kfhost options]: wine EXE with its standard error through
# scripts/kfhost-messages (the names in the array kf_names, plain and real in pairs, told as
# the real ones). With LINES_OUT 1 the standard output carries kfhost's lines (not the video
# stream of -o -): where both streams go to one place (a terminal, one pipe) it joins the
# standard error in the filter, so the lines stay in the order kfhost wrote them; elsewhere it
# has a filter of its own when there are names to tell. The filters are told when wine has
# ended and then end as soon as they have passed on what there is: a Wine service that the
# run started may keep the pipes open for seconds after it.
kf_names=()
kf_run_kfhost() {
  local lines_out=$1 exe=$2 err out err_pid out_pid='' status me=$BASHPID loader
  shift 2
  loader=$(kf_wine_loader "$exe")
  exec {err}> >(exec "$here/scripts/kfhost-messages" "${KF_WINE_LOG:-}" "${kf_names[@]}" >&2)
  err_pid=$!
  if [ "$lines_out" = 1 ] && [ "$(stat -L -c %d:%i "/proc/$me/fd/1" 2>/dev/null)" = "$(stat -L -c %d:%i "/proc/$me/fd/2" 2>/dev/null)" ]; then
    "$loader" "$exe" "$@" 2>&"$err" 1>&"$err"
    status=$?
  elif [ "$lines_out" = 1 ] && [ ${#kf_names[@]} -gt 0 ]; then
    exec {out}> >(exec "$here/scripts/kfhost-messages" "${KF_WINE_LOG:-}" "${kf_names[@]}")
    out_pid=$!
    "$loader" "$exe" "$@" 2>&"$err" 1>&"$out"
    status=$?
    exec {out}>&-
  else
    "$loader" "$exe" "$@" 2>&"$err"
    status=$?
  fi
  exec {err}>&-
  kill -USR1 "$err_pid" $out_pid 2>/dev/null
  wait "$err_pid" $out_pid 2>/dev/null
  return "$status"
}
