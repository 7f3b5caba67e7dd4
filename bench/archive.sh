#!/usr/bin/env bash
# A whole archive: tamrel -o over a tree of documents against cp -r of the
# same tree, side by side:
#   bash bench/archive.sh [PAIRS] [DOCUMENTS] [TAMREL]
# The tree is DOCUMENTS (2,000 by default) documents of 20 KiB of the bench
# corpus, 100 to a folder, in build-bench/bench-data/archive. Each pair
# times cp -r, tamrel with its default jobs and tamrel -j 1, in turns, each
# into a fresh output folder (removed again outside the timing); the medians
# and the median ratios are printed.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/archive_tree.sh

pairs=${1:-7}
docs=${2:-2000}
tamrel=${3:-$PWD/build-bench/tamrel}
doc_size=$archive_doc_size
make_archive_tree "$docs" "$tamrel"
cd "$archive_data"  # tamrel reads codevals from the current folder
tree=tree-$docs

# Microseconds that the command takes; its output folder is made anew.
sample() {
  local t0 t1
  rm -rf out
  sync
  t0=$EPOCHREALTIME
  "$@" </dev/null >/dev/null
  t1=$EPOCHREALTIME
  rm -rf out
  echo $((${t1/./} - ${t0/./}))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

sample cp -r "$tree" out >/dev/null  # warm the page cache and both binaries
sample "$tamrel" -o out "$tree" >/dev/null
cp_us=() all_us=() one_us=() all_ratios=() one_ratios=()
for ((i = 0; i < pairs; i++)); do
  c=$(sample cp -r "$tree" out)
  a=$(sample "$tamrel" -o out "$tree")
  o=$(sample "$tamrel" -j 1 -o out "$tree")
  cp_us+=("$c") all_us+=("$a") one_us+=("$o")
  all_ratios+=("$(awk "BEGIN { print $a / $c }")")
  one_ratios+=("$(awk "BEGIN { print $o / $c }")")
done

ms() { median | awk '{ print $1 / 1000 }'; }
printf '%d documents of %d bytes, %d pairs, %s processors\n' "$docs" "$doc_size" "$pairs" "$(nproc)"
printf 'cp -r             median: %.1f ms\n' "$(printf '%s\n' "${cp_us[@]}" | ms)"
printf 'tamrel -o         median: %.1f ms\n' "$(printf '%s\n' "${all_us[@]}" | ms)"
printf 'tamrel -j 1 -o    median: %.1f ms\n' "$(printf '%s\n' "${one_us[@]}" | ms)"
printf 'median ratio tamrel -o / cp -r:      %.3f  (target <= 0.7)\n' "$(printf '%s\n' "${all_ratios[@]}" | median)"
printf 'median ratio tamrel -j 1 -o / cp -r: %.3f  (target <= 1.5)\n' "$(printf '%s\n' "${one_ratios[@]}" | median)"
