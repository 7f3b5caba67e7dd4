// The block loop, the fast path of whole lines: blocks of text staged by a
// kernel, then written gap by gap, with codes met again written from the
// memo. Where it stops, the rules (line_rules.h) go on.
#ifndef TAMREL_CONVERT_BLOCK_LOOP_H
#define TAMREL_CONVERT_BLOCK_LOOP_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/convert.h"
#include "convert/kernels.h"
#include "convert/memo.h"
#include "convert/put_code.h"
#include "convert/state.h"
#include "text/charset.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel::detail {

// Decoded bytes written at one run end at the most, but for the rest of a
// UTF-8 sequence begun within them.
constexpr std::size_t kMostDecodedRun = 32;
constexpr std::size_t kMostDecodedOut = kMostPerDecodedByte * (kMostDecodedRun + kMostDecodedBytes - 1);
// Room the block loop makes sure of before each run end: a gap copied
// whole, and what a code writes through the memo or a run of decoded bytes.
constexpr std::size_t kEventRoom = kGapCopy + std::max(CodeMemo::kOutputBytes, kMostDecodedOut);
static_assert(kEventRoom <= kLeastWriteBuffer, "every writer has the room the block loop asks for");
static_assert(CodeMemo::kOutputBytes == kCodeCopy, "a memo entry's output is copied whole");
// Bytes read past the last window of a block: a code's first block and key.
constexpr std::size_t kBlockTail = 2 * CodeMemo::kKeyBytes;

// The block loop's place in the writer's buffer, kept in registers: stores
// through a byte pointer could otherwise alias the writer's own members.
struct Window {
    explicit Window(TextWriter& w) : out(w) { take(); }
    // Whether the room of one event is there: one comparison.
    bool has_room() const { return at <= last; }
    void reserve() {
        if (has_room()) return;
        out.advance(at);
        take();
    }
    // The writer itself, for output that does not fit the window; the
    // window is taken again when the returned object goes.
    struct Lent {
        Window& w;
        ~Lent() { w.take(); }
        Lent(const Lent&) = delete;
        Lent& operator=(const Lent&) = delete;
    };
    Lent lend() {
        out.advance(at);
        return Lent{*this};
    }
    TextWriter& out;
    Byte* at = nullptr;
    const Byte* last = nullptr;  // the last place an event's room begins at

private:
    void take() {
        at = out.room(kEventRoom);
        last = out.limit() - kEventRoom;
    }
};

// Writes the staged bytes from `i` up to `to`, the stage starting at `base`;
// false, writing nothing, when `to` lies within what was written already.
template <class Kernel>
bool copy_gap(const Stage& stage, std::size_t base, std::size_t& i, std::size_t to, Window& w) {
    // Most gaps are short and the room is there: one test for both, which a
    // `to` before `i` fails too, wrapping round.
    if (to - i > kGapCopy || !w.has_room()) {
        if (to < i) return false;
        while (to - i > kGapCopy) {
            w.reserve();
            Kernel::copy_gap_block(w.at, stage.text.data() + (i - base));
            w.at += kGapCopy;
            i += kGapCopy;
        }
        w.reserve();
    }
    Kernel::copy_gap_block(w.at, stage.text.data() + (i - base));
    w.at += to - i;
    i = to;
    return true;
}

// Keeps what a short code is written as in `entry`; false when it does not
// fit there. A "~" is noted here, once for every later time the code is
// written from the memo. Rare: kept out of the block loop.
inline __attribute__((noinline)) bool fill_memo(CodeMemo::Entry& entry, Span code, Conversion& conv) {
    bool tilde = false;
    const Byte* end = write_code_within(code, entry.output.data(), CodeMemo::kOutputBytes, conv, tilde);
    // A code kept for the list of unmatched ones goes the long way each time.
    if (end == nullptr || (tilde && conv.lists_unmatched())) return false;
    entry.code_len = static_cast<std::uint8_t>(code.len);
    entry.output_len = static_cast<std::uint8_t>(end - entry.output.data());
    if (tilde) conv.record.tilde_used = true;
    return true;
}

// A code of up to kKeyBytes bytes within a line, through the memo: `head`
// holds its first kKeyBytes bytes and the window has room for kOutputBytes.
template <class Kernel>
void put_short_code(Span code, const typename Kernel::Head& head, Window& w, Conversion& conv,
                    CodeMemo& memo) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    Kernel::code_key(head, code.len, low, high);
    CodeMemo::Entry& entry = memo.entries[Kernel::key_hash(low, high, code.len) & (CodeMemo::kEntries - 1)];
    bool known = entry.code_len == code.len && entry.key_low == low && entry.key_high == high;
    if (!known) {
        entry.key_low = low;
        entry.key_high = high;
        entry.code_len = CodeMemo::kNone;
        known = fill_memo(entry, code, conv);
    }
    if (known) {
        Kernel::copy_code_block(w.at, entry.output.data());
        w.at += entry.output_len;
        return;
    }
    Window::Lent lent = w.lend();
    put_code(code, code.ptr - 1, w.out, conv);
}

// A code longer than the memo's key, within its line (so with no line end
// to make LF): written straight into the window when the most it may take
// fits the writer's buffer, else by put_code. Kept out of the block loop.
// Lending the window to put_code instead costs 0.03 instructions a byte more
// on the bench corpus (3.32 against 3.35).
inline __attribute__((noinline)) void put_long_code(Span code, const Byte* at, Window& w, Conversion& conv) {
    const std::size_t most = kMostPerByte * code.len + kSetOffAround;
    const auto free = static_cast<std::size_t>(w.out.limit() - w.at);
    if (most <= free) {
        bool tilde = false;
        if (Byte* end = write_code_within(code, w.at, free, conv, tilde)) {
            w.at = end;
            if (tilde) note_tilde(code, at, conv);
            return;
        }
    }
    Window::Lent lent = w.lend();
    put_code(code, at, w.out, conv);
}

// The code opening at `lt`, within its line, written: returns its ">", or
// null when the line ends first.
template <class Kernel>
const Byte* put_code_at(const Byte* lt, const Byte* end, Window& w, Conversion& conv, CodeMemo& memo) {
    const auto head = Kernel::code_head(lt + 1);
    const Byte* gt = nullptr;
    if (head.stops != 0) {
        // Its ">" or the line's end in the head, whichever comes first: a
        // short code, or one left open.
        gt = lt + 1 + __builtin_ctz(head.stops);
        if (*gt != kCodeClose) return nullptr;
    } else {
        gt = Kernel::find_in_line(lt + 1 + CodeMemo::kKeyBytes, end, kCodeClose);
        if (gt == nullptr) return nullptr;
        if (gt - (lt + 1) > static_cast<std::ptrdiff_t>(CodeMemo::kKeyBytes)) {
            put_long_code(Span(lt + 1, static_cast<std::size_t>(gt - (lt + 1))), lt, w, conv);
            return gt;
        }
    }
    put_short_code<Kernel>(Span(lt + 1, static_cast<std::size_t>(gt - (lt + 1))), head, w, conv, memo);
    return gt;
}

// Past the tag prefixes of the lines from the line start `i` on; a tag line
// with nothing after its prefix goes with no line end at all.
template <class Kernel>
std::size_t past_tags(Span text, std::size_t i) {
    for (;;) {
        bool whole_line = false;
        std::size_t from = past_tag_prefix(text, i, whole_line, Kernel::find_in_line);
        if (!whole_line || from == text.len) return from;
        i = from;
    }
}

// Blocks of text at a time while there are enough: a block is staged with
// its blank bytes made blanks and its run ends listed, then written gap by
// gap. Returns where it stopped, or the "<" of a code left open with `open`
// set; it stops only there, or fewer than a window and its tail before the
// end of the text.
template <class Kernel, Mode M>
std::size_t block_loop(Span text, std::size_t i, TextWriter& out, Conversion& conv, bool& open) {
    const Byte* p = text.ptr;
    const std::size_t n = text.len;
    if (n - i < kWindow + kBlockTail) return i;
    CodeMemo& memo = conv.state().memo();
    const Decoding* const decoding = conv.codes.decoding();
    Window w(out);
    Stage stage;
    open = false;
    while (!open && n - i >= kWindow + kBlockTail) {
        const std::size_t base = i;
        const std::size_t room = n - base - kBlockTail < kBlockBytes ? n - base - kBlockTail : kBlockBytes;
        const std::size_t windows = room / kWindow;
        const std::size_t count = Kernel::template scan_block<M>(p + base, windows, base == 0, stage);
        const std::uint16_t* const last = stage.ends.data() + count;
        for (const std::uint16_t* end_at = stage.ends.data(); end_at != last; ++end_at) {
            const std::size_t e = base + *end_at;
            if (!copy_gap<Kernel>(stage, base, i, e, w)) continue;
            if (is_decoded<M>(p[e])) {
                // A run of them, each of up to three bytes; copy_gap left
                // the room.
                const std::size_t stop = std::min(n, e + kMostDecodedRun);
                i = e;
                if (decoding->utf8) {
                    do {
                        i += decoding->write_sequence(p + i, p + n, w.at, Place::text);
                    } while (i < stop && is_decoded<M>(p[i]));
                } else {
                    do {
                        i += decoding->write_byte(p + i, w.at, Place::text);
                    } while (i < stop && is_decoded<M>(p[i]));
                }
            } else if (p[e] == kCodeOpen) {
                const Byte* gt = put_code_at<Kernel>(p + e, p + n, w, conv, memo);
                if (gt == nullptr) {
                    open = true;
                    break;
                }
                i = static_cast<std::size_t>(gt - p) + 1;
            } else if (p[e] == kLf) {
                // Listed only without a CR before it; copy_gap left the room.
                std::memcpy(w.at, kLineEndOut, sizeof kLineEndOut);
                w.at += sizeof kLineEndOut;
                i = e + 1;
            } else if (at_line_start(text, e)) {
                i = past_tags<Kernel>(text, e);  // e itself when it is no tag
            }
        }
        const std::size_t end = base + windows * kWindow;
        if (!open && i < end) copy_gap<Kernel>(stage, base, i, end, w);
    }
    out.advance(w.at);
    return i;
}

}  // namespace tamrel::detail

#endif
