/*
 * Walks the document forward in two passes. The first reads every line that begins before
 * kExactFrom and follows a code over line ends; the second goes from one rarely seen byte to the
 * next and reads just the line around it. The text before and after a code is fed in separate
 * calls, so letters that a code parts are not counted as a pair.
 */
#include "guess/running_text.h"

namespace tamrel::guessing {
namespace {

// One past the line feed, where the next line begins, or `end` for a last line without one.
const Byte* line_end(const Byte* from, const Byte* end) {
    const Byte* lf = find_in(from, end, kLf);
    return lf == nullptr ? end : lf + 1;
}

}  // namespace

void feed_document(Span doc, Evidence& ev) {
    const Byte* p = doc.ptr;
    const Byte* const end = doc.end();
    const Byte* no_close_before = p;  // no ">" closes a "<" before here
    const Byte* line = p;
    while (line < end && static_cast<std::size_t>(line - p) < kExactFrom) {
        ev.next_stretch();
        const Byte* eol = line_end(line, end);
        bool whole_line = false;
        const Byte* at =
            p + past_tag_prefix(doc, static_cast<std::size_t>(line - p), whole_line, find_in_line_bytes);
        while (at < eol) {
            const Byte* lt = find_in(at, eol, kCodeOpen);
            if (lt == nullptr) {
                ev.feed(at, static_cast<std::size_t>(eol - at));
                break;
            }
            ev.feed(at, static_cast<std::size_t>(lt - at));
            at = lt;
            // An earlier search found no ">" up to no_close_before, so this "<" is text too.
            // Searching again for each would make a long run of them quadratic.
            if (lt < no_close_before) {
                ev.feed(lt, 1);
                ++at;
                continue;
            }
            const Byte* gt = find_in(lt + 1, eol, kCodeClose);
            // A code left open in its line goes on while the paragraph does.
            const Byte* next = eol;
            while (gt == nullptr && next < end) {
                const Byte* next_eol = line_end(next, end);
                if (!continues_paragraph(Span(next, static_cast<std::size_t>(next_eol - next)))) break;
                gt = find_in(next, next_eol, kCodeClose);
                // The text goes on behind the ">", so the line being read now ends where that one
                // does.
                if (gt != nullptr) eol = next_eol;
                next = next_eol;
            }
            if (gt == nullptr) {
                no_close_before = next;
                ev.feed(lt, 1);
                ++at;
                continue;
            }
            at = gt + 1;
        }
        line = eol;
    }
    const Byte* const rest = line;
    for (const Byte* q = rest; q < end;) {
        q = next_high(q, end);
        if (q == end) break;
        // The counts grow as lines are fed, so a byte stops calling for its line after eight.
        if (ev.seen(*q) >= kRareSeen) {
            ++q;
            continue;
        }
        // Skipped bytes may have left q in mid-line. Stopping at `rest` keeps out what the first
        // pass has fed.
        const Byte* from = q;
        while (from > rest && from[-1] != kLf) --from;
        line = from;
        ev.next_stretch();
        const Byte* eol = line_end(q, end);
        bool whole_line = false;
        const Byte* at =
            p + past_tag_prefix(doc, static_cast<std::size_t>(line - p), whole_line, find_in_line_bytes);
        while (at < eol) {
            const Byte* lt = find_in(at, eol, kCodeOpen);
            const Byte* gt = lt == nullptr ? nullptr : find_in(lt + 1, eol, kCodeClose);
            // Without a ">" in this line, the rest of it is text, "<" included.
            if (gt == nullptr) {
                ev.feed(at, static_cast<std::size_t>(eol - at));
                break;
            }
            ev.feed(at, static_cast<std::size_t>(lt - at));
            at = gt + 1;
        }
        q = eol;
    }
}

}  // namespace tamrel::guessing
