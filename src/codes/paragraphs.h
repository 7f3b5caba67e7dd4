// A document as paragraphs: a tag line and the lines that go on with it,
// or untagged lines up to an empty line or a tag line; and what a
// paragraph's start says of it (its tag, a table's own tag). The Markdown
// writer and the survey read documents so.
#ifndef TAMREL_PARAGRAPHS_H
#define TAMREL_PARAGRAPHS_H

#include <cstddef>
#include <cstring>

#include "text/ascii.h"
#include "text/charset.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel {

// The tags of a table's own paragraphs begin so, in any case.
constexpr char kTablePrefix[] = "Z_TBL_";

// The line of `text` that begins at `i`: up to its LF, or the rest.
inline Span line_at(Span text, std::size_t i) {
    const void* lf = std::memchr(text.ptr + i, kLf, text.len - i);
    const std::size_t end =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const Byte*>(lf) - text.ptr) + 1 : text.len;
    return {text.ptr + i, end - i};
}

// Where the paragraph whose first line begins at `start` of `text` ends:
// the start of the first line after it that does not go on with it, or
// the end of `text`. Adds its lines to `lines`. `start` is short of the end.
std::size_t paragraph_end(Span text, std::size_t start, std::size_t& lines);

// Calls `paragraph(text, first_line)` for each paragraph of `in`, as read
// (CR LF still CR LF), with the number of its first line, while `go_on()`
// holds. Paragraphs are handed over where the reader holds them; only one
// that goes on past the lines at hand is gathered in `held`. A document
// read as UTF-8 (`utf8`) has no text in a byte-order mark at its start.
template <class GoOn, class Paragraph>
void read_paragraphs(TextReader& in, bool utf8, Bytes& held, GoOn go_on, Paragraph paragraph) {
    Span text;
    std::size_t line_number = 0;
    bool gathering = false;  // `held` holds a paragraph that may go on
    std::size_t first = 0;
    bool at_start = utf8;
    while (go_on() && in.next_lines(text)) {
        if (at_start) {
            text = past_utf8_bom(text);
            at_start = false;
        }
        std::size_t i = 0;
        while (i < text.len && go_on()) {
            if (gathering) {
                const Span line = line_at(text, i);
                if (continues_paragraph(line)) {
                    held.insert(held.end(), line.ptr, line.end());
                    ++line_number;
                    i += line.len;
                    continue;
                }
                gathering = false;
                paragraph(Span(held), first);
            }
            if (text[i] == kLf || pairs_with_lf(text, i)) {  // an empty line
                ++line_number;
                i += text[i] == kLf ? 1 : 2;
                continue;
            }
            first = line_number + 1;
            const std::size_t start = i;
            i = paragraph_end(text, i, line_number);
            if (i < text.len) {
                paragraph(Span(text.ptr + start, i - start), first);
            } else {
                held.assign(text.ptr + start, text.end());
                gathering = true;
            }
        }
    }
    if (gathering && go_on()) paragraph(Span(held), first);
}

// What a paragraph's first line says of it.
struct ParagraphStart {
    bool tagged = false;
    Span name;             // the tag's name as between "@" and "=", blanks and all
    std::size_t from = 0;  // where its text begins, past the tag prefix
    bool table = false;    // a table's own tag ("Z_TBL_...")
    Span table_tag;        // then the name past that prefix, without blanks
};

// Whether `text` begins with `word`, ASCII letters in any case.
inline bool begins_ignoring_case(Span text, const char* word) {
    const std::size_t n = std::strlen(word);
    return text.len >= n && equals_ignoring_case(Span(text.ptr, n), word);
}

// A paragraph's tag, if its first line is a tag line, and where its text
// begins; a line that begins with "@" but holds no "=" is no tag line.
inline ParagraphStart paragraph_start(Span text) {
    ParagraphStart start;
    bool whole_line = false;
    const Byte* eq = nullptr;  // the "=" that ends the tag's name, as found once
    const auto find_eq = [&eq](const Byte* p, const Byte* end, Byte b) {
        return eq = find_in_line_bytes(p, end, b);
    };
    start.from = past_tag_prefix(text, 0, whole_line, find_eq);
    if (start.from == 0) return start;
    start.tagged = true;
    start.name = Span(text.ptr + 1, static_cast<std::size_t>(eq - (text.ptr + 1)));
    const Span bare = trimmed(start.name);
    const std::size_t prefix = std::strlen(kTablePrefix);
    if (begins_ignoring_case(bare, kTablePrefix)) {
        start.table = true;
        start.table_tag = Span(bare.ptr + prefix, bare.len - prefix);
    }
    return start;
}

// The code that the "<" at `i` of a paragraph's `text` opens: up to the
// next ">" of the paragraph. False when none closes it: the "<" is then an
// ordinary byte, as is every one after it.
inline bool code_opened_at(Span text, std::size_t i, Span& code) {
    // Most codes are short: their ends are looked for byte by byte first.
    constexpr std::size_t kShortCode = 16;
    const Byte* from = text.ptr + i + 1;
    const std::size_t rest = text.len - i - 1;
    const std::size_t near = rest < kShortCode ? rest : kShortCode;
    const Byte* gt = nullptr;
    for (std::size_t k = 0; k < near; ++k) {
        if (from[k] == kCodeClose) {
            gt = from + k;
            break;
        }
    }
    if (gt == nullptr && near < rest)
        gt = static_cast<const Byte*>(std::memchr(from + near, kCodeClose, rest - near));
    if (gt == nullptr) return false;
    code = Span(from, static_cast<std::size_t>(gt - from));
    return true;
}

}  // namespace tamrel

#endif
