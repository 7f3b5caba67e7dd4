#!/usr/bin/env bash
# --update over a tree that is current, against converting it:
#   bash bench/update.sh [PAIRS] [DOCUMENTS] [TAMREL]
# The tree is bench/archive.sh's (DOCUMENTS documents of 20 KiB, 100 to a
# folder; 2,000 by default). Each pair converts the tree into a fresh output
# folder, then runs --update over it, now current, with the default jobs and
# with -j 1 alike; the medians and the median ratios are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/archive_tree.sh

pairs=${1:-7}
docs=${2:-2000}
tamrel=${3:-$PWD/build-bench/tamrel}
make_archive_tree "$docs" "$tamrel"
cd "$archive_data"  # tamrel reads codevals from the current folder
tree=tree-$docs

# Microseconds that the command takes.
timed() {
  local t0 t1
  sync
  t0=$EPOCHREALTIME
  "$@" </dev/null >/dev/null
  t1=$EPOCHREALTIME
  echo $((${t1/./} - ${t0/./}))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rm -rf out
"$tamrel" -o out "$tree" >/dev/null  # warm the page cache and the binary
"$tamrel" --update -o out "$tree" >/dev/null
conv_us=() upd_us=() conv1_us=() upd1_us=() ratios=() ratios1=()
for ((i = 0; i < pairs; i++)); do
  rm -rf out
  c=$(timed "$tamrel" -o out "$tree")
  u=$(timed "$tamrel" --update -o out "$tree")
  rm -rf out
  c1=$(timed "$tamrel" -j 1 -o out "$tree")
  u1=$(timed "$tamrel" -j 1 --update -o out "$tree")
  conv_us+=("$c") upd_us+=("$u") conv1_us+=("$c1") upd1_us+=("$u1")
  ratios+=("$(awk "BEGIN { print $u / $c }")")
  ratios1+=("$(awk "BEGIN { print $u1 / $c1 }")")
done
rm -rf out

ms() { median | awk '{ print $1 / 1000 }'; }
printf '%d documents of %d bytes, %d pairs, %s processors, load %s\n' "$docs" "$archive_doc_size" "$pairs" \
  "$(nproc)" "$(cut -d ' ' -f 1-3 /proc/loadavg)"
printf 'tamrel -o                  median: %.1f ms\n' "$(printf '%s\n' "${conv_us[@]}" | ms)"
printf 'tamrel --update -o         median: %.1f ms\n' "$(printf '%s\n' "${upd_us[@]}" | ms)"
printf 'tamrel -j 1 -o             median: %.1f ms\n' "$(printf '%s\n' "${conv1_us[@]}" | ms)"
printf 'tamrel -j 1 --update -o    median: %.1f ms\n' "$(printf '%s\n' "${upd1_us[@]}" | ms)"
printf 'median ratio --update / converting:           %.3f  (target <= 0.25)\n' "$(printf '%s\n' "${ratios[@]}" | median)"
printf 'median ratio -j 1 --update / -j 1 converting: %.3f\n' "$(printf '%s\n' "${ratios1[@]}" | median)"
