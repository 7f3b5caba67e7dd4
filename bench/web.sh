#!/usr/bin/env bash
# The page against the command line, side by side on this machine:
#   bash bench/web.sh [RUNS]
# converts the 20 MiB bench corpus as text and as Markdown, RUNS times each
# (default 5), in the page (build-web/, in the system's Chromium) and with
# build-web/tamrel on one thread (taskset -c 0: a large document then goes
# in one piece, as the page converts it), and prints each one's median and
# the ratio page / native. Then the 200 MiB corpus once in the page, as
# text. The page's time runs from the click on Convert to the summary line;
# the native one is the whole run, reading and writing included. Builds the
# web and bench presets; the corpora are kept in build-bench/bench-data
# (shared with bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
data=build-bench/bench-data

cmake --preset web >/dev/null
cmake --build --preset web >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target gen_corpus >/dev/null
tamrel=$PWD/build-web/tamrel

mkdir -p "$data"
for size in 20M 200M; do
  [ -f "$data/corpus-$size.txt" ] && continue
  echo "bench/web.sh: generating $data/corpus-$size.txt (kept for later runs)" >&2
  build-bench/bench/gen_corpus "$size" "$data/corpus-$size.txt" "$data/codevals"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
# One native run on one processor: its wall time in milliseconds.
native_ms() {
  local start end
  start=$(date +%s%N)
  taskset -c 0 "$tamrel" -q -t "$data/codevals" "$@" "$data/corpus-20M.txt" "$data/out.txt" </dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))e-3
}

for mode in text markdown; do
  flag=()
  [ "$mode" = markdown ] && flag=(-m)
  native_ms "${flag[@]}" >/dev/null  # the page cache warm
  native=$(for ((i = 0; i < runs; i++)); do native_ms "${flag[@]}"; done | median)
  node bench/web.js build-web "$data/corpus-20M.txt" "$mode" "$((runs + 1))" "$data/codevals" | tail -n +2 >"$data/page.txt"
  page=$(awk '{ print $1 }' "$data/page.txt" | median)
  module=$(awk '{ print $2 }' "$data/page.txt" | median)
  echo "20 MiB, $mode: native on one thread ${native} ms;" \
    "the page's conversion ${module} ms (ratio $(ratio "$module" "$native"));" \
    "click to results ${page} ms (ratio $(ratio "$page" "$native"))"
done
rm -f "$data/out.txt" "$data/page.txt"
echo "200 MiB, text, in the page (click to results, conversion, ms):"
node bench/web.js build-web "$data/corpus-200M.txt" text 1 "$data/codevals"
