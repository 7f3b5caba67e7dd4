/*
 * Gathers the cells of a table and writes them as a Markdown table with the first row as header.
 * Text passes from `cell_`, rendered, into `row_`, from there into `rows_`, and write() puts the
 * rows into a paragraph block. In the earlier form each paragraph is a row and next_cell() divides
 * it; in the later form tags bound the cells and rows, and a cell may hold several paragraphs. A
 * caller fills the text that begin_paragraph() returns before it calls end_paragraph(). Once the
 * held bytes pass a limit, the rows go out and the header is kept for the next part.
 */
#include "markdown/tables.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "markdown/markdown.h"
#include "text/ascii.h"
#include "text/textio.h"

namespace tamrel {

namespace {

constexpr char kColumnsSetting[] = "COLUMNS(";
constexpr char kVersionSetting[] = "VERSION(";
constexpr char kCellBorder[] = "|";
constexpr char kHeaderRule[] = " --- |";

// The reserved tags of tables, after their prefix.
enum class TableTag : std::uint8_t { begin, end, row_begin, row_end, cell_begin, cell_end, other };

// The whole rest must match a name, in either case; anything longer or unknown is `other`, which
// changes nothing.
TableTag table_tag_of(Span rest) {
    struct Name {
        const char* name;
        TableTag tag;
    };
    static const Name kNames[] = {{"BEG", TableTag::begin},           {"END", TableTag::end},
                                  {"ROW_BEG", TableTag::row_begin},   {"ROW_END", TableTag::row_end},
                                  {"CELL_BEG", TableTag::cell_begin}, {"CELL_END", TableTag::cell_end}};
    for (const Name& n : kNames)
        if (equals_ignoring_case(rest, n.name)) return n.tag;
    return TableTag::other;
}

// The n of "COLUMNS(n)" in a table's settings, or 0.
std::size_t columns_setting(Span settings) {
    const std::size_t at = find_ignoring_case(settings, kColumnsSetting);
    if (at == std::string::npos) return 0;
    std::size_t n = 0;
    for (std::size_t i = at + std::strlen(kColumnsSetting); i < settings.len; ++i) {
        const Byte b = settings[i];
        if (b < '0' || b > '9') break;
        // Capping at each digit keeps a long number from overflowing. "COLUMNS(12)" goes through 1
        // to 12; without a digit the result is 0, and the rows alone decide the width.
        n = std::min(n * 10 + (b - '0'), kMostTableColumns);
    }
    return n;
}

}  // namespace

void MarkdownTable::tag_paragraph(Span name, Span settings) {
    switch (table_tag_of(name)) {
    case TableTag::begin:
        // A table still open is written before its state is reset, so a missing end tag loses no
        // rows.
        close();
        open_ = true;
        later_form_ = find_ignoring_case(settings, kVersionSetting) != std::string::npos;
        in_cell_ = false;
        columns_ = columns_setting(settings);
        held_ = 0;
        rows_.clear();
        row_.clear();
        cell_.clear();
        cell_used_ = false;
        header_again_ = false;
        break;
    case TableTag::end:
        close();
        break;
    case TableTag::row_begin:
    case TableTag::row_end:
        if (!open_) break;
        // A row tag proves the later form even when the settings had no version. The open cell is
        // ended first, as it belongs to the row being closed.
        later_form_ = true;
        end_cell();
        end_row();
        break;
    case TableTag::cell_begin:
        if (!open_) break;
        later_form_ = true;
        end_cell();
        // What follows the tag (HJOINED, VJOINED for a joined cell) is a
        // setting: a joined cell is empty.
        in_cell_ = true;
        break;
    case TableTag::cell_end:
        end_cell();
        break;
    case TableTag::other:
        break;
    }
}

InlineText& MarkdownTable::begin_paragraph() {
    if (later_form_) {
        // Paragraphs of one cell are joined with a blank; one outside any
        // cell is a cell of its own.
        own_cell_ = !in_cell_;
        // Set only once a paragraph of this cell has ended, so the first one gets no blank before
        // it.
        if (cell_used_) cell_.join_lines(0);
    } else {
        cell_.clear();
        in_cell_ = true;
    }
    return cell_;
}

void MarkdownTable::end_paragraph() {
    if (later_form_) {
        cell_used_ = true;
        if (own_cell_) end_cell();
        return;
    }
    end_cell();
    // A paragraph with a single empty cell gives no row, while one divided into two empty cells
    // does.
    const bool blank = row_.size() == 1 && row_[0].empty();
    if (blank) row_.clear();
    end_row();
}

void MarkdownTable::next_cell() {
    end_cell();
    in_cell_ = true;
}

void MarkdownTable::close() {
    if (open_) write();
    open_ = false;
}

void MarkdownTable::end_cell() {
    // An opened cell counts even without text, so that later cells keep their columns. A second
    // call in a row adds nothing, because both flags are cleared below.
    if (!in_cell_ && !cell_used_) return;
    InlineStyle how;
    // A row must stay on one line, so hard breaks become blanks, and a "|" in the text is escaped
    // lest it end the cell.
    how.breaks = false;
    how.block_start = false;
    how.pipes = true;
    rendered_.clear();
    cell_.render(how, rendered_);
    held_ += rendered_.size();
    row_.emplace_back(rendered_.begin(), rendered_.end());
    cell_.clear();
    in_cell_ = false;
    cell_used_ = false;
}

void MarkdownTable::end_row() {
    if (row_.empty()) return;
    rows_.push_back(std::move(row_));
    // A moved-from vector has no promised content, so it is emptied explicitly; write() calls back
    // into end_row() and relies on finding no row here.
    row_.clear();
    if (held_ <= kMostHeldTableBytes) return;
    // Each part of a long table is a table with the same header.
    std::vector<Bytes> header = rows_.front();
    write();
    rows_.push_back(std::move(header));
    header_again_ = true;
}

void MarkdownTable::write() {
    end_cell();
    end_row();
    // After a split, the repeated header alone is no new content and is not written.
    if (rows_.empty() || (header_again_ && rows_.size() == 1)) return;
    // The setting is a lower bound: a wider row widens the table, and shorter rows are filled with
    // empty cells.
    std::size_t columns = columns_;
    for (const std::vector<Bytes>& row : rows_) columns = std::max(columns, row.size());
    GrowingBytes& block = blocks_.begin(BlockKind::paragraph);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        append_text(block, kCellBorder);
        for (std::size_t c = 0; c < columns; ++c) {
            block.push_back(kBlank);
            // With two columns, a row holding only "a" becomes "| a | |"; an empty cell gets one
            // blank, not two.
            if (c < rows_[r].size() && !rows_[r][c].empty()) {
                block.append(rows_[r][c].data(), rows_[r][c].size());
                block.push_back(kBlank);
            }
            append_text(block, kCellBorder);
        }
        end_line(block);
        // The rule follows the first row alone and has as many columns: "| --- | --- |" for two.
        if (r == 0) {
            append_text(block, kCellBorder);
            for (std::size_t c = 0; c < columns; ++c) append_text(block, kHeaderRule);
            end_line(block);
        }
        // A long table goes out as it is built.
        blocks_.send();
    }
    blocks_.send();
    rows_.clear();
    held_ = 0;
}

}  // namespace tamrel
