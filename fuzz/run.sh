#!/usr/bin/env bash
# Builds the fuzz targets and runs each for FUZZ_SECONDS (default 60), all at
# once. Any crash, sanitizer report or broken property fails the script; the
# input that caused it is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
targets=(reader codevals convert markdown)
out=build-fuzz/runs
art=build-fuzz/artifacts

cmake --workflow --preset fuzz
rm -rf "$out"
mkdir -p "$out" "$art"

pids=()
for t in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the seeds in fuzz/ stay as they are.
  mkdir -p "$out/$t-corpus"
  "build-fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$art/$t-" \
    "$out/$t-corpus" fuzz/corpus/"$t" >"$out/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log")
  echo "fuzz $t: $status, ${runs:-?} executions (FUZZ_SECONDS=$seconds)"
  if [ "$status" = FAILED ]; then tail -n 40 "$out/$t.log"; fi
done
exit "$failed"
