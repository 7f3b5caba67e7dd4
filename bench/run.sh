#!/usr/bin/env bash
# Measures tamrel against copying the file with cat, side by side:
#   bash bench/run.sh [RUNS]
# Builds into build-bench/ (bench preset), generates the corpus into build-bench/bench-data
# once, then runs cat and tamrel in turns (RUNS pairs, 11 by default) and
# prints the median wall and cpu times, the medians of their paired ratios,
# throughput, the peak resident memory of tamrel and instructions per input
# byte.
# It installs GNU time and valgrind with apt-get when they are missing (and
# says so first). The corpus takes about 290 MB and is kept for the next run
# (a run also writes one converted copy there for a while, removed at the end);
# `rm -rf build-bench/bench-data` removes it.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-11}
big_mib=256
small_mib=20
data=build-bench/bench-data

need=()
[ -x /usr/bin/time ] || need+=(time)
command -v valgrind >/dev/null || need+=(valgrind)
if [ ${#need[@]} -gt 0 ]; then
  echo "bench/run.sh: installing ${need[*]} with apt-get (needed to measure)" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null
tamrel=$PWD/build-bench/tamrel

mkdir -p "$data"
big=$data/corpus-${big_mib}M.txt
small=$data/corpus-${small_mib}M.txt
if [ ! -f "$big" ] || [ ! -f "$small" ]; then
  echo "bench/run.sh: generating $(((big_mib + small_mib) * 1048576 / 1000000)) MB of test documents in $data" \
    "(kept for later runs; remove them with: rm -rf $PWD/$data)" >&2
fi
[ -f "$big" ] || build-bench/bench/gen_corpus ${big_mib}M "$big" "$data/codevals"
[ -f "$small" ] || build-bench/bench/gen_corpus ${small_mib}M "$small" "$data/codevals"
cd "$data"  # tamrel reads codevals from the current folder

calc() { awk "BEGIN { print $1 }"; }

# Unpinned, as users run it; BENCH_CPU=N runs both commands on processor N.
pin=()
if [ -n "${BENCH_CPU:-}" ] && command -v taskset >/dev/null; then pin=(taskset -c "$BENCH_CPU"); fi

# Runs one command under GNU time, after removing the last output (both
# commands then make a new file); prints "wall cpu peak_kib", the times in
# seconds to the millisecond (bash's own clock: user plus system time).
timed() {
  rm -f out.txt
  local TIMEFORMAT='%3R %3U %3S' times
  times=$({ time "${pin[@]}" /usr/bin/time -f %M -o rss.txt "$@" </dev/null >/dev/null; } 2>&1)
  read -r wall user sys <<<"$times"
  echo "$wall $(calc "$user + $sys") $(tail -n 1 rss.txt)"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cat_wall=() tam_wall=() cat_cpu=() tam_cpu=() wall_ratios=() cpu_ratios=() rss=0
"$tamrel" "$(basename "$big")" out.txt </dev/null >/dev/null  # warm the page cache
for ((i = 0; i < runs; i++)); do
  read -r cw cc _ < <(timed sh -c "cat $(basename "$big") > out.txt")
  read -r tw tc r < <(timed "$tamrel" "$(basename "$big")" out.txt)
  cat_wall+=("$cw") tam_wall+=("$tw") cat_cpu+=("$cc") tam_cpu+=("$tc")
  wall_ratios+=("$(calc "$tw / $cw")") cpu_ratios+=("$(calc "$tc / $cc")")
  [ "$r" -gt "$rss" ] && rss=$r
done
out_sum=$(sha256sum out.txt | cut -c1-16)
med() { printf '%s\n' "$@" | median; }
cat_med=$(med "${cat_wall[@]}") tam_med=$(med "${tam_wall[@]}")
cat_cpu_med=$(med "${cat_cpu[@]}") tam_cpu_med=$(med "${tam_cpu[@]}")
wall_ratio=$(med "${wall_ratios[@]}") cpu_ratio=$(med "${cpu_ratios[@]}")

true_rss=$(/usr/bin/time -f %M true 2>&1 >/dev/null | tail -n 1)
cat_rss=$(/usr/bin/time -f %M cat "$(basename "$small")" 2>&1 >/dev/null | tail -n 1)

rm -f out.txt callgrind.out
valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$tamrel" "$(basename "$small")" out.txt \
  </dev/null >/dev/null 2>&1
instr=$(awk '/^(summary|totals):/ { print $2; exit }' callgrind.out)
small_bytes=$(stat -c %s "$(basename "$small")")
rm -f out.txt rss.txt

printf 'machine: %s cores, %s, load %s%s\n' "$(nproc)" "$(uname -m)" "$(cut -d' ' -f1-3 /proc/loadavg)" \
  "${pin:+, both pinned to processor $BENCH_CPU}"
printf 'runs: %d pairs, on %d MiB (output sha256 %s...)\n' "$runs" "$big_mib" "$out_sum"
printf 'cat    median wall: %.3f s  cpu: %.3f s  (%.0f MiB/s)\n' "$cat_med" "$cat_cpu_med" "$(calc "$big_mib / $cat_med")"
printf 'tamrel median wall: %.3f s  cpu: %.3f s  (%.0f MiB/s)\n' "$tam_med" "$tam_cpu_med" "$(calc "$big_mib / $tam_med")"
printf 'median ratio tamrel/cat, wall: %.2f  (target <= 1.15)  cpu: %.2f  (target <= 1.5)\n' "$wall_ratio" "$cpu_ratio"
# The mapped input's pages count here too (the system's peak resident set,
# file pages included); they are handed back as the text is converted.
printf 'tamrel peak RSS: %d KiB  (target <= 4096; true: %s KiB, cat: %s KiB)\n' "$rss" "$true_rss" "$cat_rss"
printf 'instructions per input byte, %d MiB under callgrind: %.2f  (target <= 3.69)\n' "$small_mib" \
  "$(calc "$instr / $small_bytes")"
