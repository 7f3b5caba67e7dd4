#include <array>
#include <cstdint>
#include <cstring>

#include "fastpath.h"
#include "platform.h"
#include "tamrel.h"

namespace tamrel {

namespace {

constexpr Byte kTagStart = '@';
constexpr Byte kTagEnd = '=';
constexpr Byte kTilde = '~';
// Codes with these initials are written on lines of their own.
constexpr char kSetOffInitials[] = "JF$P";

constexpr std::array<bool, 256> make_set_off() {
    std::array<bool, 256> set{};
    for (const char* p = kSetOffInitials; *p != '\0'; ++p) set[static_cast<Byte>(*p)] = true;
    return set;
}

constexpr std::array<bool, 256> kSetOff = make_set_off();

const Byte* find(const Byte* from, const Byte* end, Byte b) {
    return from < end ? static_cast<const Byte*>(std::memchr(from, b, end - from)) : nullptr;
}

// Two line ends as written out, so a set-off code takes three writes.
constexpr Byte kTwoLineEnds[] = {kCr, kLf, kCr, kLf};

void set_off(Span code, TextWriter& out, bool may_hold_lf) {
    constexpr std::size_t kEnds = sizeof kTwoLineEnds;
    std::size_t free = 0;
    Byte* dst = out.room(2, free);
    if (may_hold_lf || code.len + 2 * kEnds > free) {
        out.raw(kTwoLineEnds, kEnds);
        out.text(code.ptr, code.len);
        out.raw(kTwoLineEnds, kEnds);
        return;
    }
    std::memcpy(dst, kTwoLineEnds, kEnds);
    std::memcpy(dst + kEnds, code.ptr, code.len);
    std::memcpy(dst + kEnds + code.len, kTwoLineEnds, kEnds);
    out.commit(code.len + 2 * kEnds);
}

// One code, its brackets already taken off; `may_hold_lf` unless it is
// known to lie within one line.
void write_code(Span code, TextWriter& out, Conversion& conv, bool may_hold_lf = true) {
    // An empty code counts as beginning with a byte of every set.
    if (code.len == 0) {
        if (!conv.drop.active) set_off(code, out, false);
        return;
    }
    Byte first = code[0];
    if (conv.drop.active && conv.drop.has[first]) return;
    if (kSetOff[first]) {
        set_off(code, out, may_hold_lf);
        return;
    }
    if (!lookup_code(conv.table, code, out)) {
        out.put(kTilde);
        conv.tilde_used = true;
    }
}

}  // namespace

DropList::DropList(Span chars) : active(chars.len > 0) {
    for (std::size_t i = 0; i < chars.len; ++i) has[chars[i]] = true;
}

std::size_t walk_start(Span line) {
    if (line.len == 0 || line[0] != kTagStart) return 0;
    // Tag names are short: one loop looks for the "=" and the line's end.
    for (std::size_t i = 1; i < line.len; ++i) {
        if (line[i] == kTagEnd) return i + 2 < line.len ? i + 2 : line.len;
        if (line[i] == kLf) break;
    }
    return 0;  // no tag line after all
}

std::size_t open_code(Span text, std::size_t from) {
    const Byte* end = text.ptr + text.len;
    const Byte* p = text.ptr + from;
    while (const Byte* lt = find(p, end, kCodeOpen)) {
        const Byte* gt = find(lt + 1, end, kCodeClose);
        if (gt == nullptr) return static_cast<std::size_t>(lt - text.ptr);
        p = gt + 1;
    }
    return text.len;
}

std::size_t open_code_after(Span text, std::size_t open, std::size_t from) {
    const Byte* gt = find(text.ptr + from, text.ptr + text.len, kCodeClose);
    if (gt == nullptr) return open;
    return open_code(text, static_cast<std::size_t>(gt - text.ptr) + 1);
}

bool continues_paragraph(Span line) { return line.len > 0 && line[0] != kLf && line[0] != kTagStart; }

namespace {

// Writes text[i..n) up to the next "<" straight into the output buffer, the
// three blank bytes as blanks and LF as CR LF; returns where it stopped.
template <class Kernel>
std::size_t copy_text(const Byte* p, std::size_t i, std::size_t n, TextWriter& out) {
    constexpr std::size_t kLineEndRoom = 2;
    while (i < n) {
        std::size_t free = 0;
        Byte* dst = out.room(kLineEndRoom, free);
        std::size_t w = 0;
        // Room for one more translated byte stays after every copied run.
        while (i < n && free - w >= kLineEndRoom) {
            std::size_t limit = n - i < free - w - 1 ? n - i : free - w - 1;
            std::size_t k = Kernel::copy_plain(p + i, limit, dst + w);
            i += k;
            w += k;
            if (k == limit) continue;
            if (p[i] == kCodeOpen) {
                out.commit(w);
                return i;
            }
            dst[w++] = kCr;
            dst[w++] = kLf;
            ++i;
        }
        out.commit(w);
    }
    return n;
}

// Codes are short: a plain loop finds their end faster than a call.
const Byte* find_code_end(const Byte* from, const Byte* end) {
    constexpr std::ptrdiff_t kShortCode = 16;
    const Byte* stop = end - from > kShortCode ? from + kShortCode : end;
    for (const Byte* q = from; q < stop; ++q)
        if (*q == kCodeClose) return q;
    return find(stop, end, kCodeClose);
}

// Converts the line; with `stop_at_open`, stops instead at the first "<"
// that has no ">" after it, leaving it unwritten, and returns its position.
template <class Kernel>
std::size_t walk_line(Span line, TextWriter& out, Conversion& conv, bool stop_at_open) {
    const Byte* p = line.ptr;
    const std::size_t n = line.len;
    std::size_t i = n > 0 && p[0] == kTagStart ? walk_start(line) : 0;
    bool closes = true;  // false once no ">" is left in the line
    while ((i = copy_text<Kernel>(p, i, n, out)) < n) {
        const Byte* gt = closes ? find_code_end(p + i + 1, p + n) : nullptr;
        if (gt == nullptr) {
            if (stop_at_open) return i;
            closes = false;  // an unclosed "<" is an ordinary byte
            out.put(kCodeOpen);
            ++i;
            continue;
        }
        write_code(Span(p + i + 1, static_cast<std::size_t>(gt - (p + i + 1))), out, conv);
        i = static_cast<std::size_t>(gt - p) + 1;
    }
    return n;
}

// ---- Whole lines as read: CR LF not yet made LF ----------------------------

// Where the walk over the line at `begin` starts, as walk_start finds it on
// the line with CR LF made LF; `consumed` when that is past the line's end.
template <class Kernel>
std::size_t raw_walk_start(const Byte* p, std::size_t begin, std::size_t n, bool& consumed) {
    consumed = false;
    if (p[begin] != kTagStart) return begin;
    const Byte* eq = Kernel::find_in_line(p + begin + 1, p + n, kTagEnd);
    if (eq == nullptr) return begin;
    auto j = static_cast<std::size_t>(eq - p);
    // The byte after "=" is skipped; a CR LF there is one byte, an LF.
    std::size_t skip = p[j + 1] == kCr && j + 2 < n && p[j + 2] == kLf ? 2 : 1;
    consumed = p[j + skip] == kLf;
    return j + skip + 1;
}

// One pass over whole lines: runs go straight into the output buffer, and
// the buffer is handed back to the writer only around a code. The CR of a
// CR LF is copied as it stands, so its LF goes out alone.
template <class Kernel>
std::size_t walk_raw_lines(Span text, TextWriter& out, Conversion& conv) {
    constexpr std::size_t kLineEndRoom = 2;
    const Byte* p = text.ptr;
    const std::size_t n = text.len;
    std::size_t free = 0;
    std::size_t w = 0;
    Byte* dst = out.room(kLineEndRoom, free);
    std::size_t i = 0;
    while (i < n) {
        std::size_t begin = i;
        bool consumed = false;
        i = raw_walk_start<Kernel>(p, begin, n, consumed);
        while (!consumed) {
            if (free - w < kLineEndRoom) {
                out.commit(w);
                dst = out.room(kLineEndRoom, free);
                w = 0;
            }
            // The text ends in LF, so a run that fills `limit` is out of room.
            std::size_t limit = n - i < free - w - 1 ? n - i : free - w - 1;
            std::size_t k = Kernel::copy_plain(p + i, limit, dst + w);
            i += k;
            w += k;
            if (k == limit) continue;
            if (p[i] == kLf) {
                if (i == begin || p[i - 1] != kCr) dst[w++] = kCr;
                dst[w++] = kLf;
                ++i;
                break;
            }
            out.commit(w);
            const Byte* gt = Kernel::find_in_line(p + i + 1, p + n, kCodeClose);
            if (gt == nullptr) return i;  // an open code: the caller joins lines
            write_code(Span(p + i + 1, static_cast<std::size_t>(gt - (p + i + 1))), out, conv, false);
            i = static_cast<std::size_t>(gt - p) + 1;
            dst = out.room(kLineEndRoom, free);
            w = 0;
        }
    }
    out.commit(w);
    return n;
}

}  // namespace

#if TAMREL_HAVE_SSE2
using FastKernel = Sse2Kernel;
#else
using FastKernel = PortableKernel;
#endif

void convert_line(Span line, TextWriter& out, Conversion& conv) {
    walk_line<FastKernel>(line, out, conv, false);
}

std::size_t convert_closed_part(Span line, TextWriter& out, Conversion& conv) {
    return walk_line<FastKernel>(line, out, conv, true);
}

std::size_t convert_read_lines(Span text, TextWriter& out, Conversion& conv) {
    return walk_raw_lines<FastKernel>(text, out, conv);
}

std::size_t convert_read_lines_portable(Span text, TextWriter& out, Conversion& conv) {
    return walk_raw_lines<PortableKernel>(text, out, conv);
}

void convert_line_portable(Span line, TextWriter& out, Conversion& conv) {
    walk_line<PortableKernel>(line, out, conv, false);
}

std::size_t convert_closed_part_portable(Span line, TextWriter& out, Conversion& conv) {
    return walk_line<PortableKernel>(line, out, conv, true);
}

}  // namespace tamrel
