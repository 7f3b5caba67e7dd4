// The tag table: what the paragraphs of each tag become in Markdown (a
// heading, a list item, a quote, a plain paragraph, or nothing), read from
// a file of name-kind pairs or given by the built-in rule.
#ifndef TAMREL_TAGS_H
#define TAMREL_TAGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/format.h"

namespace tamrel {

class TextReader;
struct Decoding;

enum class BlockKind : std::uint8_t { paragraph, heading, bullet, numbered, quote, drop };

struct TagRule {
    BlockKind kind = BlockKind::paragraph;
    int level = 0;  // of a heading, 1 to 6
    bool operator==(const TagRule& o) const { return kind == o.kind && level == o.level; }
};

// Heading levels a tag table may name: "#" to "######".
constexpr int kMostHeadingLevel = 6;

// A tag name as it reads: blanks at its ends taken off, its characters in
// UTF-8 (bytes from 0x80 on through `decoding`, or as they are without
// one).
std::string tag_name_utf8(Span name, const Decoding* decoding);

// A tag name as compared: as it reads, in lower case, for the Latin, Greek
// and Cyrillic letters.
std::string folded_tag_name(Span name, const Decoding* decoding);

// What the built-in rule makes of a folded name: names that hold "chapter"
// or "title" are level 1 headings, "subhead" or "minor head" level 3,
// "head" level 2 ("major head" too), "bullet" or "bul" bullet items,
// "number" numbered items, and every other name a plain paragraph, tried
// in that order.
TagRule builtin_tag_rule(const std::string& folded);

class TagTable {
public:
    // `decoding` is the document's character set (null: bytes are UTF-8).
    explicit TagTable(const Decoding* decoding = nullptr) : decoding_(decoding) {}

    // What the paragraphs of the tag `name` (as between "@" and "=")
    // become: the table's entry for it, else the built-in rule.
    TagRule rule_of(Span name) const;
    // The same for a name already folded.
    TagRule rule_of_folded(const std::string& folded) const;

    // Adds an entry for a name already folded; the first entry for a name
    // is the one that counts.
    void add(const std::string& folded, TagRule rule) { entries_.emplace(folded, rule); }
    const Decoding* decoding() const { return decoding_; }
    // The same entries for documents in the set `decoding`.
    TagTable in_set(const Decoding* decoding) const {
        TagTable t(*this);
        t.decoding_ = decoding;
        return t;
    }

private:
    const Decoding* decoding_;
    std::unordered_map<std::string, TagRule> entries_;
};

// What a kind written in a tag table is: "#" to "######", "-", "1.", ">",
// "drop" in any case, or nothing (blanks at its ends ignored). False when it
// is none of those.
bool parse_tag_kind(Span text, TagRule& rule);

// A kind as a tag table writes it, which parse_tag_kind reads back: empty
// for a plain paragraph.
std::string tag_kind_text(TagRule rule);

enum class TagsLoad {
    complete,
    incomplete_pair,  // odd number of lines: the last name was left out
    bad_kind,         // a kind that is none of the known ones; `bad_line` says where
    read_error,
};

// Fills `table` from a file of pairs: a line with a tag name, a line with
// its kind, and so on. Names are in the document's character set, or in
// UTF-8 when the file begins with a UTF-8 byte-order mark.
TagsLoad load_tags(TextReader& in, TagTable& table, std::size_t& bad_line);

}  // namespace tamrel

#endif
