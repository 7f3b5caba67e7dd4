#include "markdown/blocks.h"

#include <algorithm>
#include <array>
#include <string>

#include "text/textio.h"

namespace tamrel {

namespace {

constexpr char kBulletItem[] = "- ";
constexpr char kQuoteLine[] = "> ";
constexpr char kQuoteGap[] = ">";  // between the paragraphs of one quote
constexpr char kNumberEnd[] = ". ";
// The longest prefix: a numbered item's, of up to 20 digits.
constexpr std::size_t kMostPrefix = 24;

// Copies `s` into `to` from `at` on; returns where it ends.
std::size_t copy_text(std::array<Byte, kMostPrefix>& to, std::size_t at, const char* s) {
    for (; *s != '\0'; ++s) to[at++] = static_cast<Byte>(*s);
    return at;
}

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
    GrowingBytes& block = begin(rule.kind);
    InlineStyle how;
    // A block's prefix, and what a line after a hard break begins with: it
    // stands under the item's text, or in the quote.
    std::array<Byte, kMostPrefix> prefix{};
    std::size_t prefix_len = 0;
    bool continued_by_blanks = true;
    switch (rule.kind) {
    case BlockKind::heading:
        prefix_len = static_cast<std::size_t>(rule.level);
        std::fill_n(prefix.begin(), prefix_len, Byte{'#'});
        prefix[prefix_len++] = kBlank;
        how.breaks = false;
        how.heading = true;
        break;
    case BlockKind::bullet:
        prefix_len = copy_text(prefix, 0, kBulletItem);
        how.list_item = true;
        break;
    case BlockKind::numbered:
        prefix_len = copy_text(prefix, 0, std::to_string(item_number_).c_str());
        prefix_len = copy_text(prefix, prefix_len, kNumberEnd);
        how.list_item = true;
        break;
    case BlockKind::quote:
        prefix_len = copy_text(prefix, 0, kQuoteLine);
        continued_by_blanks = false;
        break;
    case BlockKind::paragraph:
    case BlockKind::drop:
        break;
    }
    std::array<Byte, kMostPrefix> continuation = prefix;
    if (continued_by_blanks) continuation.fill(kBlank);
    how.continuation = Span(continuation.data(), prefix_len);
    block.append(prefix.data(), prefix_len);
    text.render(how, block);
    end_line(block);
    send();
}

void BlockOutput::write_paragraph(Span markdown) {
    begin(BlockKind::paragraph);
    block_.append(markdown.ptr, markdown.len);
    end_line(block_);
    send();
}

}  // namespace tamrel
