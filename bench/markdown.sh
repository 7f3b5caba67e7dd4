#!/usr/bin/env bash
# Measures writing Markdown (tamrel -m) against the default mode, side by side:
#   bash bench/markdown.sh [RUNS]
# on the 256 MiB bench corpus, both modes on one thread (each run held to
# one processor with taskset, so that the default mode does not convert in
# parts on two): the medians of the paired wall and cpu time ratios, each
# mode's median wall time and peak resident memory, and instructions per
# input byte on the 20 MiB corpus (callgrind). Builds into build-bench/
# (bench preset) and keeps the corpora in build-bench/bench-data (about
# 290 MB, shared with bench/run.sh; `rm -rf build-bench/bench-data` removes
# them). Needs GNU time and valgrind; it installs them with apt-get when they
# are missing, and says so first.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
mib=256
data=build-bench/bench-data

need=()
[ -x /usr/bin/time ] || need+=(time)
command -v valgrind >/dev/null || need+=(valgrind)
if [ ${#need[@]} -gt 0 ]; then
  echo "bench/markdown.sh: installing ${need[*]} with apt-get (needed to measure)" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null
tamrel=$PWD/build-bench/tamrel
# The first processor this shell may run on.
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')

mkdir -p "$data"
for size in ${mib}M 20M; do
  [ -f "$data/corpus-$size.txt" ] && continue
  echo "bench/markdown.sh: generating $data/corpus-$size.txt (kept for later runs)" >&2
  build-bench/bench/gen_corpus "$size" "$data/corpus-$size.txt" "$data/codevals"
done
cd "$data"  # tamrel reads codevals from the current folder

calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints "wall cpu peak_kib" of one run, the times in seconds (bash's own
# clock; cpu is user plus system time, of all threads).
timed() {
  local TIMEFORMAT='%3R %3U %3S' times wall user sys
  times=$({ time taskset -c "$cpu" /usr/bin/time -f %M -o rss.txt "$tamrel" "$@" </dev/null >/dev/null; } 2>&1)
  read -r wall user sys <<<"$times"
  echo "$wall $(calc "$user + $sys") $(tail -n 1 rss.txt)"
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$tamrel" "$@" </dev/null >/dev/null 2>&1
  awk '/^(summary|totals):/ { print $2; exit }' callgrind.out
}

big=corpus-${mib}M.txt
small=corpus-20M.txt
"$tamrel" "$big" out.txt </dev/null >/dev/null  # warm the page cache
plain=() markdown=() ratios=() cpu_ratios=() plain_rss=() markdown_rss=()
for ((i = 0; i < runs; i++)); do
  read -r p p_cpu p_rss < <(timed "$big" out.txt)
  read -r m m_cpu m_rss < <(timed -m "$big" out.md)
  plain+=("$p") markdown+=("$m") plain_rss+=("$p_rss") markdown_rss+=("$m_rss")
  ratios+=("$(calc "$m / $p")") cpu_ratios+=("$(calc "$m_cpu / $p_cpu")")
done
p_instr=$(instructions "$small" out.txt)
m_instr=$(instructions -m "$small" out.md)
bytes=$(stat -c %s "$small")
printf 'default: %.3f s, %s KiB; -m: %.3f s, %s KiB (medians of %d runs on %d MiB)\n' \
  "$(printf '%s\n' "${plain[@]}" | median)" "$(printf '%s\n' "${plain_rss[@]}" | median)" \
  "$(printf '%s\n' "${markdown[@]}" | median)" "$(printf '%s\n' "${markdown_rss[@]}" | median)" "$runs" "$mib"
printf -- '-m / default, median of the paired wall times: %.2f, of the cpu times: %.2f; instructions per byte %.2f / %.2f\n' \
  "$(printf '%s\n' "${ratios[@]}" | median)" "$(printf '%s\n' "${cpu_ratios[@]}" | median)" \
  "$(calc "$m_instr / $bytes")" "$(calc "$p_instr / $bytes")"
rm -f out.txt out.md rss.txt callgrind.out
echo "target: -m <= 2.5 times the default mode's wall time, <= 10 instructions a byte"
