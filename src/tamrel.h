// Shared types and limits of the converter.
#ifndef TAMREL_TAMREL_H
#define TAMREL_TAMREL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrel {

using Byte = unsigned char;
using Bytes = std::vector<Byte>;

// A read-only view of bytes; may hold zero bytes.
struct Span {
    const Byte* ptr = nullptr;
    std::size_t len = 0;

    Span() = default;
    Span(const Byte* p, std::size_t n) : ptr(p), len(n) {}
    explicit Span(const Bytes& b) : ptr(b.data()), len(b.size()) {}
    Byte operator[](std::size_t i) const { return ptr[i]; }
};

constexpr Byte kLf = '\n';
constexpr Byte kCr = '\r';
constexpr Byte kCtrlZ = 0x1A;

// The table keeps at most this many lines of the code-value file.
constexpr std::size_t kMaxEntries = 100;

class TextWriter;

// ---- Code-value table ----------------------------------------------------

struct CodevalPair {
    Bytes key;          // as read, its LF included when the line had one
    Bytes replacement;  // as written: the line without its LF characters
};

struct CodevalTable {
    // Every stored line in file order: key, replacement, key, ...
    std::vector<Bytes> codeval_table;
    std::vector<CodevalPair> pairs;
    // Pair numbers by the first byte of their key, in table order, so a
    // lookup compares only keys that can match.
    std::array<std::vector<std::size_t>, 256> by_first_byte;

    // Every code of up to kIndexedPrefix bytes that some key begins with,
    // with what it writes: the replacements of all its pairs, in table
    // order. A hash over these answers most lookups with one comparison.
    struct PrefixSlot {
        std::size_t code_at = 0;
        std::size_t code_len = 0;  // 0: an empty slot
        std::size_t output_at = 0;
        std::size_t output_len = 0;
    };
    std::vector<PrefixSlot> prefix_slots;  // a power of two of them
    Bytes prefix_bytes;                    // the codes and outputs

    std::size_t codeval_count() const { return codeval_table.size(); }
};

constexpr std::size_t kIndexedPrefix = 16;

enum class LoadResult {
    complete,
    incomplete_pair,   // odd number of lines: the last key was dropped
    too_many_entries,  // more than kMaxEntries lines: the rest was not stored
    read_error,
};

class TextReader;

// Fills `table` from a code-value file.
LoadResult load_codevals(TextReader& in, CodevalTable& table);

// Writes the replacement of every pair whose key begins with `code`, in
// table order; tells whether any pair matched.
bool lookup_code(const CodevalTable& table, Span code, TextWriter& out);

// ---- Line converter -------------------------------------------------------

struct DropList {
    std::array<bool, 256> has{};
    bool active = false;

    DropList() = default;
    explicit DropList(Span chars);
};

// What short codes were written as, so that a code met again is written
// with one comparison: filled by the converter as it meets them.
struct CodeMemo {
    static constexpr std::size_t kKeyBytes = 16;  // longer codes are not kept
    static constexpr std::size_t kOutputBytes = 32;
    static constexpr std::uint8_t kNone = 0xFF;  // code_len of an empty entry
    struct alignas(64) Entry {
        std::uint64_t key_low = 0;  // the code's bytes, zero past its end
        std::uint64_t key_high = 0;
        std::uint8_t code_len = kNone;
        std::uint8_t output_len = 0;
        bool tilde = false;
        std::array<Byte, kOutputBytes> output{};
    };
    std::vector<Entry> entries;  // a power of two of them once in use
};

struct Conversion {
    const CodevalTable& table;
    DropList drop;
    bool tilde_used = false;  // some code was written as "~"
    CodeMemo memo{};
};

// Where the walk over a line begins: past a tag prefix, else 0.
std::size_t walk_start(Span line);

// Position of the first "<" at or after `from` that has no ">" after it,
// skipping over complete codes; `line.len` when every code is closed.
std::size_t open_code(Span text, std::size_t from);

// Where the code left open at `open` ends up, once text from `from` on
// (holding no ">" before it) has been added: the position of the code then
// left open, or `text.len` when every code is closed.
std::size_t open_code_after(Span text, std::size_t open, std::size_t from);

// Whether a line goes on with the paragraph before it (it is neither empty
// nor a tag line), so that a code may run over into it.
bool continues_paragraph(Span line);

// Rewrites one line, or several lines joined around a code, onto `out`.
void convert_line(Span line, TextWriter& out, Conversion& conv);

// convert_line up to the first "<" that has no ">" after it in `line`:
// returns the position of that "<", unwritten, or `line.len` when the whole
// line was written. What it writes is what convert_line writes for the
// same line with more text after it.
std::size_t convert_closed_part(Span line, TextWriter& out, Conversion& conv);

// Converts whole lines as they were read, CR LF not yet made LF (`text`
// ends in LF), each as convert_closed_part would: returns where a line
// with an open code has its "<", the text before it written, or `text.len`.
std::size_t convert_read_lines(Span text, TextWriter& out, Conversion& conv);

// ---- Run driver -------------------------------------------------------------

// Converts everything `in` holds onto `out`; stops early when `out` fails.
void convert_stream(TextReader& in, TextWriter& out, Conversion& conv);

}  // namespace tamrel

#endif
