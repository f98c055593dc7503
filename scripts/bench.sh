#!/usr/bin/env bash
# The benchmark command: installs what the benchmarks need, builds optimised trees without
# sanitizers (bench-native, bench-win32, bench-win64 under BUILD_ROOT, default build/), runs
# the frame flipper's benchmark natively (bench/flip/run.sh) and under Wine for each
# architecture (the same program and table, with Receive on the real flip.ax), FFmpeg's
# drawtext beside the portable stamp steps natively, the stamp filter's module benchmark and
# the whole-graph frame rate under Wine, and prints one table of medians and ratios. Every
# program's full output stays in BUILD_ROOT/bench-*.out. Usage: scripts/bench.sh [win32|win64 ...]
# (the Windows architectures to run, default both). No time is asserted: figures only.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
arches=("$@"); [ ${#arches[@]} -eq 0 ] && arches=(win32 win64)
mkdir -p "$root"

"$here/scripts/setup.sh" libbenchmark-dev libavfilter-dev pkg-config fonts-dejavu-core || exit 1

die() { echo "bench: $*" >&2; exit 1; }

# build NAME TARGET...: the targets in tree bench-NAME, from its preset; a warning in our code
# fails.
build() {
  local name=$1; shift
  kf_configure_build "bench-$name" "$root/bench-$name" "bench-$name" -- "$@" || die "$name: build failed"
  if grep -E 'warning:' "$root/bench-$name.build.log" | grep -v googletest >&2; then die "$name: build has warnings"; fi
}

# Native: FFmpeg's drawtext and the portable stamp steps; the flipper through its own script
# (which configures the same tree and keeps this tree's KF_BENCH).
build native drawtext_bench
echo "== flip: native, single thread (bench/flip/run.sh)"
BUILD_ROOT=$root "$here/bench/flip/run.sh" >"$root/bench-flip.out" 2>&1 || die "flip benchmark failed ($root/bench-flip.out)"
echo "== stamp peer: FFmpeg drawtext, native"
"$root/bench-native/bin/drawtext_bench" >"$root/bench-drawtext.out" 2>&1 || die "drawtext benchmark failed ($root/bench-drawtext.out)"

for a in "${arches[@]}"; do
  case $a in win32|win64) ;; *) die "unknown architecture $a";; esac
  tree=$root/bench-$a
  "$here/scripts/wine-prefix.sh" "$tree/wineprefix" || die "$a: no Wine prefix"
  build "$a" flip_bench stamp_bench graph_bench mft_bench
  for program in flip_bench stamp_bench graph_bench mft_bench; do
    echo "== $a: $program under Wine"
    WINEPREFIX="$tree/wineprefix" WINEDEBUG=-all "$(kf_wine_loader "$tree/bin/$program.exe")" "$tree/bin/$program.exe" >"$root/bench-$a-$program.out" 2>&1 \
      || die "$a: $program failed ($root/bench-$a-$program.out)"
  done
  WINEPREFIX="$tree/wineprefix" wineserver -k 2>/dev/null || true
done

# ---- the table -------------------------------------------------------------------------------
declare -A R
while read -r line; do
  key=${line#KFBENCH }; value=${key##* }; key=${key% *}
  R[$key]=$value
done < <(cat "$root"/bench-drawtext.out "$root"/bench-flip.out "$root"/bench-win*-*.out 2>/dev/null | tr -d '\r' | grep '^KFBENCH ')
while read -r line; do  # "KFINFO flip/<arch>/kernels <name>"
  key=${line#KFINFO }; R[${key% *}]=${key##* }
done < <(cat "$root"/bench-flip.out "$root"/bench-win*-flip_bench.out 2>/dev/null | tr -d '\r' | grep '^KFINFO flip/')
row() {  # label value unit [reference-value reference-label]
  local label=$1 value=$2 unit=$3 ref=${4:-} what=${5:-}
  if [ -z "$value" ]; then value=-; else value=$(awk -v x="$value" 'BEGIN { printf "%.2f", x }'); fi
  if [ -n "$ref" ] && [ "$value" != - ]; then
    printf '%-62s %10s %-9s %7s  %s\n' "$label" "$value" "$unit" "$(awk -v a="$value" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')" "$what"
  else
    printf '%-62s %10s %-9s\n' "$label" "$value" "$unit"
  fi
}
v() { echo "${R[$1]:-}"; }

echo
echo "================================ benchmark table (medians) ================================"
printf '%-62s %10s %-9s %7s  %s\n' "" "median" "unit" "ratio" "ratio to"
echo "-- flip: one thread, median us and x memcpy of the same bytes in the same process (in cache / from memory: x the memcpy of the same kind) --"
flip_arches=(native "${arches[@]}")
printf '%-30s' "flip"
for a in "${flip_arches[@]}"; do printf ' | %-18s' "$a us, ratio"; done; echo
kernels=""
for a in "${flip_arches[@]}"; do kernels+=" $a: $(v "flip/$a/kernels")"; done
echo "   kernel set FlipFrame chose:$kernels"
for size in 1920x1080 720x480; do
  # The rows in the order the programs print them, the Windows-only and native-only ones included.
  names=$(cat "$root"/bench-win*-flip_bench.out "$root/bench-flip.out" 2>/dev/null | tr -d '\r' |
    sed -n "s|^KFBENCH flip/[a-z0-9]*/$size/\(.*\) [-0-9.]*$|\1|p" | grep -v '/ratio$' | awk '!seen[$0]++')
  while read -r name; do
    [ -n "$name" ] || continue
    printf '%-30s' "$size $name"
    for a in "${flip_arches[@]}"; do
      us=$(v "flip/$a/$size/$name"); ratio=$(v "flip/$a/$size/$name/ratio")
      [ -n "$us" ] && us=$(awk -v x="$us" 'BEGIN { printf "%.1f", x }') || us=-
      [ -n "$ratio" ] && ratio=$(awk -v x="$ratio" 'BEGIN { printf "%.2fx", x }') || ratio=
      printf ' | %9s %8s' "$us" "$ratio"
    done
    echo
  done <<<"$names"
  hflip=$(v "flip/native/$size/ffmpeg hflip"); fast=$(v "flip/native/$size/FlipFrame/mirror")
  [ -n "$hflip" ] && [ -n "$fast" ] && row "$size FFmpeg hflip vs FlipFrame mirror, native" "$hflip" us "$fast" "x FlipFrame mirror"
done

echo "-- stamp: Receive of the real korvane.ax under Wine vs FFmpeg drawtext in place (native) --"
for size in 1920x1080 720x480 1920x2160; do
  same=$(v "native/$size/ffmpeg drawtext changing footage line")
  fixed=$(v "native/$size/ffmpeg drawtext fixed line")
  row "ffmpeg drawtext $size, changing footage line (the stamp's)" "$same" us
  row "ffmpeg drawtext $size, fixed 18-character line" "$fixed" us
  row "ffmpeg drawtext $size, changing frame number" "$(v "native/$size/ffmpeg drawtext changing frame number")" us
  for a in "${arches[@]}"; do
    p=stamp/$a/$size
    row "korvane $a $size Receive, stamped" "$(v "$p/Receive stamped")" us "$same" "x ffmpeg, same changing line"
    row "korvane $a $size Receive, stamped" "$(v "$p/Receive stamped")" us "$fixed" "x ffmpeg, fixed line"
  done
done
echo "-- stamp: where the time goes (GDI band of the same size, same run) --"
for a in "${arches[@]}"; do
  for size in 1920x1080 720x480 1920x2160; do
    p=stamp/$a/$size
    total=$(v "$p/Receive stamped")
    copies=$(v "$p/band copy in+out"); draw=$(v "$p/DrawTextA changing text + GdiFlush"); format=$(v "$p/FormatStamp")
    row "korvane $a $size band copy in+out" "$copies" us "$total" "x Receive"
    row "korvane $a $size DrawTextA + GdiFlush" "$draw" us "$total" "x Receive"
    row "korvane $a $size   of it GetTextExtentPoint32A" "$(v "$p/GetTextExtentPoint32A")" us "$draw" "x DrawTextA"
    row "korvane $a $size   of it ExtTextOutA opaque" "$(v "$p/ExtTextOutA opaque")" us "$draw" "x DrawTextA"
    row "korvane $a $size FormatStamp" "$format" us "$total" "x Receive"
    if [ -n "$total" ] && [ -n "$copies" ] && [ -n "$draw" ] && [ -n "$format" ]; then
      row "korvane $a $size rest: Receive - the parts (noise: +-)" \
        "$(awk -v t="$total" -v c="$copies" -v d="$draw" -v f="$format" 'BEGIN { printf "%.2f", t - c - d - f }')" us "$total" "x Receive"
    fi
    row "korvane $a $size Receive, mode without text" "$(v "$p/Receive without text")" us "$total" "x Receive"
    row "korvane $a $size Receive, stamped" "$total" us "$(v "$p/memcpy frame")" "x memcpy of the frame"
  done
  big=$(v "stamp/$a/1920x2160/Receive stamped"); small=$(v "stamp/$a/1920x1080/Receive stamped")
  [ -n "$big" ] && row "korvane $a 1920x2160 (65-row band) vs 1920x1080 (32 rows)" "$big" us "$small" "x 1920x1080 (band bytes x2.03)"
done

echo "-- graph: test source -> [filters] -> null sink at 1920x1080 under Wine --"
for a in "${arches[@]}"; do
  for producer in "buffers as they are" "copying a picture"; do
    base=graph/$a/1920x1080/$producer/"source -> sink"
    for chain in "source -> sink" "source -> korvane -> sink" "source -> flip -> sink" "source -> korvane -> flip -> sink"; do
      key=graph/$a/1920x1080/$producer/$chain
      row "$a, source $producer: $chain" "$(v "$key fps")" frames/s "$(v "$base fps")" "x without filters"
    done
    both=$(v "graph/$a/1920x1080/$producer/source -> korvane -> flip -> sink per frame"); none=$(v "$base per frame")
    [ -n "$both" ] && [ -n "$none" ] && row "$a, source $producer: time the two filters add" \
      "$(awk -v b="$both" -v n="$none" 'BEGIN { printf "%.1f", b - n }')" us/frame
  done
done
face=$(tr -d '\r' < "$root/bench-${arches[0]}-stamp_bench.out" 2>/dev/null | sed -n 's/^KFINFO stamp\/[^ ]*\/face //p' | head -1)
echo "fonts: korvane asks GDI for \"Verdana\" and Wine drew with \"${face:-?}\"; ffmpeg drew with ${KF_DRAWTEXT_FONT:-DejaVuSans.ttf}"
echo "bench: done; full outputs in $root/bench-*.out"
