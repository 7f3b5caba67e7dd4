#!/usr/bin/env bash
# Startup cost: tamrel on one small document against cp of the same file,
# whole processes, side by side:
#   bash bench/startup.sh [PAIRS] [RUNS_PER_SAMPLE] [TAMREL]
# A sample is RUNS_PER_SAMPLE runs back to back, timed with bash's own clock
# (no process of its own); cp and tamrel take turns PAIRS times, and the
# median of the ratios is printed. The document is 20 KiB of the bench
# corpus, with its code-value table, in build-bench/bench-data/startup.
set -euo pipefail
cd "$(dirname "$0")/.."

pairs=${1:-15}
runs=${2:-20}
tamrel=${3:-$PWD/build-bench/tamrel}

# Everything on one processor (BENCH_CPU, the last one by default), so that
# a pair is not split by the scheduler moving one of them.
if [ -z "${BENCH_PINNED:-}" ] && command -v taskset >/dev/null; then
  BENCH_PINNED=1 exec taskset -c "${BENCH_CPU:-$(($(nproc) - 1))}" bash "$0" "$pairs" "$runs" "$tamrel"
fi

if [ ! -x build-bench/bench/gen_corpus ] || [ ! -x "$tamrel" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j "$(nproc)" >/dev/null
fi
data=build-bench/bench-data/startup
mkdir -p "$data"
[ -f "$data/doc.txt" ] || build-bench/bench/gen_corpus 20K "$data/doc.txt" "$data/codevals"
cd "$data"  # tamrel reads codevals from the current folder

# Microseconds that `runs` runs of the command take.
sample() {
  local t0 t1 i
  t0=$EPOCHREALTIME
  for ((i = 0; i < runs; i++)); do "$@" </dev/null >/dev/null; done
  t1=$EPOCHREALTIME
  echo $((${t1/./} - ${t0/./}))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

sample cp doc.txt out.txt >/dev/null  # warm the page cache and both binaries
sample "$tamrel" doc.txt out.txt >/dev/null
cp_us=() tam_us=() ratios=()
for ((i = 0; i < pairs; i++)); do
  c=$(sample cp doc.txt out.txt)
  t=$(sample "$tamrel" doc.txt out.txt)
  cp_us+=("$c") tam_us+=("$t")
  ratios+=("$(awk "BEGIN { print $t / $c }")")
done
rm -f out.txt

per_run() { median | awk -v n="$runs" '{ print $1 / n }'; }
printf 'cp     median: %.0f us a run\n' "$(printf '%s\n' "${cp_us[@]}" | per_run)"
printf 'tamrel median: %.0f us a run\n' "$(printf '%s\n' "${tam_us[@]}" | per_run)"
printf 'median ratio tamrel/cp, %d pairs of %d runs each: %.3f  (target <= 1.15)\n' "$pairs" "$runs" \
  "$(printf '%s\n' "${ratios[@]}" | median)"
