// The code-value table: pairs of a key and its replacement, read from a
// code-value file, and the one query on them.
#ifndef TAMREL_CODEVALS_H
#define TAMREL_CODEVALS_H

#include <cstddef>
#include <vector>

#include "text/format.h"

namespace tamrel {

class TextReader;

// The table keeps at most this many lines of the code-value file.
constexpr std::size_t kMaxEntries = 100;

enum class LoadResult {
    complete,
    incomplete_pair,   // odd number of lines: the last key was dropped
    too_many_entries,  // more than kMaxEntries lines: the rest was not stored
    read_error,
};

class CodevalTable {
public:
    // What `code` is replaced by: the replacements of every pair whose key
    // begins with it, in table order. False when no pair matches. The view
    // is valid until the next call with the same `scratch`.
    bool replacement_of(Span code, Bytes& scratch, Span& out) const;

private:
    friend LoadResult load_codevals(TextReader& in, CodevalTable& table);
    // `key` as read, its LF included when the line had one; the
    // replacement is `line` without its LF characters.
    void add_pair(Span key, Span line);
    void clear();

    // Where a pair's key and replacement lie in bytes_.
    struct Pair {
        std::size_t key_at = 0;
        std::size_t key_len = 0;
        std::size_t replacement_at = 0;
        std::size_t replacement_len = 0;
    };
    Span key(const Pair& p) const { return {bytes_.data() + p.key_at, p.key_len}; }
    Span replacement(const Pair& p) const { return {bytes_.data() + p.replacement_at, p.replacement_len}; }

    // Every code of up to kIndexedPrefix bytes that some key begins with,
    // with what it is replaced by, in a hash: one probe answers a code. Both
    // lie in bytes_: the code is the start of a key, the answer a pair's
    // replacement, or where several pairs match, their replacements joined.
    struct PrefixSlot {
        std::size_t code_at = 0;
        std::size_t code_len = 0;  // 0: an empty slot
        std::size_t output_at = 0;
        std::size_t output_len = 0;
    };
    static constexpr std::size_t kIndexedPrefix = 16;
    std::size_t find_slot(Span code) const;
    void index_prefixes();

    Bytes bytes_;  // each pair's key and replacement in table order, then the joined answers
    std::vector<Pair> pairs_;
    std::vector<PrefixSlot> prefix_slots_;  // a power of two of them
};

// Fills `table` from a code-value file; a UTF-8 byte-order mark at its
// start is skipped.
LoadResult load_codevals(TextReader& in, CodevalTable& table);

}  // namespace tamrel

#endif
