// Tables, in both of their forms: the earlier one, a paragraph a row with
// its cells between commas, and the later one, with tags of their own for
// rows and cells. Each is written as a pipe table when it ends.
#ifndef TAMREL_MARKDOWN_TABLES_H
#define TAMREL_MARKDOWN_TABLES_H

#include <cstddef>
#include <vector>

#include "markdown/blocks.h"
#include "markdown/markdown_inline.h"
#include "text/format.h"

namespace tamrel {

class MarkdownTable {
public:
    explicit MarkdownTable(BlockOutput& blocks) : blocks_(blocks) {}

    // A paragraph of a table's own tag (`name` after its prefix), with its
    // settings after the "=".
    void tag_paragraph(Span name, Span settings);
    // Whether the paragraphs are rows: a table has begun and not ended.
    bool open() const { return open_; }
    // Whether a comma in the text ends a cell: in the earlier form.
    bool commas() const { return !later_form_; }

    // A row paragraph's text goes into the cell returned, between these two.
    InlineText& begin_paragraph();
    void end_paragraph();
    // A comma that ends a cell: the next one begins.
    void next_cell();

    // Writes the table out if one is open, and closes it.
    void close();

private:
    void end_cell();
    void end_row();
    void write();

    BlockOutput& blocks_;
    bool open_ = false;
    bool later_form_ = false;  // rows and cells have tags of their own
    bool in_cell_ = false;
    bool own_cell_ = false;  // the paragraph is a cell of its own
    std::size_t columns_ = 0;
    std::size_t held_ = 0;  // bytes of the rows held
    std::vector<std::vector<Bytes>> rows_;
    std::vector<Bytes> row_;
    InlineText cell_;
    GrowingBytes rendered_;      // a cell's Markdown
    bool cell_used_ = false;     // the cell has had a paragraph
    bool header_again_ = false;  // rows_[0] is the header of a part written already
};

}  // namespace tamrel

#endif
