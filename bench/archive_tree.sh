# Sourced by the archive benchmarks: make_archive_tree DOCUMENTS makes, once,
# a tree of DOCUMENTS documents of 20 KiB of the bench corpus, 100 to a
# folder, in build-bench/bench-data/archive/tree-DOCUMENTS with a codevals
# beside it, the bench programs built first when missing. Run from the
# repository's top.
archive_doc_size=20480
archive_per_folder=100
archive_data=build-bench/bench-data/archive

make_archive_tree() {
  local docs=$1 tamrel=${2:-$PWD/build-bench/tamrel}
  if [ ! -x build-bench/bench/gen_corpus ] || [ ! -x "$tamrel" ]; then
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j "$(nproc)" >/dev/null
  fi
  local tree=$archive_data/tree-$docs
  [ -d "$tree" ] && return
  mkdir -p "$archive_data"
  build-bench/bench/gen_corpus $((docs * archive_doc_size / 1024))K "$archive_data/corpus.txt" "$archive_data/codevals"
  mkdir -p "$tree.part"
  (cd "$tree.part" && split -b "$archive_doc_size" -a 5 -d --additional-suffix=.txt ../corpus.txt doc)
  # 100 documents to a folder, as an archive has them.
  local docs_made=("$tree.part"/doc*.txt) i sub
  for ((i = 0; i < ${#docs_made[@]}; i += archive_per_folder)); do
    sub=$tree.part/part$((i / archive_per_folder))
    mkdir "$sub"
    mv "${docs_made[@]:i:archive_per_folder}" "$sub/"
  done
  mv "$tree.part" "$tree"
  rm -f "$archive_data/corpus.txt"
}
