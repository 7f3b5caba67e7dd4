#!/usr/bin/env bash
# Measures tamrel against copying the file with cat, side by side:
#   bash bench/run.sh [RUNS]
# Builds into build-bench/ (bench preset), generates the corpus into build-bench/bench-data
# once, then prints the median wall times, their median ratio, throughput,
# the peak resident memory of tamrel and instructions per input byte.
# It installs GNU time and valgrind with apt-get when they are missing (and
# says so first). The corpus takes about 290 MB and is kept for the next run
# (a run also writes one converted copy there for a while, removed at the end);
# `rm -rf build-bench/bench-data` removes it.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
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

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }

# Both commands run on the same processor (BENCH_CPU, the last one by
# default), so that a pair is not split by the scheduler moving one of them.
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")

# Runs one command under GNU time; prints "seconds peak_kib".
timed() {
  rm -f out.txt
  local t0 t1
  t0=$(now)
  "${pin[@]}" /usr/bin/time -f %M -o rss.txt "$@" </dev/null >/dev/null
  t1=$(now)
  echo "$(calc "$t1 - $t0") $(tail -n 1 rss.txt)"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cat_times=() tam_times=() ratios=() rss=0
"$tamrel" "$(basename "$big")" out.txt </dev/null >/dev/null  # warm the page cache
for ((i = 0; i < runs; i++)); do
  read -r c _ < <(timed sh -c "cat $(basename "$big") > out.txt")
  read -r t r < <(timed "$tamrel" "$(basename "$big")" out.txt)
  cat_times+=("$c") tam_times+=("$t")
  ratios+=("$(calc "$t / $c")")
  [ "$r" -gt "$rss" ] && rss=$r
done
out_sum=$(sha256sum out.txt | cut -c1-16)
cat_med=$(printf '%s\n' "${cat_times[@]}" | median)
tam_med=$(printf '%s\n' "${tam_times[@]}" | median)
ratio_med=$(printf '%s\n' "${ratios[@]}" | median)

true_rss=$(/usr/bin/time -f %M true 2>&1 >/dev/null | tail -n 1)
cat_rss=$(/usr/bin/time -f %M cat "$(basename "$small")" 2>&1 >/dev/null | tail -n 1)

rm -f out.txt callgrind.out
valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$tamrel" "$(basename "$small")" out.txt \
  </dev/null >/dev/null 2>&1
instr=$(awk '/^(summary|totals):/ { print $2; exit }' callgrind.out)
small_bytes=$(stat -c %s "$(basename "$small")")
rm -f out.txt rss.txt

printf 'machine: %s cores, %s%s\n' "$(nproc)" "$(uname -m)" "${pin:+, both pinned to processor $cpu}"
printf 'runs: %d of each, on %d MiB (output sha256 %s...)\n' "$runs" "$big_mib" "$out_sum"
printf 'cat    median wall: %.3f s  (%.0f MiB/s)\n' "$cat_med" "$(calc "$big_mib / $cat_med")"
printf 'tamrel median wall: %.3f s  (%.0f MiB/s)\n' "$tam_med" "$(calc "$big_mib / $tam_med")"
printf 'median ratio tamrel/cat: %.2f  (target <= 2.0)\n' "$ratio_med"
printf 'tamrel peak RSS: %d KiB  (target <= 4096; true: %s KiB, cat: %s KiB)\n' "$rss" "$true_rss" "$cat_rss"
printf 'instructions per input byte, %d MiB under callgrind: %.2f  (target <= 6)\n' "$small_mib" \
  "$(calc "$instr / $small_bytes")"
