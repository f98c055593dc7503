#!/usr/bin/env bash
# The long fuzz runs: builds the fuzz configuration (clang, libFuzzer, ASan, UBSan) and runs each
# target for RUNS runs (default 1,000,000) from a fixed seed, on all cores, printing the runs
# done and the findings of each. Exit status non-zero when any target finds something.
# Usage: scripts/fuzz.sh [runs]
set -uo pipefail
. "$(dirname "$0")/lib.sh"
runs=${1:-1000000}
tree=$root/fuzz
"$here/scripts/setup.sh" || exit 1
kf_configure_build fuzz "$tree" fuzz || exit 1

status=0
printf '%-18s %12s %10s %s\n' target runs seconds findings
for t in flip_fuzz stamp_text_fuzz band_fuzz; do
  log=$root/$t.log
  start=$(date +%s)
  "$tree/bin/$t" -runs="$runs" -seed=1 -max_len=64 -print_final_stats=1 >"$log" 2>&1
  rc=$?
  secs=$(( $(date +%s) - start ))
  done_runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  if [ $rc -eq 0 ]; then findings=none; else findings="CRASH (see $log)"; status=1; fi
  printf '%-18s %12s %10s %s\n' "$t" "${done_runs:-?}" "$secs" "$findings"
done
exit $status
