#!/usr/bin/env bash
# Builds the fuzz targets with clang 15 (libFuzzer, AddressSanitizer, UBSan) and runs each for
# the given number of seconds (default 240), one process at a time, starting from the kept
# inputs in fuzz/regressions/<target>/ (seeds and former findings, which the ordinary test
# suite replays too). Usage: bash scripts/fuzz.sh [seconds] [target...]
# Findings land in build/fuzz/artifacts/<target>/; a summary per target is printed at the end
# and kept in build/fuzz/summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-240}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(state_file version_answer response_head extract)

bash scripts/setup.sh clang-15
bash scripts/build-deps.sh linux
[ -f /etc/profile.d/ccache.sh ] && source /etc/profile.d/ccache.sh
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j2 --target "${targets[@]/#/fuzz_}"

out=build/fuzz/run
summary=build/fuzz/summary.txt
: >"$summary"
for target in "${targets[@]}"; do
  corpus="$out/corpus/$target"
  artifacts="build/fuzz/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  log="$out/$target.log"
  dict=()
  [ -f "fuzz/dicts/$target.dict" ] && dict=(-dict="fuzz/dicts/$target.dict")
  echo "== $target: $seconds s"
  # The working corpus grows in build/; the kept inputs (seeds and former findings) are read only.
  status=0
  "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dict[@]}" \
    "$corpus" "fuzz/regressions/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=$(find "$artifacts" -type f | wc -l)
  line="$target: exit $status, ${runs:-?} executions, ${speed:-?} exec/s, coverage ${cov:-?} edges, $found artifact(s)"
  echo "$line" | tee -a "$summary"
  grep -m3 -E 'VIOLATION|ERROR: |SUMMARY' "$log" || true
done
