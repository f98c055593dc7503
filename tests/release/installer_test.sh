#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own: setup.exe /S installs, both architectures'
# release_check programs find the filters by class identifier in their own registry view, in the
# filter mapper and in a graph, Add/Remove Programs lists the entry; uninstall.exe /S removes it
# all: after it (and a restart, which deletes the uninstaller's temporary copy of itself, as
# every NSIS uninstaller leaves it) the prefix's registry and files are as before the install.
#   once    one installation
#   twice   the same version installed twice over itself, uninstalled once
#   moved   installed again into another, nested folder (/D=C:\Kits\Filters, both new): the first
#           folder is removed with it; the uninstaller removes both folders it made
#   32bit   on 32-bit Windows (WINEARCH=win32): the x86 part only
#   failing flip.ax cannot be loaded (a Wine DLL override), so its registration fails half-way:
#           the installer ends with status 3 and undoes everything it did
# Usage: installer_test.sh SOURCE BASE_PREFIX WORK SETUP CHECK32 CHECK64 VERSION SCENARIO "MODULES"
source=$1 base=$2 work=$3 setup=$4 check32=$5 check64=$6 version=$7 scenario=$8
# shellcheck disable=SC2206 # the ;-list of module names, split at the ; (plain names)
modules=(${9//;/ })
. "$source/tests/release/release_lib.sh"
[ -s "$setup" ] || { echo "no installer $setup: build the release first (scripts/release.sh)" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work"
if [ "$scenario" = 32bit ]; then make_prefix_32bit "$work/prefix"; else make_prefix "$work/prefix"; fi

folder='C:\Program Files\korvane-flip'
installed=$prefix/drive_c/Program\ Files/korvane-flip
arp='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\korvane-flip'
archs=(32 64); [ "$scenario" = 32bit ] && archs=(32)

for a in "${archs[@]}"; do check "$a" Removed "$folder\\x86"; done
snapshot before

if [ "$scenario" = failing ]; then
  WINEPREFIX=$prefix WINEDLLOVERRIDES=flip.ax= wine "$setup" /S; status=$?
  WINEPREFIX=$prefix wineserver -w
  [ $status -eq 3 ] || fail "setup.exe /S with flip.ax unloadable: exit status $status, not 3"
  [ ! -e "$installed" ] || fail "the installation folder is left: $(cd "$installed" && find . | tr '\n' ' ')"
  check 32 Removed "$folder\\x86"
  check 64 Removed "$folder\\x64"
  w reg query "$arp" /reg:64 >/dev/null 2>&1 && fail "the Add/Remove Programs entry is left"
  snapshot after
  same before after
  finish
fi

runs=1; [ "$scenario" = twice ] || [ "$scenario" = moved ] && runs=2
for run in $(seq $runs); do
  args=(/S)
  if [ "$scenario" = moved ] && [ "$run" = 2 ]; then
    first=$installed folder='C:\Kits\Filters' installed=$prefix/drive_c/Kits/Filters
    args+=("/D=$folder")
  fi
  w "$setup" "${args[@]}"; status=$?
  WINEPREFIX=$prefix wineserver -w
  [ $status -eq 0 ] || fail "setup.exe ${args[*]} (run $run) exit status $status"
done
[ "$scenario" = moved ] && [ -e "$first" ] && fail "the first installation's folder is left: $(cd "$first" && find . | tr '\n' ' ')"

# The installed files, exactly.
expected=(NOTICE.txt LICENSE README.md stamp-page.png include/flip_mode.h include/flip_settings.h
          include/stamp_mode.h include/stamp_settings.h include/kfmft.h
          examples/filter_example.cpp examples/mft_example.cpp uninstall.exe)
for m in "${modules[@]}"; do
  expected+=("x86/$m")
  [ "$scenario" != 32bit ] && expected+=("x64/$m")
done
actual=$(cd "$installed" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
[ "$actual" = "$want" ] || fail "installed files: $(diff <(echo "$want") <(echo "$actual") | grep '^[<>]' | tr '\n' ' ')"

check 32 Installed "$folder\\x86"
if [ "$scenario" = 32bit ]; then
  [ ! -e "$installed/x64" ] || fail "x64 folder installed on 32-bit Windows"
else
  check 64 Installed "$folder\\x64"
fi

# The Add/Remove Programs entry, in the 64-bit view on 64-bit Windows, and the system's own list.
view=/reg:64; [ "$scenario" = 32bit ] && view=
entry=$(w reg query "$arp" $view 2>/dev/null | tr -d '\r')
for value in "DisplayName    REG_SZ    $KF_RELEASE_PRODUCT $version" \
             "DisplayVersion    REG_SZ    $version" \
             "Publisher    REG_SZ    $KF_RELEASE_PUBLISHER" \
             "DisplayIcon    REG_SZ    $folder\uninstall.exe,0" \
             "HelpLink    REG_SZ    $folder\README.md" \
             "URLInfoAbout    REG_SZ    $folder\README.md" \
             "InstallLocation    REG_SZ    $folder" \
             "UninstallString    REG_SZ    \"$folder\\uninstall.exe\"" \
             "QuietUninstallString    REG_SZ    \"$folder\\uninstall.exe\" /S"; do
  grep -qF -- "$value" <<<"$entry" || fail "Add/Remove Programs entry lacks: $value"
done
w uninstaller --list 2>/dev/null | tr -d '\r' | grep -qF "$KF_RELEASE_PRODUCT $version" ||
  fail "the system's list of installed programs lacks the entry"

w "$folder\\uninstall.exe" /S; status=$?
WINEPREFIX=$prefix wineserver -w
[ $status -eq 0 ] || fail "uninstall.exe /S exit status $status"
[ ! -e "$installed" ] || fail "the installation folder is left: $(cd "$installed" && find . | tr '\n' ' ')"
for a in "${archs[@]}"; do
  if [ "$a" = 32 ]; then check 32 Removed "$folder\\x86"; else check 64 Removed "$folder\\x64"; fi
done
w reg query "$arp" $view >/dev/null 2>&1 && fail "the Add/Remove Programs entry is left"

# A restart runs the deletes the uninstaller scheduled for its temporary copy.
WINEPREFIX=$prefix wineboot -r >/dev/null 2>&1
snapshot after
same before after
finish
