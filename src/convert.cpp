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
    const Byte* end() const { return end_; }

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
            if (out.reserve(code.len + 2 * kEnds + kPrefixPadding)) {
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
                if (out.reserve(1)) {
                    *out.at++ = kTilde;
                    return;
                }
                out.writer().put(kTilde);
                out.resume();
                return;
            }
            if (out.reserve(s.output_len + kPrefixPadding)) {
                copy_short(out.at, conv.table.prefix_bytes.data() + s.output_at, s.output_len, true);
                out.at += s.output_len;
                return;
            }
        }
    }
    write_code(code, out.writer(), conv, false);
    out.resume();
}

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

// ---- The block loop ----------------------------------------------------------

constexpr std::size_t kMemoEntries = 512;

inline std::size_t memo_slot(std::uint64_t low, std::uint64_t high, std::size_t len) {
    std::uint64_t h = (low * 0x9E3779B97F4A7C15ull) ^ (high * 0xC2B2AE3D27D4EB4Full) ^ len;
    return static_cast<std::size_t>(h >> 40) & (kMemoEntries - 1);
}

// What write_code writes for `code`, a code within a line of at most
// kKeyBytes bytes, put in `entry`; false when it is no such short text.
bool fill_memo(CodeMemo::Entry& entry, Span code, const Conversion& conv) {
    constexpr std::size_t kEnds = sizeof kTwoLineEnds;
    Byte* out = entry.output.data();
    std::size_t len = 0;
    entry.tilde = false;
    bool dropped = conv.drop.active && (code.len == 0 || conv.drop.has[code[0]]);
    if (dropped) {
        len = 0;
    } else if (code.len == 0 || kSetOff[code[0]]) {
        std::memcpy(out, kTwoLineEnds, kEnds);
        std::memcpy(out + kEnds, code.ptr, code.len);
        std::memcpy(out + kEnds + code.len, kTwoLineEnds, kEnds);
        len = code.len + 2 * kEnds;
    } else if (conv.table.prefix_slots.empty()) {
        return false;  // no index: the general lookup answers
    } else {
        const CodevalTable::PrefixSlot& slot = conv.table.prefix_slots[find_slot_short(conv.table, code)];
        if (slot.code_len == 0) {
            out[0] = kTilde;
            len = 1;
            entry.tilde = true;
        } else {
            if (slot.output_len > CodeMemo::kOutputBytes) return false;
            std::memcpy(out, conv.table.prefix_bytes.data() + slot.output_at, slot.output_len);
            len = slot.output_len;
        }
    }
    entry.code_len = static_cast<std::uint8_t>(code.len);
    entry.output_len = static_cast<std::uint8_t>(len);
    return true;
}

// Room the block loop asks for before each run end: a gap copied whole
// and what a code within a line writes through the memo.
constexpr std::size_t kEventRoom = kGapCopy + CodeMemo::kOutputBytes;
// Bytes read past the last window of a block: a code's first block and key.
constexpr std::size_t kBlockTail = 2 * CodeMemo::kKeyBytes;

// The block loop's place in the output, kept in registers: stores through
// a byte pointer could otherwise alias the cursor's own members.
struct FastOut {
    explicit FastOut(OutCursor& c) : cursor(c), at(c.at), end(c.end()) {}
    // Whether kEventRoom bytes fit; flushes when they do not.
    bool reserve() {
        if (static_cast<std::size_t>(end - at) >= kEventRoom) return true;
        cursor.at = at;
        bool ok = cursor.reserve(kEventRoom);
        at = cursor.at;
        end = cursor.end();
        return ok;
    }
    void sync() { cursor.at = at; }
    void resync() {
        at = cursor.at;
        end = cursor.end();
    }
    OutCursor& cursor;
    Byte* at;
    const Byte* end;
};

// Writes the staged bytes from `i` up to `to`, the stage starting at `base`;
// false, with `i` where it got to, when the output has no room.
template <class Kernel>
bool copy_gap(const Stage& stage, std::size_t base, std::size_t& i, std::size_t to, FastOut& out) {
    // Most gaps are short and the room is there: one test for both.
    if (to - i > kGapCopy || static_cast<std::size_t>(out.end - out.at) < kEventRoom) {
        while (to - i > kGapCopy) {
            if (!out.reserve()) return false;
            Kernel::copy_gap_block(out.at, stage.text.data() + (i - base));
            out.at += kGapCopy;
            i += kGapCopy;
        }
        if (!out.reserve()) return false;
    }
    Kernel::copy_gap_block(out.at, stage.text.data() + (i - base));
    out.at += to - i;
    i = to;
    return true;
}

// The ">" that closes the code opening at `lt` within its line, or null.
template <class Kernel>
const Byte* code_close(const Byte* lt, const Byte* end) {
    if (unsigned m = Kernel::close_or_lf(lt + 1)) {
        const Byte* q = lt + 1 + __builtin_ctz(m);
        return *q == kCodeClose ? q : nullptr;
    }
    return Kernel::find_in_line(lt + 1 + CodeMemo::kKeyBytes, end, kCodeClose);
}

// One code within a line, through the memo when it is short: the code is
// readable for kKeyBytes bytes and `out` has room for kOutputBytes.
template <class Kernel>
void put_code_memo(Span code, FastOut& out, Conversion& conv, CodeMemo::Entry* memo, bool overrun,
                   bool& tilde) {
    if (code.len <= CodeMemo::kKeyBytes) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        Kernel::code_key(code.ptr, code.len, low, high);
        CodeMemo::Entry& entry = memo[memo_slot(low, high, code.len)];
        bool known = entry.code_len == code.len && entry.key_low == low && entry.key_high == high;
        if (!known) {
            entry.key_low = low;
            entry.key_high = high;
            entry.code_len = CodeMemo::kNone;
            known = fill_memo(entry, code, conv);
        }
        if (known) {
            std::memcpy(out.at, entry.output.data(), CodeMemo::kOutputBytes);
            out.at += entry.output_len;
            tilde |= entry.tilde;
            return;
        }
    }
    out.sync();
    put_code(code, out.cursor, conv, overrun);
    out.resync();
}

// Blocks of input at a time while the text and the room last: a block is
// staged with its blank bytes made blanks and its run ends listed, then
// written gap by gap. Returns where it stopped, or the "<" of an open code
// with `open` set.
template <class Kernel>
std::size_t fast_lines(const Byte* p, std::size_t i, std::size_t n, OutCursor& cursor, Conversion& conv,
                       bool& open) {
    if (conv.memo.entries.empty()) conv.memo.entries.resize(kMemoEntries);
    CodeMemo::Entry* memo = conv.memo.entries.data();
    FastOut out(cursor);
    if (!out.reserve()) return i;  // a writer too small for the loop
    Stage stage;
    bool tilde = false;    // some code went through the memo as "~"
    bool stopped = false;  // by an open code or want of room
    while (!stopped && n - i >= kWindow + kBlockTail) {
        const std::size_t base = i;
        const std::size_t room = n - base - kBlockTail < kBlockBytes ? n - base - kBlockTail : kBlockBytes;
        const std::size_t windows = room / kWindow;
        const std::size_t count = Kernel::scan_block(p + base, windows, base > 0 ? p[base - 1] : kLf, stage);
        for (std::size_t k = 0; k < count && !stopped; ++k) {
            const std::size_t e = base + stage.ends[k];
            if (e < i) continue;  // within what was written already
            if (!copy_gap<Kernel>(stage, base, i, e, out)) {
                stopped = true;
            } else if (p[e] == kCodeOpen) {
                const Byte* gt = code_close<Kernel>(p + e, p + n);
                if (gt == nullptr) {
                    open = stopped = true;
                    break;
                }
                put_code_memo<Kernel>(Span(p + e + 1, static_cast<std::size_t>(gt - (p + e + 1))), out, conv,
                                      memo, gt + kPrefixPadding <= p + n, tilde);
                i = static_cast<std::size_t>(gt - p) + 1;
            } else if (p[e] == kLf) {
                out.at[0] = kCr;
                out.at[1] = kLf;
                out.at += 2;
                i = e + 1;
            } else if (e == 0 || p[e - 1] == kLf) {
                i = past_tags<Kernel>(p, e, n);  // e itself when it is no tag
            }
        }
        const std::size_t end = base + windows * kWindow;
        if (!stopped && i < end) stopped = !copy_gap<Kernel>(stage, base, i, end, out);
    }
    out.sync();
    if (tilde) conv.tilde_used = true;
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

bool have_avx2() {
#if TAMREL_HAVE_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    return avx2;
#else
    return false;
#endif
}

#if TAMREL_HAVE_AVX2
namespace {

// The whole loop built for AVX2, so that its copies take 32 bytes at a time
// as well.
TAMREL_TARGET_AVX2 __attribute__((flatten)) std::size_t walk_raw_lines_avx2(Span text, TextWriter& out,
                                                                            Conversion& conv) {
    return walk_raw_lines<Avx2Kernel>(text, out, conv);
}

}  // namespace
#endif

std::size_t convert_read_lines(Span text, TextWriter& out, Conversion& conv) {
    return have_avx2() ? convert_read_lines_avx2(text, out, conv) : convert_read_lines_sse2(text, out, conv);
}

std::size_t convert_read_lines_sse2(Span text, TextWriter& out, Conversion& conv) {
    return walk_raw_lines<FastKernel>(text, out, conv);
}

std::size_t convert_read_lines_avx2(Span text, TextWriter& out, Conversion& conv) {
#if TAMREL_HAVE_AVX2
    if (have_avx2()) return walk_raw_lines_avx2(text, out, conv);
#endif
    return convert_read_lines_sse2(text, out, conv);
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
