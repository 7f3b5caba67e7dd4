// The blocks of the Markdown as they go out: the empty line between two
// (none between items of one list), a list's numbers, a quote's
// paragraphs kept in one quote, and a block's prefix before its text.
#ifndef TAMREL_MARKDOWN_BLOCKS_H
#define TAMREL_MARKDOWN_BLOCKS_H

#include <cstddef>

#include "codes/tags.h"
#include "markdown/markdown_inline.h"
#include "text/textio.h"

namespace tamrel {

class BlockOutput {
public:
    explicit BlockOutput(TextWriter& out) : out_(out) {}

    // Starts a block of `kind` and returns the buffer its Markdown goes
    // into, after what comes before it.
    GrowingBytes& begin(BlockKind kind);
    // The block is made: it goes out with the next ones, or now when the
    // buffer holds enough.
    void send() {
        if (block_.size() >= kBatch) flush();
    }
    // Writes out what the buffer holds, and empties it.
    void flush();
    // A block of `text` as `rule` has it, written out.
    void write_text(TagRule rule, InlineText& text);
    // A paragraph of Markdown made already, written out.
    void write_paragraph(Span markdown);

private:
    // Blocks go out together, as many bytes at a time as the writer holds:
    // each write has a cost of its own, and so many pass its buffer by.
    static constexpr std::size_t kBatch = kWriteBuffer;

    TextWriter& out_;
    GrowingBytes block_;  // the Markdown of the blocks not yet written
    bool wrote_ = false;
    BlockKind last_kind_ = BlockKind::paragraph;
    std::size_t item_number_ = 0;
};

}  // namespace tamrel

#endif
