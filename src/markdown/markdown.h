// The Markdown writer: a document's paragraphs as CommonMark blocks
// (headings, lists, quotes, paragraphs, pipe tables), its style codes as
// emphasis and its footnotes as footnotes, in UTF-8.
#ifndef TAMREL_MARKDOWN_H
#define TAMREL_MARKDOWN_H

#include <cstddef>
#include <cstdint>

#include "codes/code.h"

namespace tamrel {

class TextReader;
class TextWriter;
class TagTable;

// A table's rows are held until it ends, up to this many bytes of their
// cells; past that, the rows so far are written as a table of their own.
constexpr std::size_t kMostHeldTableBytes = std::size_t{4} << 20;
// The most columns a table's "COLUMNS(n)" may ask for.
constexpr std::size_t kMostTableColumns = 256;

// What a run keeps besides its output: the codes written as "~", as the
// plain writer notes them.
using MarkdownRun = UnmatchedRecord;

// What the Markdown makes of a code (its text between the brackets, line
// ends made LF), in the order the writer asks.
enum class MarkdownCode : std::uint8_t {
    dropped,   // the drop list takes it
    style,     // emphasis, a break, a no-break space; underline, sub- and superscript write nothing
    nothing,   // writes nothing: a font, size or kerning code, <>, a marker, reference, anchor, hidden text
    footnote,  // <$F...>
    index_entry,  // <$I...>, which writes nothing
    set_off,      // any other "$" code: a paragraph of its own (in a table, text of its cell)
    looked_up,    // the table's, a decimal code's character, or "~"
};
MarkdownCode markdown_code(const CodeRules& rules, Span code);

// Writes everything `in` holds as Markdown onto `out`, every line end
// CR LF; stops early when `out` fails.
void write_markdown(TextReader& in, TextWriter& out, const CodeRules& rules, const TagTable& tags,
                    MarkdownRun& run);

}  // namespace tamrel

#endif
