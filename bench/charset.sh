#!/usr/bin/env bash
# Measures writing UTF-8 (tamrel -u) against the default mode, side by side:
#   bash bench/charset.sh [RUNS]
# on the bench corpus and on the same corpus with every tenth byte of its
# text a byte from 128 up; and reading that one re-encoded in UTF-8 (its
# high bytes taken as cp437, by python3) with -c utf-8. Builds into build-bench/ (bench preset) and keeps the
# corpora in build-bench/bench-data (about 560 MB with bench/run.sh's;
# `rm -rf build-bench/bench-data` removes them). Needs valgrind; it installs it
# with apt-get when it is missing, and says so first.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
mib=256
data=build-bench/bench-data

if ! command -v valgrind >/dev/null; then
  echo "bench/charset.sh: installing valgrind with apt-get (needed to count instructions)" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends valgrind
fi

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null
tamrel=$PWD/build-bench/tamrel

mkdir -p "$data"
make_corpus() {  # name, gen_corpus options
  local name=$1
  shift
  [ -f "$data/$name" ] && return
  echo "bench/charset.sh: generating $data/$name (kept for later runs)" >&2
  build-bench/bench/gen_corpus "$@" "$data/$name" "$data/codevals"
}
make_corpus corpus-${mib}M.txt ${mib}M
make_corpus high-${mib}M.txt --high-every 10 ${mib}M
make_corpus corpus-20M.txt 20M
make_corpus high-20M.txt --high-every 10 20M
for size in ${mib}M 20M; do
  if [ ! -f "$data/utf8-$size.txt" ]; then
    echo "bench/charset.sh: writing $data/utf8-$size.txt (kept for later runs)" >&2
    python3 -c 'import sys; open(sys.argv[2], "wb").write(open(sys.argv[1], "rb").read().decode("cp437").encode())' \
      "$data/high-$size.txt" "$data/utf8-$size.txt"
  fi
done
cd "$data"  # tamrel reads codevals from the current folder

cpu=${BENCH_CPU:-$(($(nproc) - 1))}
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

wall() {
  local t0 t1
  t0=$(now)
  "${pin[@]}" "$tamrel" "$@" </dev/null >/dev/null
  t1=$(now)
  calc "$t1 - $t0"
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$tamrel" "$@" </dev/null >/dev/null 2>&1
  awk '/^(summary|totals):/ { print $2; exit }' callgrind.out
}

for corpus in corpus high utf8; do
  big=$corpus-${mib}M.txt
  small=$corpus-20M.txt
  option=(-u)
  [ "$corpus" = utf8 ] && option=(-c utf-8)
  "$tamrel" "$big" out.txt </dev/null >/dev/null  # warm the page cache
  ratios=()
  for ((i = 0; i < runs; i++)); do
    d=$(wall "$big" out.txt)
    u=$(wall "${option[@]}" "$big" out.txt)
    ratios+=("$(calc "$u / $d")")
  done
  d_instr=$(instructions "$small" out.txt)
  u_instr=$(instructions "${option[@]}" "$small" out.txt)
  bytes=$(stat -c %s "$small")
  printf '%s: %s / default, median wall of %d pairs on %d MiB: %.2f; instructions per byte %.2f / %.2f\n' \
    "$corpus" "${option[*]}" "$runs" "$mib" "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$(calc "$u_instr / $bytes")" "$(calc "$d_instr / $bytes")"
done
rm -f out.txt callgrind.out
echo "targets: corpus <= 1.3, high <= 2.0"
