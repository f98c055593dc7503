# shellcheck shell=bash
# What the host's end-to-end scripts share (sourced): a fresh run folder under WORK (the
# current folder afterwards), in the Wine prefix PREFIX (the end-to-end test's, made by its
# setup with no sound device: Wine's audio drivers would only print noise), and the small
# tmpfs at WORK/full unmounted on exit. Other tests run in the same prefix meanwhile, so its
# wineserver is left to end by itself.
# Usage: e2e_begin WORK PROJECT_DIR PREFIX
e2e_begin() {
  local work=$1
  full=$work/full
  umount "$full" 2>/dev/null
  rm -rf "$work/run"
  mkdir -p "$work/run"
  cd "$work/run" || exit 1
  export WINEPREFIX=$3 WINEDEBUG=-all
  trap 'umount "$full" 2>/dev/null' EXIT
  [ -d "$WINEPREFIX" ] || { echo "no Wine prefix $WINEPREFIX" >&2; exit 1; }
}

# The folder's files, sorted, on one line.
# shellcheck disable=SC2012 # the test's own plain names
e2e_files() { ls | sort | tr '\n' ' ' | sed 's/ $//'; }
# Removes everything in the folder but the files named in $keep.
e2e_clean() {
  local k keepers=()
  # shellcheck disable=SC2154 # keep: set by the sourcing script
  for k in $keep; do keepers+=(! -name "$k"); done
  find . -mindepth 1 "${keepers[@]}" -delete
}

# Runs the failure table in the array bad_cases with the command RUN (a function or program
# given each case's arguments), in a folder holding the files named in $keep. A case is
# "name|setup|arguments|exit status|a piece of the message|the folder's files afterwards|check";
# setup and check are commands, check is given the name. fail() reports a mismatch.
e2e_table() {
  local run=$1 c name setup args want_status want_message want_files check out status files
  # shellcheck disable=SC2154 # bad_cases: set by the sourcing script
  for c in "${bad_cases[@]}"; do
    IFS='|' read -r name setup args want_status want_message want_files check <<<"$c"
    e2e_clean
    $setup
    # shellcheck disable=SC2086
    out=$($run $args 2>&1); status=$?
    [ "$status" -eq "$want_status" ] || fail "$name: exit status $status, not $want_status: $out"
    [ -z "$want_message" ] || grep -qF -- "$want_message" <<<"$out" || fail "$name: expected \"$want_message\" in: $out"
    files=$(e2e_files)
    [ "$files" = "$want_files" ] || fail "$name: left \"$files\", not \"$want_files\""
    $check "$name"
  done
}

# Ctrl+C on a terminal (script gives the run one), sent once a file matching GLOB exists (the
# run is writing): the run must end with status 1, say "kfhost: interrupted" and leave the
# folder holding WANT_FILES. COMMAND is exec'd: a shell left waiting between script and the
# run (dash, when SHELL is /bin/sh or unset) would be killed by the key itself, and its status
# taken for the run's.
# Usage: e2e_interrupt GLOB "COMMAND" "WANT_FILES"
e2e_interrupt() {
  local glob=$1 command=$2 want=$3 out status files
  # shellcheck disable=SC2086
  out=$( (while ! ls $glob >/dev/null 2>&1; do sleep 0.2; done; sleep 0.5; printf '\003'; sleep 5) |
         script -qec "exec $command" /dev/null 2>&1); status=$?
  [ $status -eq 1 ] || fail "Ctrl+C: exit status $status, not 1: $out"
  grep -q "kfhost: interrupted" <<<"$out" || fail "Ctrl+C: message: $out"
  files=$(e2e_files)
  [ "$files" = "$want" ] || fail "Ctrl+C: left \"$files\", not \"$want\""
}
