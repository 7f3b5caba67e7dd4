// The rules, one line at a time: tag prefixes, runs of ordinary bytes,
// line ends, decoded bytes and codes, with any kernel's run copy.
#ifndef TAMREL_CONVERT_LINE_RULES_H
#define TAMREL_CONVERT_LINE_RULES_H

#include <cstddef>

#include "convert/convert.h"
#include "convert/kernels.h"
#include "convert/put_code.h"
#include "text/charset.h"
#include "text/find_byte.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel::detail {

// How far a conversion goes: to the end of the line it starts in, stopping
// at a code left open there; or over all of the text, codes running over
// line ends and a "<" left open written as it is.
enum class Reach { line, text };

// Writes the run of ordinary bytes from `i` on, up to the next byte that
// stops a copy or `n`, straight into the writer's buffer; returns where it
// stopped.
template <class Kernel, Mode M>
std::size_t copy_run(const Byte* p, std::size_t i, std::size_t n, TextWriter& out) {
    while (i < n) {
        Byte* dst = out.room(1);
        auto free = static_cast<std::size_t>(out.limit() - dst);
        std::size_t limit = n - i < free ? n - i : free;
        std::size_t k = Kernel::template copy_plain<M>(p + i, limit, dst);
        out.advance(dst + k);
        i += k;
        if (k < limit) break;
    }
    return i;
}

// The line end at the LF at i: its CR was written already when the text
// had one there.
inline void put_line_end(Span text, std::size_t i, TextWriter& out) {
    const bool cr_written = i > 0 && pairs_with_lf(text, i - 1);
    out.raw(kLineEndOut + cr_written, sizeof kLineEndOut - cr_written);
}

// The character of the document's set that begins at i, a byte from 0x80
// on; returns where the next one begins.
inline std::size_t put_decoded(Span text, std::size_t i, const Conversion& conv, TextWriter& out) {
    Byte* dst = out.room(kMostDecodedBytes);
    i += conv.codes.decoding()->write(text.ptr + i, text.end(), dst, Place::text);
    out.advance(dst);
    return i;
}

// Converts `text` from `i` on, as far as `reach` says; returns where it
// stopped: past the line's LF, at the end, or at the "<" of a code left open
// in the line with `open` set.
template <class Kernel, Mode M>
std::size_t convert_from(Span text, std::size_t i, Reach reach, TextWriter& out, Conversion& conv,
                         bool& open) {
    const Byte* p = text.ptr;
    const std::size_t n = text.len;
    if (at_line_start(text, i)) {
        bool whole_line = false;
        i = past_tag_prefix(text, i, whole_line, Kernel::find_in_line);
        if (whole_line && reach == Reach::line) return i;
    }
    bool closes = true;  // false once no ">" is left in the text
    while ((i = copy_run<Kernel, M>(p, i, n, out)) < n) {
        if (p[i] == kLf) {
            put_line_end(text, i, out);
            if (reach == Reach::line) return i + 1;
            ++i;
            continue;
        }
        if (is_decoded<M>(p[i])) {
            i = put_decoded(text, i, conv, out);
            continue;
        }
        const Byte* gt = nullptr;
        if (closes)
            gt = reach == Reach::line ? Kernel::find_in_line(p + i + 1, p + n, kCodeClose)
                                      : find_byte(p + i + 1, p + n, kCodeClose);
        if (gt == nullptr) {
            if (reach == Reach::line) {
                open = true;
                return i;
            }
            closes = false;  // a "<" left open is an ordinary byte
            out.put(kCodeOpen);
            ++i;
            continue;
        }
        const Span code(p + i + 1, static_cast<std::size_t>(gt - (p + i + 1)));
        // Kernels without a block loop meet every code here.
        put_code(code, p + i, out, conv);
        i = static_cast<std::size_t>(gt - p) + 1;
    }
    return n;
}

}  // namespace tamrel::detail

#endif
