#!/usr/bin/env bash
# The page against the command line, side by side on this machine:
#   bash bench/web.sh [RUNS]
# converts the 20 MiB bench corpus as text and as Markdown, RUNS times each
# (default 5), in the page (build-web/, in the system's Chromium and in its
# Firefox) and with
# build-web/tamrel on one processor (taskset -c 0: one thread, and a large
# document in one piece, as the page converts it), each page run right
# after a native one, so that a pair is timed under the same load. Prints
# the medians: the native run (process start, reading and writing
# included), the page's conversion (the document into the module,
# converted, out as a Blob; where the browser reads it as it converts, the
# reading too) and the page from the click on Convert to the summary line
# (the browser reading the file included), with the median ratios of the
# pairs. Then the 200 MiB corpus once in the page, as
# text. Builds the web and bench presets; the corpora are kept in
# build-bench/bench-data (shared with bench/run.sh).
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

# Each run of the page follows a native run on one processor (taskset -c 0),
# so that both are timed under the same load; the first pair warms up.
for browser in chromium firefox; do
for mode in text markdown; do
  flag=()
  [ "$mode" = markdown ] && flag=(-m)
  node bench/web.js build-web "$browser" "$data/corpus-20M.txt" "$mode" "$((runs + 1))" "$data/codevals" \
    taskset -c 0 "$tamrel" -q -t "$data/codevals" "${flag[@]}" "$data/corpus-20M.txt" "$data/out.txt" |
    tail -n +2 >"$data/page.txt"
  page=$(awk '{ print $1 }' "$data/page.txt" | median)
  module=$(awk '{ print $2 }' "$data/page.txt" | median)
  native=$(awk '{ print $3 }' "$data/page.txt" | median)
  conversion_ratio=$(awk '{ print $2 / $3 }' "$data/page.txt" | median | xargs printf %.2f)
  page_ratio=$(awk '{ print $1 / $3 }' "$data/page.txt" | median | xargs printf %.2f)
  echo "$browser, 20 MiB, $mode: native on one thread ${native} ms;" \
    "the page's conversion ${module} ms (ratio ${conversion_ratio});" \
    "click to results ${page} ms (ratio ${page_ratio}); medians of $runs pairs"
done
done
rm -f "$data/out.txt" "$data/page.txt"
echo "200 MiB, text, in the page in Chromium (ms from the click to the results, of the conversion):"
node bench/web.js build-web chromium "$data/corpus-200M.txt" text 1 "$data/codevals"
