#include <array>
#include <cstdint>
#include <cstring>

#include "codeindex.h"
#include "fastpath.h"
#include "platform.h"
#include "tamrel.h"

namespace tamrel {

namespace {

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

// The rest of one line from `i` on, as walk_raw_lines converts it, through
// the writer: returns where the next line begins, or the "<" of an open
// code with `open` set.
template <class Kernel>
std::size_t raw_line_rest(const Byte* p, std::size_t i, std::size_t n, TextWriter& out, Conversion& conv,
                          bool& open) {
    constexpr std::size_t kLineEndRoom = 2;
    if ((i == 0 || p[i - 1] == kLf) && p[i] == kTagStart) {
        bool consumed = false;
        i = raw_walk_start<Kernel>(p, i, n, consumed);
        if (consumed) return i;
    }
    for (;;) {
        std::size_t free = 0;
        Byte* dst = out.room(kLineEndRoom, free);
        std::size_t w = 0;
        while (free - w >= kLineEndRoom) {
            // The text ends in LF, so a run that fills `limit` is out of room.
            std::size_t limit = n - i < free - w - 1 ? n - i : free - w - 1;
            std::size_t k = Kernel::copy_plain(p + i, limit, dst + w);
            i += k;
            w += k;
            if (k == limit) continue;
            if (p[i] == kLf) {
                if (i == 0 || p[i - 1] != kCr) dst[w++] = kCr;
                dst[w++] = kLf;
                out.commit(w);
                return i + 1;
            }
            out.commit(w);
            const Byte* gt = Kernel::find_in_line(p + i + 1, p + n, kCodeClose);
            if (gt == nullptr) {
                open = true;
                return i;
            }
            write_code(Span(p + i + 1, static_cast<std::size_t>(gt - (p + i + 1))), out, conv, false);
            i = static_cast<std::size_t>(gt - p) + 1;
            dst = out.room(kLineEndRoom, free);
            w = 0;
        }
        out.commit(w);
    }
}

// Where the fast loop writes: straight into the writer's buffer, handed
// back to it only when the room runs low.
class OutCursor {
public:
    explicit OutCursor(TextWriter& out) : out_(out) { take(0); }
    ~OutCursor() { out_.commit(static_cast<std::size_t>(at - start_)); }
    OutCursor(const OutCursor&) = delete;
    OutCursor& operator=(const OutCursor&) = delete;

    // Whether `want` bytes fit; flushes the writer when they do not.
    bool reserve(std::size_t want) {
        if (static_cast<std::size_t>(end_ - at) >= want) return true;
        out_.commit(static_cast<std::size_t>(at - start_));
        take(want);
        return static_cast<std::size_t>(end_ - at) >= want;
    }
    // The writer itself, for output that does not fit; `at` is valid again
    // after `resume`.
    TextWriter& writer() {
        out_.commit(static_cast<std::size_t>(at - start_));
        start_ = at;
        return out_;
    }
    void resume() { take(0); }

    Byte* at = nullptr;

private:
    void take(std::size_t want) {
        std::size_t free = 0;
        at = start_ = out_.room_for(want, free);
        end_ = at + free;
    }

    TextWriter& out_;
    Byte* start_ = nullptr;
    Byte* end_ = nullptr;
};

// Room the fast loop keeps for a window stored whole past the output.
constexpr std::size_t kWindowRoom = kWindow;

// Copies bytes that may overrun `n` by up to kPrefixPadding when that is
// safe, else exactly; `dst` has room for kPrefixPadding more.
inline void copy_short(Byte* dst, const Byte* src, std::size_t n, bool may_overrun) {
    if (may_overrun && n <= kPrefixPadding)
        std::memcpy(dst, src, kPrefixPadding);
    else
        std::memcpy(dst, src, n);
}

// One code within a line, as write_code writes it, but straight into the
// cursor's room when it fits. `overrun` tells whether the code's bytes may
// be read kPrefixPadding past their start.
void put_code(Span code, OutCursor& out, Conversion& conv, bool overrun) {
    constexpr std::size_t kEnds = sizeof kTwoLineEnds;
    if (!conv.drop.active) {
        if (code.len == 0 || kSetOff[code[0]]) {
            if (out.reserve(code.len + 2 * kEnds + kPrefixPadding + kWindowRoom)) {
                std::memcpy(out.at, kTwoLineEnds, kEnds);
                copy_short(out.at + kEnds, code.ptr, code.len, overrun);
                std::memcpy(out.at + kEnds + code.len, kTwoLineEnds, kEnds);
                out.at += code.len + 2 * kEnds;
                return;
            }
        } else if (code.len <= kIndexedPrefix && !conv.table.prefix_slots.empty()) {
            const CodevalTable::PrefixSlot& s =
                conv.table
                    .prefix_slots[overrun ? find_slot_short(conv.table, code) : find_slot(conv.table, code)];
            if (s.code_len == 0) {
                conv.tilde_used = true;
                if (out.reserve(1 + kWindowRoom)) {
                    *out.at++ = kTilde;
                    return;
                }
                out.writer().put(kTilde);
                out.resume();
                return;
            }
            if (out.reserve(s.output_len + kPrefixPadding + kWindowRoom)) {
                copy_short(out.at, conv.table.prefix_bytes.data() + s.output_at, s.output_len, true);
                out.at += s.output_len;
                return;
            }
        }
    }
    write_code(code, out.writer(), conv, false);
    out.resume();
}

// Bytes a window is read past its start: itself and a second window copied
// from any byte in it.
constexpr std::size_t kWindowReach = 2 * kWindow;

// Past the tag prefixes of the lines from the line start `i` on; a tag line
// with nothing after its prefix goes with no line end at all.
template <class Kernel>
std::size_t past_tags(const Byte* p, std::size_t i, std::size_t n) {
    while (i < n && p[i] == kTagStart) {
        bool consumed = false;
        std::size_t from = raw_walk_start<Kernel>(p, i, n, consumed);
        if (!consumed) return from;  // at the "@" itself when it is no tag
        i = from;
    }
    return i;
}

// The bytes at the bits of `may_blank` (of the kWindow at src and dst) as
// they are written outside codes. Most windows hold one such byte or none,
// so the first is mended without asking: with none, the window's last
// byte is written as it was already.
inline void mend_blanks(const Byte* src, Byte* dst, std::uint64_t may_blank) {
    constexpr std::uint64_t kLast = std::uint64_t{1} << (kWindow - 1);
    auto first = static_cast<unsigned>(__builtin_ctzll(may_blank | kLast));
    dst[first] = kOutside[src[first]];
    for (may_blank &= may_blank - 1; may_blank != 0; may_blank &= may_blank - 1) {
        auto k = static_cast<unsigned>(__builtin_ctzll(may_blank));
        dst[k] = kOutside[src[k]];
    }
}

// Whole windows of bytes at a time while the text and the room last: each
// is copied as it is, then the few bytes that need more are mended in the
// copy, and only those that change the length stop it. Returns where it
// stopped, or the "<" of an open code with `open` set.
template <class Kernel>
std::size_t fast_lines(const Byte* p, std::size_t i, std::size_t n, OutCursor& out, Conversion& conv,
                       bool& open) {
    while (n - i >= kWindowReach) {
        if (!out.reserve(kWindowRoom)) return i;
        const std::size_t base = i;
        const WindowScan w = Kernel::scan_window(p + base, base > 0 ? p[base - 1] : kLf, out.at);
        mend_blanks(p + base, out.at, w.blanks);
        std::uint64_t ends = w.ends;
        while (ends != 0) {
            auto e = static_cast<unsigned>(__builtin_ctzll(ends));
            ends &= ends - 1;
            out.at += base + e - i;
            i = base + e;
            Byte b = p[i];
            if (b == kCodeOpen) {
                const Byte* gt = Kernel::find_in_line(p + i + 1, p + n, kCodeClose);
                if (gt == nullptr) {
                    open = true;
                    return i;
                }
                bool overrun = gt + kPrefixPadding <= p + n;
                put_code(Span(p + i + 1, static_cast<std::size_t>(gt - (p + i + 1))), out, conv, overrun);
                i = static_cast<std::size_t>(gt - p) + 1;
            } else if (b == kLf) {
                if (!out.reserve(2 + kWindowRoom)) return i;
                out.at[0] = kCr;
                out.at[1] = kLf;
                out.at += 2;
                ++i;
            } else {  // an "@" that begins a line
                std::size_t from = past_tags<Kernel>(p, i, n);
                if (from == i) continue;  // no tag: an ordinary byte
                i = from;
            }
            if (i >= base + kWindow) break;
            ends &= ~std::uint64_t{0} << (i - base);
            if (!out.reserve(kWindowRoom)) return i;
            std::memcpy(out.at, p + i, kWindow);
            mend_blanks(p + i, out.at, w.blanks >> (i - base));
        }
        if (i < base + kWindow) {
            out.at += base + kWindow - i;
            i = base + kWindow;
        }
    }
    return i;
}

// One pass over whole lines: the fast loop while it can go on, the rest of
// a line through the writer where it stops. The CR of a CR LF is copied as
// it stands, so its LF goes out alone.
template <class Kernel>
std::size_t walk_raw_lines(Span text, TextWriter& out, Conversion& conv) {
    const Byte* p = text.ptr;
    const std::size_t n = text.len;
    std::size_t i = 0;
    bool open = false;
    while (i < n) {
        if constexpr (Kernel::kWindows) {
            OutCursor cursor(out);
            i = fast_lines<Kernel>(p, i, n, cursor, conv, open);
        }
        if (open || i == n) break;
        i = raw_line_rest<Kernel>(p, i, n, out, conv, open);
        if (open) break;
    }
    return i;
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
