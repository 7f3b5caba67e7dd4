// The Markdown writer: a document's paragraphs as CommonMark blocks
// (headings, lists, quotes, paragraphs, pipe tables), its style codes as
// emphasis and its footnotes as footnotes, in UTF-8.
#ifndef TAMREL_MARKDOWN_H
#define TAMREL_MARKDOWN_H

#include <cstddef>

#include "code.h"

namespace tamrel {

class TextReader;
class TextWriter;
class TagTable;

// A table's rows are held until it ends, up to this many bytes of their
// cells; past that, the rows so far are written as a table of their own.
constexpr std::size_t kMostHeldTableBytes = std::size_t{4} << 20;
// The most columns a table's "COLUMNS(n)" may ask for.
constexpr std::size_t kMostTableColumns = 256;

// What a run keeps besides its output.
struct MarkdownRun {
    bool list_unmatched = false;  // keep the codes written as "~"
    bool tilde_used = false;
    UnmatchedCodes unmatched;
};

// Writes everything `in` holds as Markdown onto `out`, every line end
// CR LF; stops early when `out` fails.
void write_markdown(TextReader& in, TextWriter& out, const CodeRules& rules, const TagTable& tags,
                    MarkdownRun& run);

}  // namespace tamrel

#endif
