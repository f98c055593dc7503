#!/usr/bin/env bash
# The installer of this release against an older one (the clean checkout's, at version OLDER),
# under Wine, in a prefix of its own:
#   inuse      OLDER installed silently into a nested new folder (/D=C:\Kits\Video\Filters); a
#              32-bit and a 64-bit holder (release_holder) keep korvane.ax, flip.ax and
#              kfmft.dll loaded; this release's setup.exe /S exits 3010 (restart required).
#              After the holders exit and a restart (wineboot -r, which carries out the
#              replacements Windows does at a restart), every module of both architectures is
#              this release's, registered, and no file is left over. Then, the holders again
#              keeping the new modules loaded, uninstall.exe /S (run in place, so its exit code
#              is seen) exits 3010 with nothing registered; after the holders exit and a
#              restart, the prefix's registry and files are as before the first installation:
#              no module, folder or parent folder the installation made is left.
#   downgrade  OLDER installed, this release over it (exit 0, every module this release's),
#              then OLDER's setup.exe /S refused with exit code 1638, the installation whole.
#   interactive  the dialogs, answered by release_answer as a user would: OLDER's setup asks
#              before replacing this newer release, and No leaves it whole (1602); with the
#              holders keeping the modules loaded, this release's setup (through its wizard)
#              and then the uninstaller name every file in use, and Cancel leaves everything as
#              it was (1602); Retry while they are still loaded
#              asks again, and Retry once they have exited removes it all (0; after a restart,
#              nothing is left).
# Usage: upgrade_test.sh SOURCE BASE_PREFIX WORK SETUP OLDER_SETUP CHECK32 CHECK64 VERSION
#        OLDER HOLDER32 HOLDER64 SCENARIO "MODULES" ANSWER
source=$1 base=$2 work=$3 setup=$4 older_setup=$5 check32=$6 check64=$7 version=$8 older=$9
holder32=${10} holder64=${11} scenario=${12}
# shellcheck disable=SC2206 # the ;-list of module names, split at the ; (plain names)
modules=(${13//;/ })
answer=${14:-}
. "$source/tests/release/release_lib.sh"
for f in "$setup" "$older_setup" "$holder32" "$holder64"; do
  [ -s "$f" ] || { echo "no $f: build the release and the clean checkout's release first" >&2; exit 1; }
done
rm -rf "$work"; mkdir -p "$work"
make_prefix "$work/prefix"
arp='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\korvane-flip'

# installed_version: the Add/Remove Programs entry's DisplayVersion, or nothing.
installed_version() {
  w reg query "$arp" /v DisplayVersion /reg:64 2>/dev/null | tr -d '\r' | awk '$1 == "DisplayVersion" {print $3}'
}
# run_expecting PROGRAM ARGS... EXPECTED: runs an installer or uninstaller and checks its exit
# code.
run_expecting() {
  local expected=${!#}
  win_run "${@:1:$#-1}"
  [ "$win_status" = "$expected" ] || fail "${1##*[/\\]} ${*:2:$#-2}: exit code $win_status, not $expected"
}
# files_exactly DIR VERSION: the installation in DIR holds exactly the release's files, each
# module of both architectures with VERSION in its version resource.
files_exactly() {
  local installed=$1 want actual m
  local expected=(LICENSE NOTICE.txt README.md stamp-page.png include/flip_mode.h include/flip_settings.h
                  include/stamp_mode.h include/stamp_settings.h include/kfmft.h
                  examples/filter_example.cpp examples/mft_example.cpp uninstall.exe)
  for m in "${modules[@]}"; do expected+=("x86/$m" "x64/$m"); done
  want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
  actual=$(cd "$installed" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  [ "$actual" = "$want" ] || fail "installed files: $(diff <(echo "$want") <(echo "$actual") | grep '^[<>]' | tr '\n' ' ')"
}
# hold: starts both holders; they keep the modules loaded until release_holders.
hold() {
  rm -f "$work"/ready32 "$work"/ready64 "$work/stop"
  local win_work i
  win_work=$(WINEPREFIX=$prefix winepath -w "$work" | tr -d '\r')
  w "$holder32" "$win_work\\ready32" "$win_work\\stop" 300 >"$work/holder32.log" 2>&1 &
  holder_pids=($!)
  w "$holder64" "$win_work\\ready64" "$win_work\\stop" 300 >"$work/holder64.log" 2>&1 &
  holder_pids+=($!)
  for ((i = 0; i < 600; i++)); do
    [ -f "$work/ready32" ] && [ -f "$work/ready64" ] && break
    sleep 0.1
  done
  # shellcheck disable=SC2015 # fails when either fails
  [ -f "$work/ready32" ] && [ -f "$work/ready64" ] || { fail "the holders did not load the modules"; cat "$work"/holder*.log >&2; }
}
# release_holders FOLDER: the holders had every module loaded from FOLDER; they end, with 0.
release_holders() {
  local folder=$1 bits m pid
  for bits in 32 64; do
    [ $bits = 32 ] && sub=x86 || sub=x64
    for m in "${modules[@]}"; do
      grep -qixF "$folder\\$sub\\$m" <(tr -d '\r' <"$work/ready$bits" 2>/dev/null) ||
        fail "the $bits-bit holder did not have $folder\\$sub\\$m loaded"
    done
  done
  touch "$work/stop"
  for pid in "${holder_pids[@]}"; do
    wait "$pid" || fail "a holder ended with status $?"
  done
}
restart() {
  WINEPREFIX=$prefix wineboot -r >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
  local pending
  pending=$(w reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' | grep -c PendingFileRenameOperations)
  [ "$pending" -eq 0 ] || fail "the restart left PendingFileRenameOperations"
}

if [ "$scenario" = inuse ]; then
  folder='C:\Kits\Video\Filters'
  installed=$prefix/drive_c/Kits/Video/Filters
  [ ! -e "$prefix/drive_c/Kits" ] || { echo "C:\\Kits exists in the base prefix" >&2; exit 1; }
  check 32 Removed "$folder\\x86"  # what the check programs leave in the prefix is in both snapshots
  check 64 Removed "$folder\\x64"
  snapshot before
  run_expecting "$older_setup" /S "/D=$folder" 0
  [ "$(installed_version)" = "$older" ] || fail "Add/Remove Programs does not list $older"

  hold
  run_expecting "$setup" /S 3010
  [ "$(installed_version)" = "$version" ] || fail "after the upgrade Add/Remove Programs does not list $version"
  release_holders "$folder"
  restart
  files_exactly "$installed"
  check 32 Version "$folder\\x86"
  check 64 Version "$folder\\x64"
  check 32 Installed "$folder\\x86"
  check 64 Installed "$folder\\x64"

  hold
  run_expecting "$folder\\uninstall.exe" /S "_?=$folder" 3010
  check 32 Removed "$folder\\x86"
  check 64 Removed "$folder\\x64"
  w reg query "$arp" /reg:64 >/dev/null 2>&1 && fail "the Add/Remove Programs entry is left"
  release_holders "$folder"
  restart
  [ ! -e "$prefix/drive_c/Kits" ] || fail "left after the restart: $(cd "$prefix/drive_c" && find Kits | tr '\n' ' ')"
  snapshot after
  same before after
  finish
fi

if [ "$scenario" = interactive ]; then
  folder='C:\Kits\Filters'
  installed=$prefix/drive_c/Kits/Filters
  [ -s "$answer" ] || { echo "no $answer: build the release with --tests first" >&2; exit 1; }
  check 32 Removed "$folder\\x86"
  check 64 Removed "$folder\\x64"
  snapshot before
  run_expecting "$setup" /S "/D=$folder" 0
  win_work=$(WINEPREFIX=$prefix winepath -w "$work" | tr -d '\r')
  # answer LOG STEP...: release_answer's steps; the texts it saw are in LOG.
  answer() {
    local log=$1
    shift
    w "$answer" "$win_work\\$log" "$@" || fail "release_answer $*: $(cat "$work/$log" 2>/dev/null)"
  }
  # start PROGRAM ARGS...: runs it (interactively) in the background; finish_run gives its
  # whole exit code in win_status.
  start_run() { (win_run "$@"; echo "$win_status" >"$work/status") & run_pid=$!; }
  finish_run() { wait "$run_pid"; win_status=$(cat "$work/status" 2>/dev/null || echo "not run"); }

  start_run "$older_setup"
  answer downgrade.log "is installed, a newer version=7"
  finish_run
  [ "$win_status" = 1602 ] || fail "the older setup, its question answered No: exit code $win_status, not 1602"
  [ "$(installed_version)" = "$version" ] || fail "after the declined downgrade Add/Remove Programs does not list $version"
  files_exactly "$installed"
  check 32 Version "$folder\\x86"

  hold
  # The setup again, through its wizard (licence, folder): it names the files in use, and Cancel
  # leaves the installation as it was.
  start_run "$setup"
  answer setup-cancel.log "License Agreement=1" "Choose Install Location=1" "in use=2"
  finish_run
  [ "$win_status" = 1602 ] || fail "the setup over modules in use, Cancel chosen: exit code $win_status, not 1602"
  grep -qF "$folder\\x64\\flip.ax" "$work/setup-cancel.log" || fail "the setup's question does not name x64\\flip.ax"
  files_exactly "$installed"
  check 32 Installed "$folder\\x86"
  check 64 Installed "$folder\\x64"

  start_run "$folder\\uninstall.exe" "_?=$folder"
  answer cancel.log "Uninstall=1" "in use=2"
  finish_run
  [ "$win_status" = 1602 ] || fail "the uninstaller, Cancel chosen: exit code $win_status, not 1602"
  for m in "${modules[@]}"; do
    for sub in x86 x64; do
      grep -qF "$folder\\$sub\\$m" "$work/cancel.log" || fail "the uninstaller's question does not name $sub\\$m"
    done
  done
  files_exactly "$installed"
  check 32 Installed "$folder\\x86"
  check 64 Installed "$folder\\x64"

  start_run "$folder\\uninstall.exe" "_?=$folder"
  answer retry.log "Uninstall=1" "in use=4"
  release_holders "$folder"
  answer retried.log "in use=4" "Completed=1"
  finish_run
  [ "$win_status" = 0 ] || fail "the uninstaller, Retry chosen once the files were free: exit code $win_status, not 0"
  check 32 Removed "$folder\\x86"
  check 64 Removed "$folder\\x64"
  restart
  snapshot after
  same before after
  finish
fi

# downgrade
folder='C:\Program Files\korvane-flip'
installed=$prefix/drive_c/Program\ Files/korvane-flip
run_expecting "$older_setup" /S 0
run_expecting "$setup" /S 0
[ "$(installed_version)" = "$version" ] || fail "the upgrade did not list $version"
files_exactly "$installed"
check 32 Version "$folder\\x86"
check 64 Version "$folder\\x64"
run_expecting "$older_setup" /S 1638
[ "$(installed_version)" = "$version" ] || fail "after the refused downgrade Add/Remove Programs does not list $version"
files_exactly "$installed"
check 32 Version "$folder\\x86"
check 64 Version "$folder\\x64"
check 32 Installed "$folder\\x86"
check 64 Installed "$folder\\x64"
finish
