# What the host's end-to-end scripts share (sourced): a fresh run folder under WORK (the
# current folder afterwards), a Wine prefix of the test's own with no sound device (Wine's audio
# drivers would only print noise), and the small tmpfs at WORK/full unmounted on exit.
# Usage: e2e_begin WORK PROJECT_DIR
e2e_begin() {
  local work=$1 project=$2
  full=$work/full
  umount "$full" 2>/dev/null
  rm -rf "$work/run"
  mkdir -p "$work/run"
  cd "$work/run" || exit 1
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
  trap 'umount "$full" 2>/dev/null; wineserver -k 2>/dev/null || true' EXIT
  "$project/scripts/wine-prefix.sh" "$WINEPREFIX" || exit 1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
}
