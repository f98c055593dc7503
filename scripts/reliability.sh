#!/usr/bin/env bash
# The long reliability runs and their figures: builds win32 and win64, then under Wine runs
# the stress programs long (FRAMES frames of 320 x 240 per filter and orientation, default
# 100,000; THREADS SetFormat threads, default 4; ROUNDS random state changes, default 2,000),
# the bad media type sweep, the GDI census after 10,000 SetFormat calls and the registration
# fault scenarios, both modules among the platform's own filters (tests/platform_graphs: CYCLES
# Run-WaitForCompletion-Stop cycles per graph and stops at the end of stream, default 3,000;
# GRAPH_ROUNDS random state changes, default 10,000, stops as the splitter's stream ends among
# them) and the lock order test, and finally the
# fuzz targets (scripts/fuzz.sh, FUZZ_RUNS runs each, default 1,000,000; 0 skips them). Prints
# one table of figures; exit status non-zero on any failure.
# Usage: scripts/reliability.sh   (FRAMES, THREADS, ROUNDS, CYCLES, GRAPH_ROUNDS, FUZZ_RUNS,
# BUILD_ROOT in the environment)
set -uo pipefail
. "$(dirname "$0")/lib.sh"
frames=${FRAMES:-100000} threads=${THREADS:-4} rounds=${ROUNDS:-2000} fuzz_runs=${FUZZ_RUNS:-1000000}
cycles=${CYCLES:-3000} graph_rounds=${GRAPH_ROUNDS:-10000}

"$here/scripts/setup.sh" || exit 1
mkdir -p "$root"
status=0
figures=$root/reliability.figures
: >"$figures"

for c in win32 win64; do
  tree=$root/$c
  "$here/scripts/wine-prefix.sh" "$tree/wineprefix" || { status=1; continue; }
  if ! kf_configure_build "$c" "$tree" "$c.reliability" -- stress_test bad_media_types_test leak_test \
         registration_faults_test platform_graphs_test lock_order_test; then
    echo "reliability: $c build failed" >&2; status=1; continue
  fi
  export WINEPREFIX="$tree/wineprefix" WINEDEBUG=-all
  # The platform-graph tests' clip, as their CTest fixture makes it.
  clip=$tree/tests/platform_graphs/clip.avi clip_frames=48
  bash "$here/tests/platform_graphs/make_clip.sh" "$clip" 160 120 $clip_frames >/dev/null || status=1
  # run NAME PROGRAM [ARGS...]: one program under Wine, its figures (or its result) collected.
  run() {
    local name=$1 program=$2; shift 2
    local log=$root/$c.$name.log
    KF_STRESS_FRAMES=$frames KF_STRESS_THREADS=$threads KF_STRESS_ROUNDS=$rounds \
    KF_GRAPHS_CYCLES=$cycles KF_GRAPHS_ROUNDS=$graph_rounds KF_GRAPHS_CLIP=$clip KF_GRAPHS_CLIP_FRAMES=$clip_frames \
      "$(kf_wine_loader "$tree/bin/$program.exe")" "$tree/bin/$program.exe" "$@" >"$log" 2>&1
    local rc=$?
    local result=passed
    [ $rc -eq 0 ] || { result="FAILED (see $log)"; status=1; }
    grep -E '^figures: ' "$log" | sed "s|^figures: |arch=$c |; s|\$| result=$result|" >>"$figures"
    grep -q '^figures: ' "$log" || echo "arch=$c program=$name result=$result" >>"$figures"
  }
  for program in stress_test bad_media_types_test leak_test platform_graphs_test lock_order_test; do
    run "$program" "$program"
  done
  log=$root/$c.registration_faults.log
  ( cd "$tree" && ctest -V -R 'registration_base_prefix|registration_faults' ) >"$log" 2>&1
  rc=$?
  passed=$(grep -cE '\[       OK \] ' "$log")
  failed=$(grep -cE '\[  FAILED  \] .*\(' "$log")
  result=passed; [ $rc -eq 0 ] || { result="FAILED (see $log)"; status=1; }
  echo "arch=$c test=registration-faults scenarios=3 cases=$((passed + failed)) findings=$failed result=$result" >>"$figures"
  wineserver -k 2>/dev/null || true
  unset WINEPREFIX
done

echo "== reliability figures"
printf '%-6s %-6s %-20s %10s %8s %14s %9s %s\n' arch filter test frames/cases threads setformat findings result
while read -r line; do
  get() { sed -nE "s/.*(^| )$1=([^ ]*).*/\\2/p" <<<"$line"; }
  amount=$(get frames); [ -n "$amount" ] || amount=$(get cases)
  [ -n "$(get rounds)" ] && amount="$amount fr/$(get rounds) rd"
  [ -n "$(get cycles)" ] && amount="$amount fr/$(get cycles) cy"
  res=$(sed -nE 's/.* result=(.*)$/\1/p' <<<"$line")
  printf '%-6s %-6s %-20s %10s %8s %14s %9s %s\n' "$(get arch)" "$(get filter)" "$(get test)$(get program)" \
    "$amount" "$(get threads)" "$(get setformat_calls)" "$(get findings)" "$res"
done <"$figures"

if [ "$fuzz_runs" -gt 0 ]; then
  echo "== fuzz targets, $fuzz_runs runs each"
  BUILD_ROOT=$root "$here/scripts/fuzz.sh" "$fuzz_runs" || status=1
fi
[ $status -eq 0 ] && echo "reliability: all passed" || echo "reliability: FAILED" >&2
exit $status
