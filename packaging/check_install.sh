#!/usr/bin/env bash
# Installs a build tree into an empty folder and checks the release layout: the three modules
# under the architecture's folder (and no other module), the five public headers, the guide
# (README.md), its picture, the licence and the examples.
# Usage: check_install.sh CMAKE BUILD_TREE FOLDER ARCH
set -uo pipefail
cmake=${1:?cmake} tree=${2:?build tree} folder=${3:?folder} arch=${4:?x86 or x64}
rm -rf "$folder"
"$cmake" --install "$tree" --prefix "$folder" >/dev/null || { echo "install failed" >&2; exit 1; }
status=0
for f in "$arch/korvane.ax" "$arch/flip.ax" "$arch/kfmft.dll" include/stamp_settings.h include/stamp_mode.h \
         include/flip_settings.h include/flip_mode.h include/kfmft.h README.md stamp-page.png LICENSE \
         examples/filter_example.cpp examples/mft_example.cpp; do
  [ -s "$folder/$f" ] || { echo "missing: $f" >&2; status=1; }
done
# No other module (the tests' probe module, a test program's DLL) is shipped.
extra=$(cd "$folder" && find . -type f \( -name '*.ax' -o -name '*.dll' -o -name '*.exe' \) | sed 's|^\./||' |
        grep -v -x -E "$arch/(korvane\.ax|flip\.ax|kfmft\.dll)")
[ -z "$extra" ] || { echo "not part of the release: $extra" >&2; status=1; }
[ $status -eq 0 ] && echo "release layout complete in $folder"
exit $status
