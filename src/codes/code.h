// What a code becomes: dropped, set off, replaced through the code-value
// table, written as its character, or unmatched ("~"). Each step can be
// asked for on its own, so that a writer may put its own codes between them;
// write_plain is the plain text's order of them.
#ifndef TAMREL_CODE_H
#define TAMREL_CODE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/format.h"

namespace tamrel {

class CodevalTable;
struct Decoding;

// What write_plain adds around a set-off code's text: two line ends before
// it and two after.
constexpr std::size_t kSetOffAround = 4 * sizeof kLineEndOut;

// Where the bytes a code becomes go. They are copied into the free room
// from `at_` up to `limit_` while they fit (the hot path, kept inline); what
// does not fit goes to spill(), which comes after the bytes in the room and
// may give new room. An emitter with no room (both null) hands every byte
// to spill().
class CodeEmitter {
public:
    void emit(Span bytes) {
        if (bytes.len > static_cast<std::size_t>(limit_ - at_)) return spill(bytes);
        at_ = std::copy(bytes.ptr, bytes.end(), at_);
    }

protected:
    CodeEmitter(Byte* at, Byte* limit) : at_(at), limit_(limit) {}
    CodeEmitter(const CodeEmitter&) = default;
    CodeEmitter& operator=(const CodeEmitter&) = default;
    ~CodeEmitter() = default;

    // Takes `bytes`, which do not fit the room from `at_` to `limit_`.
    virtual void spill(Span bytes) = 0;

    Byte* at_;
    Byte* limit_;
};

// The initials of the codes the user asked to drop.
struct DropList {
    std::array<bool, 256> has{};
    bool active = false;

    DropList() = default;
    explicit DropList(Span chars);
};

// What the plain text makes of a code, in the order write_plain asks.
enum class PlainCode : std::uint8_t { dropped, set_off, looked_up };

// The rules for one run's codes. A code is given as its text between the
// brackets, its line ends made LF. Nothing here changes once made, so runs
// in several threads may share one table, each with its own CodeRules.
class CodeRules {
public:
    // `decoding` is the document's character set when its text is written
    // in UTF-8, or null. Decimal codes then name the characters of the set
    // that the document's gives (Decoding::decimals), or of `decimals` when
    // that is given; without a decoding they name none.
    CodeRules(const CodevalTable& table, DropList drop, const Decoding* decoding,
              const Decoding* decimals = nullptr);

    const CodevalTable& table() const { return table_; }
    const DropList& drop() const { return drop_; }
    const Decoding* decoding() const { return decoding_; }
    // The set whose characters decimal codes name, or null.
    const Decoding* decimals() const { return decimals_; }

    // Whether the drop list takes the code; an empty code begins with a
    // byte of every list.
    bool dropped(Span code) const;
    // Whether the code is set off on lines of its own (empty, or with one
    // of the set-off initials).
    static bool set_off(Span code);
    // A set-off code's own text: each LF as the line end written, and with
    // a character set each byte from 0x80 on as its character.
    void write_set_off_text(Span code, CodeEmitter& out) const;
    // Any other code: the replacements of the table's pairs that match;
    // else, with a character set, a decimal code's character in the set
    // that decimals() gives; else "~".
    // `scratch` holds a long replacement. Returns true for the "~".
    bool write_looked_up(Span code, Bytes& scratch, CodeEmitter& out) const;
    // The plain text's order: dropped, else set off, else looked up.
    PlainCode plain_code(Span code) const {
        if (dropped(code)) return PlainCode::dropped;
        return set_off(code) ? PlainCode::set_off : PlainCode::looked_up;
    }
    // The plain text's composition: dropped, else set off between two line
    // ends on each side, else looked up. Returns true for a "~".
    bool write_plain(Span code, Bytes& scratch, CodeEmitter& out) const;

private:
    const CodevalTable& table_;
    DropList drop_;
    const Decoding* decoding_;
    const Decoding* decimals_;
};

// A code that no pair matched: its text (line ends in it made blanks), how
// often it came, and the input line of its first "<".
struct UnmatchedCode {
    Bytes code;
    std::size_t count = 0;
    std::size_t first_line = 0;
};

// The codes written as "~", each once, in the order they first came.
class UnmatchedCodes {
public:
    UnmatchedCodes() = default;
    // Moved, never copied: the index views the codes' own bytes.
    UnmatchedCodes(UnmatchedCodes&&) = default;
    UnmatchedCodes& operator=(UnmatchedCodes&&) = default;
    UnmatchedCodes(const UnmatchedCodes&) = delete;
    UnmatchedCodes& operator=(const UnmatchedCodes&) = delete;
    ~UnmatchedCodes() = default;

    // Counts `code` (LF as in CodeRules), met on input line `line`.
    void note(Span code, std::size_t line);
    const std::vector<UnmatchedCode>& list() const { return codes_; }

private:
    std::vector<UnmatchedCode> codes_;
    // Each code's text as met, and the place in codes_ of each: a code met
    // again is found without a copy of it made.
    std::vector<Bytes> texts_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// What a writer notes of the codes it writes as "~": that there was one,
// and, when they are listed, each with the input line of its first "<".
// The plain and the Markdown writer keep it alike.
struct UnmatchedRecord {
    explicit UnmatchedRecord(bool list = false, bool lines = true)
        : list_unmatched(list), with_lines(lines) {}

    // The text given from `at` on begins on input line `line`.
    void lines_from(const Byte* at, std::size_t line) {
        start_ = counted_ = at;
        start_line_ = line_ = line;
    }
    // The text given from `at` on begins on the line after the text counted.
    void lines_go_on(const Byte* at) { lines_from(at, line_); }
    // Counts the lines of the text given up to `end`.
    void count_lines(const Byte* end);
    // A code written as "~", its "<" at `at` in the text given.
    void note(Span code, const Byte* at) {
        tilde_used = true;
        if (list_unmatched) note_listed(code, at);
    }

    bool list_unmatched = false;  // keep the codes
    bool with_lines = true;       // and their lines
    bool tilde_used = false;
    UnmatchedCodes unmatched;

private:
    void note_listed(Span code, const Byte* at);

    const Byte* start_ = nullptr;  // where the text given begins, on start_line_
    std::size_t start_line_ = 1;
    const Byte* counted_ = nullptr;  // line_ is the line of this byte
    std::size_t line_ = 1;
};

}  // namespace tamrel

#endif
