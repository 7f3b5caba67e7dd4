// The read loop.
#include "charset.h"
#include "convert.h"
#include "open_code.h"
#include "read_loop.h"
#include "state.h"
#include "textio.h"

namespace tamrel {

namespace detail {

// Hands the converter the lines read so far in one piece, and a code that
// runs over line ends the lines of its paragraph joined up to its ">".
void read_loop(TextReader& in, TextWriter& out, Conversion& conv, bool at_start) {
    Bytes joined;
    Span text;
    bool have = false;  // `text` is a line read but not yet converted
    while (out.ok()) {
        if (!have && !in.next_lines(text)) return;
        have = false;
        if (at_start) {
            text = past_utf8_bom(text);
            at_start = false;
        }
        std::size_t open = convert_lines(Kernel::fastest, text, out, conv);
        conv.state().end_chunk(text.ptr + open);
        if (open == text.len) continue;
        // The line with the open code, from its "<"; text before it came out
        // the same however the code ends.
        in.unread(text.len - open);
        Span line;
        in.next_raw_line(line);
        joined.assign(line.ptr, line.end());
        open = 0;
        bool closed = false;
        while (!closed && (have = in.next_raw_line(text)) && continues_paragraph(text)) {
            std::size_t from = joined.size();
            joined.insert(joined.end(), text.ptr, text.end());
            open = open_code_after(Span(joined), open, from);
            closed = open == joined.size();
        }
        // Unclosed, the "<" stays an ordinary byte; the line that ended the
        // paragraph has not been converted yet.
        convert_joined(Span(joined), out, conv);
        if (closed) have = false;
    }
}

}  // namespace detail

void convert_stream(TextReader& in, TextWriter& out, Conversion& conv) {
    // Read as UTF-8, a document's byte-order mark is no text, and the line
    // after it may be a tag line.
    const Decoding* decoding = conv.codes.decoding();
    const bool at_start = decoding != nullptr && decoding->utf8;
    if (detail::convert_in_parts(in, out, conv, at_start)) return;
    detail::read_loop(in, out, conv, at_start);
}

}  // namespace tamrel
