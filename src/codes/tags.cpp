/*
 * Maps paragraph tag names to Markdown block rules. Names from a tag table and names from a
 * document both pass through folded_tag_name, which trims, decodes to UTF-8 and lowers case, so
 * the two meet as equal keys even when their bytes differ. load_tags reads lines in pairs, folds
 * the first, parses the second with parse_tag_kind and adds the result to the table. Lookups try
 * those entries first and fall back on substring tests of the folded name.
 */
#include "codes/tags.h"

#include <cstring>

#include "text/ascii.h"
#include "text/charset.h"
#include "text/textio.h"
#include "text/utf8.h"

namespace tamrel {

namespace {

constexpr char kDropKind[] = "drop";
constexpr char kBulletKind[] = "-";
constexpr char kNumberedKind[] = "1.";
constexpr char kQuoteKind[] = ">";
constexpr Byte kHeadingMark = '#';

// The lower case of the capital letters of Latin-1, Latin Extended-A,
// Greek and Cyrillic; every other point is its own.
char32_t lower_case(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    // The two points left out sit inside the ranges but are no capitals: 0xD7 is the
    // multiplication sign and 0x3A2 is unassigned.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    // Latin Extended-A pairs a capital with the small letter after it, in
    // two runs where the capital is even and two where it is odd.
    const bool even_pairs = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // For example 0x100 is even and gives 0x101, while 0x139 is odd and gives 0x13A; a small
    // letter fails the parity test and stays as it is.
    if ((even_pairs && c % 2 == 0) || (odd_pairs && c % 2 == 1)) return c + 1;
    if (c == 0x178) return 0xFF;
    return c;
}

// Steps by the length decode_utf8 reports, so the loop ends only if that is at least 1, for
// malformed bytes too.
void fold_utf8(Span text, std::string& out) {
    std::size_t i = 0;
    while (i < text.len) {
        std::size_t len = 0;
        const char32_t c = decode_utf8(text.ptr + i, text.len - i, len);
        append_utf8(out, lower_case(c));
        i += len;
    }
}

bool equals(Span text, const char* word) {
    return text.len == std::strlen(word) && std::memcmp(text.ptr, word, text.len) == 0;
}

bool holds(const std::string& name, const char* word) { return name.find(word) != std::string::npos; }

// Reads the name lines of a table: in the document's set, or in UTF-8
// after a byte-order mark.
struct NameReader {
    const Decoding* decoding;
    bool first = true;

    // Must see the name lines in file order: only the first can carry the mark, and finding it
    // clears `decoding` for the later names as well.
    std::string fold(Span line) {
        const Span past_mark = first ? past_utf8_bom(line) : line;
        if (past_mark.len != line.len) {
            decoding = nullptr;
            line = past_mark;
        }
        first = false;
        return folded_tag_name(line, decoding);
    }
};

Span without_line_end(Span line) {
    if (line.len > 0 && line[line.len - 1] == kLf) --line.len;
    return line;
}

}  // namespace

std::string tag_name_utf8(Span name, const Decoding* decoding) {
    name = trimmed(name);
    // A set flagged as UTF-8 is treated like no set: the bytes are copied unchecked.
    if (decoding == nullptr || decoding->utf8) return {name.ptr, name.end()};
    std::string decoded;
    decoded.reserve(name.len);
    for (std::size_t i = 0; i < name.len; ++i) {
        const Utf8& c = decoding->text[name[i]];
        decoded.append(c.bytes.begin(), c.bytes.begin() + c.len);
    }
    return decoded;
}

std::string folded_tag_name(Span name, const Decoding* decoding) {
    const std::string utf8 = tag_name_utf8(name, decoding);
    std::string out;
    out.reserve(utf8.size());
    fold_utf8(Span(reinterpret_cast<const Byte*>(utf8.data()), utf8.size()), out);
    return out;
}

TagRule builtin_tag_rule(const std::string& folded) {
    // The first hit wins, so order matters: "chapter head" is level 1, and "subhead" has to be
    // tried before the "head" it contains.
    if (holds(folded, "chapter") || holds(folded, "title")) return {BlockKind::heading, 1};
    // A minor heading is one below a major one, which "head" makes level 2.
    if (holds(folded, "subhead") || holds(folded, "minor head")) return {BlockKind::heading, 3};
    if (holds(folded, "head")) return {BlockKind::heading, 2};
    if (holds(folded, "bul")) return {BlockKind::bullet, 0};  // "bullet" holds it too
    if (holds(folded, "number")) return {BlockKind::numbered, 0};
    return {};
}

TagRule TagTable::rule_of(Span name) const { return rule_of_folded(folded_tag_name(name, decoding_)); }

TagRule TagTable::rule_of_folded(const std::string& folded) const {
    auto found = entries_.find(folded);
    // An entry wins even when it says plain paragraph, so a table can switch off the built-in
    // heading for "title".
    return found != entries_.end() ? found->second : builtin_tag_rule(folded);
}

bool parse_tag_kind(Span text, TagRule& rule) {
    text = trimmed(text);
    // Reset before any return, so a caller that gets false holds a plain paragraph rule, not an
    // old value.
    rule = {};
    if (text.len == 0) return true;
    if (equals_ignoring_case(text, kDropKind)) {
        rule.kind = BlockKind::drop;
        return true;
    }
    if (equals(text, kBulletKind)) {
        rule.kind = BlockKind::bullet;
        return true;
    }
    if (equals(text, kNumberedKind)) {
        rule.kind = BlockKind::numbered;
        return true;
    }
    if (equals(text, kQuoteKind)) {
        rule.kind = BlockKind::quote;
        return true;
    }
    // Empty text has returned already, so the length is 1 to 6 past this test and serves as the
    // level: "###" gives 3.
    if (text.len > static_cast<std::size_t>(kMostHeadingLevel)) return false;
    for (std::size_t i = 0; i < text.len; ++i)
        if (text[i] != kHeadingMark) return false;
    rule.kind = BlockKind::heading;
    rule.level = static_cast<int>(text.len);
    return true;
}

std::string tag_kind_text(TagRule rule) {
    switch (rule.kind) {
    case BlockKind::heading: {
        // The level must be 1 to 6 here: 0 would give an empty text, which reads back as a plain
        // paragraph.
        std::string marks(static_cast<std::size_t>(rule.level), static_cast<char>(kHeadingMark));
        return marks;
    }
    case BlockKind::bullet:
        return kBulletKind;
    case BlockKind::numbered:
        return kNumberedKind;
    case BlockKind::quote:
        return kQuoteKind;
    case BlockKind::drop:
        return kDropKind;
    case BlockKind::paragraph:
        break;
    }
    return {};
}

// Entries added before an error stay in `table`. `bad_line` counts from 1 and is set only for
// bad_kind; a bad first kind gives 2.
TagsLoad load_tags(TextReader& in, TagTable& table, std::size_t& bad_line) {
    NameReader names{table.decoding()};
    std::size_t line_number = 0;
    Span line;
    while (in.next_line(line)) {
        ++line_number;
        // Folded into a string of its own before `line` is reused for the kind.
        const std::string name = names.fold(without_line_end(line));
        if (!in.next_line(line)) return in.failed() ? TagsLoad::read_error : TagsLoad::incomplete_pair;
        ++line_number;
        TagRule rule;
        if (!parse_tag_kind(without_line_end(line), rule)) {
            bad_line = line_number;
            return TagsLoad::bad_kind;
        }
        table.add(name, rule);
    }
    return in.failed() ? TagsLoad::read_error : TagsLoad::complete;
}

}  // namespace tamrel
