// The code-value table: pairs of a key and its replacement, read from a
// code-value file, and the one query on them.
#ifndef TAMREL_CODEVALS_H
#define TAMREL_CODEVALS_H

#include <cstddef>
#include <vector>

#include "format.h"

namespace tamrel {

class TextReader;
class TextWriter;

// The table keeps at most this many lines of the code-value file.
constexpr std::size_t kMaxEntries = 100;

struct CodevalPair {
    Bytes key;          // as read, its LF included when the line had one
    Bytes replacement;  // as written: the line without its LF characters
};

enum class LoadResult {
    complete,
    incomplete_pair,   // odd number of lines: the last key was dropped
    too_many_entries,  // more than kMaxEntries lines: the rest was not stored
    read_error,
};

class CodevalTable {
public:
    // Every stored line in file order: key, replacement, key, ...
    const std::vector<Bytes>& entries() const { return codeval_table_; }
    std::size_t codeval_count() const { return codeval_table_.size(); }
    const std::vector<CodevalPair>& pairs() const { return pairs_; }

    // What `code` is replaced by: the replacements of every pair whose key
    // begins with it, in table order. False when no pair matches. The view
    // is valid until the next call with the same `scratch`.
    bool replacement_of(Span code, Bytes& scratch, Span& out) const;

private:
    friend LoadResult load_codevals(TextReader& in, CodevalTable& table);
    void store(Span line);
    void drop_last() { codeval_table_.pop_back(); }
    void build_index();

    // Every code of up to kIndexedPrefix bytes that some key begins with,
    // with what it is replaced by, in a hash: one probe answers a code.
    struct PrefixSlot {
        std::size_t code_at = 0;
        std::size_t code_len = 0;  // 0: an empty slot
        std::size_t output_at = 0;
        std::size_t output_len = 0;
    };
    static constexpr std::size_t kIndexedPrefix = 16;
    std::size_t find_slot(Span code) const;
    void index_prefixes();

    std::vector<Bytes> codeval_table_;
    std::vector<CodevalPair> pairs_;
    std::vector<PrefixSlot> prefix_slots_;  // a power of two of them
    Bytes prefix_bytes_;                    // the codes and outputs
};

// Fills `table` from a code-value file; a UTF-8 byte-order mark at its
// start is skipped.
LoadResult load_codevals(TextReader& in, CodevalTable& table);

// Writes the replacement of every pair whose key begins with `code`, in
// table order; tells whether any pair matched.
bool lookup_code(const CodevalTable& table, Span code, TextWriter& out);

}  // namespace tamrel

#endif
