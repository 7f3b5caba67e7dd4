// A document converted: in parts when that pays, else by the read loop,
// which each part runs too.
#include "convert/convert.h"
#include "convert/open_code.h"
#include "convert/parts.h"
#include "convert/state.h"
#include "text/charset.h"
#include "text/find_byte.h"
#include "text/textio.h"

namespace tamrel {
namespace {

// Converts what `in` holds from where it stands, on this thread: hands the
// converter the lines read so far in one piece, and a code that runs over
// line ends the lines of its paragraph joined up to its ">".
void read_loop(TextReader& in, TextWriter& out, Conversion& conv) {
    // Read as UTF-8, a document's byte-order mark is no text, and the line
    // after it may be a tag line. A part of a large input begins with a line
    // that continues no paragraph, never with a mark.
    const Decoding* decoding = conv.codes.decoding();
    bool at_start = decoding != nullptr && decoding->utf8;
    Bytes joined;
    Span text;
    bool have = false;     // `text` is a line read but not yet converted
    std::size_t from = 0;  // where `text` is yet to be converted: past a ">" unread
    while (out.ok()) {
        if (!have && !in.next_lines(text)) return;
        have = false;
        if (at_start) {
            text = past_utf8_bom(text);
            at_start = false;
        }
        std::size_t open = convert_lines(Kernel::fastest, text, out, conv, from);
        from = 0;
        conv.record.count_lines(text.ptr + open);
        if (open == text.len) continue;
        // The line with the open code, from its "<"; text before it came out
        // the same however the code ends.
        in.unread(text.len - open);
        Span line;
        in.next_raw_line(line);
        joined.assign(line.ptr, line.end());
        open = 0;
        bool closed = false;
        std::size_t last = 0;  // where the last line joined begins
        while (!closed && (have = in.next_raw_line(text)) && continues_paragraph(text)) {
            last = joined.size();
            joined.insert(joined.end(), text.ptr, text.end());
            open = detail::open_code_after(Span(joined), open, last);
            closed = open == joined.size();
        }
        if (!closed) {
            // The "<" stays an ordinary byte; the line that ended the
            // paragraph has not been converted yet.
            convert_joined(Span(joined), out, conv);
            continue;
        }
        // Joined up to the ">" that closed the last code; the rest of its
        // line, which leaves no code open, is read again with the lines after
        // it from that ">" on.
        const auto gt = static_cast<std::size_t>(
            find_byte(joined.data() + last, joined.data() + joined.size(), kCodeClose) - joined.data());
        convert_joined(Span(joined.data(), gt + 1), out, conv);
        in.unread(joined.size() - gt);
        have = false;
        from = 1;
    }
}

}  // namespace

void convert_stream(TextReader& in, TextWriter& out, Conversion& conv) {
    if (detail::convert_in_parts(in, out, conv, read_loop)) return;
    read_loop(in, out, conv);
}

}  // namespace tamrel
