#include "markdown/blocks.h"

#include <string>

#include "text/textio.h"

namespace tamrel {

namespace {

constexpr char kBulletItem[] = "- ";
constexpr char kQuoteLine[] = "> ";
constexpr char kQuoteGap[] = ">";  // between the paragraphs of one quote

}  // namespace

// An empty line before a block, but for the next item of the same list;
// the next paragraph of a quote goes on in it.
GrowingBytes& BlockOutput::begin(BlockKind kind) {
    const bool list = kind == BlockKind::bullet || kind == BlockKind::numbered;
    const bool same_list = list && wrote_ && last_kind_ == kind;
    const bool same_quote = kind == BlockKind::quote && wrote_ && last_kind_ == kind;
    if (same_quote) append_text(block_, kQuoteGap);
    if (wrote_ && !same_list) end_line(block_);
    item_number_ = kind != BlockKind::numbered ? 0 : same_list ? item_number_ + 1 : 1;
    last_kind_ = kind;
    wrote_ = true;
    return block_;
}

void BlockOutput::flush() {
    out_.raw(block_.data(), block_.size());
    block_.clear();
}

void BlockOutput::write_text(TagRule rule, InlineText& text) {
    begin(rule.kind);
    InlineStyle how;
    std::string prefix;
    switch (rule.kind) {
    case BlockKind::heading:
        prefix.assign(static_cast<std::size_t>(rule.level), '#');
        prefix += ' ';
        how.breaks = false;
        how.heading = true;
        break;
    case BlockKind::bullet:
        prefix = kBulletItem;
        how.list_item = true;
        break;
    case BlockKind::numbered:
        prefix = std::to_string(item_number_) + ". ";
        how.list_item = true;
        break;
    case BlockKind::quote:
        prefix = kQuoteLine;
        break;
    case BlockKind::paragraph:
    case BlockKind::drop:
        break;
    }
    // Lines after a hard break stand under the item's text, or in the quote.
    const std::string continuation = rule.kind == BlockKind::quote ? prefix : std::string(prefix.size(), ' ');
    how.continuation = span_of(continuation.c_str());
    append_text(block_, prefix.c_str());
    text.render(how, block_);
    end_line(block_);
    send();
}

void BlockOutput::write_paragraph(Span markdown) {
    begin(BlockKind::paragraph);
    block_.append(markdown.ptr, markdown.len);
    end_line(block_);
    send();
}

}  // namespace tamrel
