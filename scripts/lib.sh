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
# its own name afterwards; kfhost's lines are told with the real names.
# kfhost's standard error passes through scripts/kfhost-messages: kfhost's own lines reach the
# terminal as they come (its progress line rewritten in place there), and the lines the
# system's libraries print onto the same stream (GStreamer's warnings on a file it cannot read,
# Wine's debug channels) go to the log KF_WINE_LOG (without it they stay on the stream). The
# standard output is kfhost's own: with -o - the video stream, untouched.
kf_wine_kfhost() {
  local exe=$1
  shift
  local -
  set +e
  kf_names=()
  local args=("$@") n=$# i a input=-1 output=-1 snap=-1 ended=0 odd='["*:<>?|\\]'
  for ((i = 0; i < n; i++)); do
    a=${args[i]}
    if ((ended)) || [[ $a != -* || $a == - ]]; then input=$i
    elif [[ $a == -- ]]; then ended=1
    elif [[ $a == -o || $a == --output ]]; then output=$((i + 1)); i=$((i + 1))
    elif [[ $a == --output=* ]]; then args[i]=${a#--output=}; args=("${args[@]:0:i}" -o "${args[@]:i}"); n=$((n + 1)); output=$((i + 1)); i=$((i + 1))
    elif [[ $a == --snapshot-name ]]; then snap=$((i + 1)); i=$((i + 1))
    elif [[ $a == --snapshot-name=* ]]; then args[i]=${a#--snapshot-name=}; args=("${args[@]:0:i}" --snapshot-name "${args[@]:i}"); n=$((n + 1)); snap=$((i + 1)); i=$((i + 1))
    elif [[ $a =~ ^--(start|duration|filters|stamp-mode|flip-mode|snapshots|frames|video-stream|progress-every)$ ]]; then i=$((i + 1))
    fi
  done
  local in_name= out_name= snap_name=
  ((input >= 0)) && [[ ${args[input]} =~ $odd ]] && in_name=${args[input]}
  ((output >= 0 && output < n)) && [[ ${args[output]} =~ $odd ]] && out_name=${args[output]}
  ((snap >= 0 && snap < n)) && [[ ${args[snap]} =~ $odd ]] && snap_name=${args[snap]}
  # Without -o the output is named after the input, in the current folder.
  if [ -n "$in_name" ] && ((output < 0)); then
    local base=${in_name##*/}
    out_name=${base%.*}-processed.avi
    args+=(-o "$out_name")
    output=${#args[@]}
    output=$((output - 1))
  fi
  # The progress line goes through a pipe: on a terminal kfhost is told to rewrite it in place.
  local before=()
  [ $# -gt 0 ] && [ -t 2 ] && before=(--progress-in-place)
  local lines_out=1
  ((output >= 0 && output < ${#args[@]})) && [ "${args[output]}" = - ] && lines_out=0
  if [ -z "$in_name" ] && [ -z "$out_name" ] && [ -z "$snap_name" ]; then
    kf_run_kfhost "$lines_out" "$exe" "${before[@]}" "${args[@]}"
    return
  fi

  local in_dir= out_dir= snap_dir= alias_out= status
  if [ -n "$in_name" ]; then
    in_dir=$(mktemp -d "${TMPDIR:-/tmp}/kfhost-input.XXXXXX") || return 1
    local ext=${in_name##*/}
    [[ $ext == *.* ]] && ext=.${ext##*.} || ext=
    [[ $ext =~ $odd ]] && ext=
    ln -s "$(realpath -s -- "$in_name")" "$in_dir/input$ext"
    args[input]=$in_dir/input$ext
  fi
  # The plain names and the real ones, as kfhost forms a snapshot's name from the output's.
  local stem= real_stem=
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
    args[output]=$alias_out
  fi
  # --snapshot-name names the snapshots instead (scripts/kfhost-encode gives it with -o -).
  if [ -n "$snap_name" ]; then
    snap_dir=$(mktemp -d "$(dirname -- "$snap_name")/.kfhost-output.XXXXXX") || { rm -rf "$in_dir" "$out_dir"; return 1; }
    stem=$snap_dir/snapshot real_stem=$snap_name
    args[snap]=$stem
  elif ((snap >= 0)); then
    stem= real_stem=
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
  [ -n "$in_name" ] && kf_names+=("${args[input]}" "$in_name")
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
  local lines_out=$1 exe=$2 err out err_pid out_pid= status me=$BASHPID
  shift 2
  exec {err}> >(exec "$here/scripts/kfhost-messages" "${KF_WINE_LOG:-}" "${kf_names[@]}" >&2)
  err_pid=$!
  if [ "$lines_out" = 1 ] && [ "$(stat -L -c %d:%i "/proc/$me/fd/1" 2>/dev/null)" = "$(stat -L -c %d:%i "/proc/$me/fd/2" 2>/dev/null)" ]; then
    wine "$exe" "$@" 2>&"$err" >&"$err"
    status=$?
  elif [ "$lines_out" = 1 ] && [ ${#kf_names[@]} -gt 0 ]; then
    exec {out}> >(exec "$here/scripts/kfhost-messages" "${KF_WINE_LOG:-}" "${kf_names[@]}")
    out_pid=$!
    wine "$exe" "$@" 2>&"$err" >&"$out"
    status=$?
    exec {out}>&-
  else
    wine "$exe" "$@" 2>&"$err"
    status=$?
  fi
  exec {err}>&-
  kill -USR1 "$err_pid" $out_pid 2>/dev/null
  wait "$err_pid" $out_pid 2>/dev/null
  return "$status"
}
