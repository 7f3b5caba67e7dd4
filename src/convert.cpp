#include "convert.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "charset.h"
#include "kernels.h"
#include "textio.h"

namespace tamrel {

// ---- What a code becomes ------------------------------------------------------

namespace {

// Emits onto the writer, through its own buffer.
class WriterEmit final : public CodeEmitter {
public:
    explicit WriterEmit(TextWriter& out) : CodeEmitter(nullptr, nullptr), out_(out) {}

private:
    void spill(Span s) override { out_.raw(s.ptr, s.len); }
    TextWriter& out_;
};

// Emits into a fixed buffer, noting when it does not fit.
class BoundedEmit final : public CodeEmitter {
public:
    BoundedEmit(Byte* dst, std::size_t cap) : CodeEmitter(dst, dst + cap) {}
    // Where the bytes written end; good only when nothing overflowed.
    Byte* end() const { return at_; }
    bool overflowed() const { return overflowed_; }

private:
    void spill(Span) override { overflowed_ = true; }
    bool overflowed_ = false;
};

// What a byte of a set-off code may take at the most: three bytes of UTF-8.
constexpr std::size_t kMostPerByte = 3;

// A code as found in text as read, its "<" at `at`: within a line it is
// written as it is; one that runs over line ends has its CR LF made LF
// first, as it would be read line by line. Most codes' output fits the
// buffer's free room and is written straight there. Kept out of the block
// loop, where it is rare.
__attribute__((noinline)) void put_code(Span code, const Byte* at, TextWriter& out, Conversion& conv) {
    Bytes& lf_text = conv.code_text();
    if (std::memchr(code.ptr, kLf, code.len) != nullptr) {
        lf_text.clear();
        for (std::size_t i = 0; i < code.len; ++i)
            if (!pairs_with_lf(code, i)) lf_text.push_back(code[i]);
        code = Span(lf_text);
    }
    bool unmatched = false;
    bool written = false;
    const std::size_t most = kMostPerByte * code.len + kSetOffAround;
    if (most <= kLeastWriteBuffer) {
        Byte* dst = out.room(most);
        BoundedEmit emit(dst, static_cast<std::size_t>(out.limit() - dst));
        unmatched = conv.codes.write_plain(code, conv.scratch(), emit);
        written = !emit.overflowed();
        if (written) out.advance(emit.end());
    }
    if (!written) {
        WriterEmit emit(out);
        unmatched = conv.codes.write_plain(code, conv.scratch(), emit);
    }
    if (!unmatched) return;
    conv.tilde_used = true;
    if (conv.lists_unmatched()) conv.note_unmatched(code, at);
}

}  // namespace

// What short codes were written as, so that a code met again costs one
// comparison: filled by write_plain as they come.
struct CodeMemo {
    static constexpr std::size_t kKeyBytes = 16;  // longer codes are not kept
    static constexpr std::size_t kOutputBytes = 32;
    static constexpr std::size_t kEntries = 512;
    static constexpr std::uint8_t kNone = 0xFF;  // code_len of an empty entry
    struct alignas(64) Entry {
        std::uint64_t key_low = 0;  // the code's bytes, zero past its end
        std::uint64_t key_high = 0;
        std::uint8_t code_len = kNone;
        std::uint8_t output_len = 0;
        bool tilde = false;
        std::array<Byte, kOutputBytes> output{};
    };
    std::array<Entry, kEntries> entries{};
};

Conversion::Conversion(const CodevalTable& table, DropList drop, ConvertOptions options)
    : codes(table, drop, options.decoding), list_unmatched_(options.list_unmatched) {}
Conversion::~Conversion() = default;

CodeMemo& Conversion::memo() {
    if (!memo_) memo_ = std::make_unique<CodeMemo>();
    return *memo_;
}

void Conversion::end_chunk(const Byte* end) {
    if (!lists_unmatched() || counted_ == nullptr) return;
    line_ += static_cast<std::size_t>(std::count(counted_, end, kLf));
    counted_ = end;
}

void Conversion::note_unmatched(Span code, const Byte* at) {
    end_chunk(at);
    unmatched_.note(code, line_);
}

// ---- Codes left open ------------------------------------------------------------

namespace {

const Byte* find(const Byte* from, const Byte* end, Byte b) {
    return from < end ? static_cast<const Byte*>(std::memchr(from, b, static_cast<std::size_t>(end - from)))
                      : nullptr;
}

}  // namespace

std::size_t open_code(Span text, std::size_t from) {
    const Byte* p = text.ptr + from;
    while (const Byte* lt = find(p, text.end(), kCodeOpen)) {
        const Byte* gt = find(lt + 1, text.end(), kCodeClose);
        if (gt == nullptr) return static_cast<std::size_t>(lt - text.ptr);
        p = gt + 1;
    }
    return text.len;
}

std::size_t open_code_after(Span text, std::size_t open, std::size_t from) {
    const Byte* gt = find(text.ptr + from, text.end(), kCodeClose);
    if (gt == nullptr) return open;
    return open_code(text, static_cast<std::size_t>(gt - text.ptr) + 1);
}

// ---- The rules, one line at a time ----------------------------------------------

namespace {

// The rules and nothing else: runs go one byte at a time.
struct ReferenceKernel {
    static constexpr bool kWindows = false;
    template <Mode M>
    static std::size_t copy_plain(const Byte* src, std::size_t n, Byte* dst) {
        return copy_plain_bytes<M>(src, n, dst);
    }
    static const Byte* find_in_line(const Byte* from, const Byte* end, Byte b) {
        return find_in_line_bytes(from, end, b);
    }
};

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
void put_line_end(Span text, std::size_t i, TextWriter& out) {
    const bool cr_written = i > 0 && pairs_with_lf(text, i - 1);
    out.raw(kLineEndOut + cr_written, sizeof kLineEndOut - cr_written);
}

// A byte of the document's character set, as its character.
void put_decoded(Byte b, const Conversion& conv, TextWriter& out) {
    const Utf8& c = conv.decoding()->text[b];
    out.raw(c.bytes.data(), c.len);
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
            put_decoded(p[i++], conv, out);
            continue;
        }
        const Byte* gt = nullptr;
        if (closes)
            gt = reach == Reach::line ? Kernel::find_in_line(p + i + 1, p + n, kCodeClose)
                                      : find(p + i + 1, p + n, kCodeClose);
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
        put_code(Span(p + i + 1, static_cast<std::size_t>(gt - (p + i + 1))), p + i, out, conv);
        i = static_cast<std::size_t>(gt - p) + 1;
    }
    return n;
}

// ---- The block loop ----------------------------------------------------------------

// Decoded bytes written at one run end at the most.
constexpr std::size_t kMostDecodedRun = 32;
// Room the block loop makes sure of before each run end: a gap copied
// whole, and what a code writes through the memo or a run of decoded bytes.
constexpr std::size_t kEventRoom = kGapCopy + std::max(CodeMemo::kOutputBytes, kMostPerByte* kMostDecodedRun);
static_assert(kEventRoom <= kLeastWriteBuffer, "every writer has the room the block loop asks for");
// Bytes read past the last window of a block: a code's first block and key.
constexpr std::size_t kBlockTail = 2 * CodeMemo::kKeyBytes;

// The block loop's place in the writer's buffer, kept in registers: stores
// through a byte pointer could otherwise alias the writer's own members.
struct Window {
    explicit Window(TextWriter& w) : out(w), at(w.room(kEventRoom)), limit(w.limit()) {}
    // `want` is at most kLeastWriteBuffer.
    void reserve(std::size_t want = kEventRoom) {
        if (static_cast<std::size_t>(limit - at) >= want) return;
        out.advance(at);
        at = out.room(want);
        limit = out.limit();
    }
    // The writer itself, for output that does not fit the window; the
    // window is taken again when the returned object goes.
    struct Lent {
        Window& w;
        ~Lent() {
            w.at = w.out.room(kEventRoom);
            w.limit = w.out.limit();
        }
        Lent(const Lent&) = delete;
        Lent& operator=(const Lent&) = delete;
    };
    Lent lend() {
        out.advance(at);
        return Lent{*this};
    }
    TextWriter& out;
    Byte* at;
    const Byte* limit;
};

// Writes the staged bytes from `i` up to `to`, the stage starting at `base`.
template <class Kernel>
void copy_gap(const Stage& stage, std::size_t base, std::size_t& i, std::size_t to, Window& w) {
    // Most gaps are short and the room is there: one test for both.
    if (to - i > kGapCopy || static_cast<std::size_t>(w.limit - w.at) < kEventRoom) {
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

// Keeps what write_plain writes for a short code in `entry`; false when it
// does not fit there. Rare: kept out of the block loop.
__attribute__((noinline)) bool fill_memo(CodeMemo::Entry& entry, Span code, Conversion& conv) {
    BoundedEmit emit(entry.output.data(), CodeMemo::kOutputBytes);
    entry.tilde = conv.codes.write_plain(code, conv.scratch(), emit);
    // A code kept for the list of unmatched ones goes the long way each time.
    if (emit.overflowed() || (entry.tilde && conv.lists_unmatched())) return false;
    entry.code_len = static_cast<std::uint8_t>(code.len);
    entry.output_len = static_cast<std::uint8_t>(emit.end() - entry.output.data());
    return true;
}

// One code within a line, through the memo when it is short: the code is
// readable for kKeyBytes bytes and the window has room for kOutputBytes.
template <class Kernel>
void put_code_memo(Span code, Window& w, Conversion& conv, CodeMemo& memo, bool& tilde) {
    if (code.len <= CodeMemo::kKeyBytes) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        Kernel::code_key(code.ptr, code.len, low, high);
        CodeMemo::Entry& entry =
            memo.entries[Kernel::key_hash(low, high, code.len) & (CodeMemo::kEntries - 1)];
        bool known = entry.code_len == code.len && entry.key_low == low && entry.key_high == high;
        if (!known) {
            entry.key_low = low;
            entry.key_high = high;
            entry.code_len = CodeMemo::kNone;
            known = fill_memo(entry, code, conv);
        }
        if (known) {
            std::memcpy(w.at, entry.output.data(), CodeMemo::kOutputBytes);
            w.at += entry.output_len;
            tilde |= entry.tilde;
            return;
        }
    }
    Window::Lent lent = w.lend();
    put_code(code, code.ptr - 1, w.out, conv);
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
// set.
template <class Kernel, Mode M>
std::size_t fast_lines(Span text, std::size_t i, TextWriter& out, Conversion& conv, bool& open) {
    const Byte* p = text.ptr;
    const std::size_t n = text.len;
    if (n - i < kWindow + kBlockTail) return i;
    CodeMemo& memo = conv.memo();
    const Decoding* const decoding = conv.decoding();
    Window w(out);
    Stage stage;
    bool tilde = false;    // some code went through the memo as "~"
    bool stopped = false;  // at a code left open
    while (!stopped && n - i >= kWindow + kBlockTail) {
        const std::size_t base = i;
        const std::size_t room = n - base - kBlockTail < kBlockBytes ? n - base - kBlockTail : kBlockBytes;
        const std::size_t windows = room / kWindow;
        const std::size_t count =
            Kernel::template scan_block<M>(p + base, windows, base > 0 ? p[base - 1] : kLf, stage);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t e = base + stage.ends[k];
            if (e < i) continue;  // within what was written already
            copy_gap<Kernel>(stage, base, i, e, w);
            if (is_decoded<M>(p[e])) {
                // A run of them, each of up to three bytes; copy_gap left
                // the room.
                const std::size_t stop = std::min(n, e + kMostDecodedRun);
                i = e;
                do {
                    const Utf8& c = decoding->text[p[i++]];
                    std::memcpy(w.at, c.bytes.data(), c.bytes.size());
                    w.at += c.len;
                } while (i < stop && is_decoded<M>(p[i]));
            } else if (p[e] == kCodeOpen) {
                const Byte* gt = code_close<Kernel>(p + e, p + n);
                if (gt == nullptr) {
                    stopped = true;
                    break;
                }
                put_code_memo<Kernel>(Span(p + e + 1, static_cast<std::size_t>(gt - (p + e + 1))), w, conv,
                                      memo, tilde);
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
        if (!stopped && i < end) copy_gap<Kernel>(stage, base, i, end, w);
    }
    out.advance(w.at);
    open = stopped;
    if (tilde) conv.tilde_used = true;
    return i;
}

// Whole lines: the block loop while it can go on, the rest of a line by
// the rules where it stops.
template <class Kernel, Mode M>
std::size_t lines_in(Span text, TextWriter& out, Conversion& conv) {
    std::size_t i = 0;
    bool open = false;
    while (i < text.len) {
        if constexpr (Kernel::kWindows) {
            i = fast_lines<Kernel, M>(text, i, out, conv, open);
            if (open || i == text.len) break;
        }
        i = convert_from<Kernel, M>(text, i, Reach::line, out, conv, open);
        if (open) break;
    }
    return i;
}

template <class Kernel>
std::size_t lines_with(Span text, TextWriter& out, Conversion& conv) {
    conv.begin_chunk(text.ptr);
    if (conv.decoding() != nullptr) return lines_in<Kernel, Mode::decoded>(text, out, conv);
    return lines_in<Kernel, Mode::bytes>(text, out, conv);
}

#if TAMREL_HAVE_SSE2
using FastKernel = Sse2Kernel;
#else
using FastKernel = PortableKernel;
#endif

#if TAMREL_HAVE_SSE2
// The whole loop in one piece: the compiler would otherwise leave the block
// loop's helpers, and its fixed-size copies, as calls.
__attribute__((flatten)) std::size_t lines_sse2(Span text, TextWriter& out, Conversion& conv) {
    return lines_with<Sse2Kernel>(text, out, conv);
}
#endif

#if TAMREL_HAVE_AVX2
// The whole loop built for AVX2, so that its copies take 32 bytes at a time
// as well.
TAMREL_TARGET_AVX2 __attribute__((flatten)) std::size_t lines_avx2(Span text, TextWriter& out,
                                                                   Conversion& conv) {
    return lines_with<Avx2Kernel>(text, out, conv);
}
#endif

bool have_avx2() {
    static const bool avx2 = processor_has_avx2();
    return avx2;
}

}  // namespace

// ---- Entry points -------------------------------------------------------------------

void convert_line(Span text, TextWriter& out, Conversion& conv) {
    bool open = false;
    conv.begin_chunk(text.ptr);
    if (conv.decoding() != nullptr)
        convert_from<FastKernel, Mode::decoded>(text, 0, Reach::text, out, conv, open);
    else
        convert_from<FastKernel, Mode::bytes>(text, 0, Reach::text, out, conv, open);
    conv.end_chunk(text.end());
}

bool kernel_available(Kernel kernel) {
    switch (kernel) {
    case Kernel::reference:
    case Kernel::portable:
        return true;
    case Kernel::sse2:
        return TAMREL_HAVE_SSE2 != 0;
    case Kernel::avx2:
        return have_avx2();
    }
    return false;
}

Kernel chosen_kernel() {
    if (have_avx2()) return Kernel::avx2;
    return TAMREL_HAVE_SSE2 ? Kernel::sse2 : Kernel::portable;
}

const char* kernel_name(Kernel kernel) {
    switch (kernel) {
    case Kernel::reference:
        return "reference";
    case Kernel::portable:
        return "portable";
    case Kernel::sse2:
        return "sse2";
    case Kernel::avx2:
        return "avx2";
    }
    return "?";
}

// The one place that picks a kernel.
std::size_t convert_lines_with(Kernel kernel, Span text, TextWriter& out, Conversion& conv) {
    switch (kernel) {
    case Kernel::reference:
        return lines_with<ReferenceKernel>(text, out, conv);
    case Kernel::portable:
        return lines_with<PortableKernel>(text, out, conv);
    case Kernel::sse2:
#if TAMREL_HAVE_SSE2
        return lines_sse2(text, out, conv);
#else
        break;
#endif
    case Kernel::avx2:
#if TAMREL_HAVE_AVX2
        if (have_avx2()) return lines_avx2(text, out, conv);
#endif
        break;
    }
    return lines_with<FastKernel>(text, out, conv);
}

std::size_t convert_lines(Span text, TextWriter& out, Conversion& conv) {
    static const Kernel kernel = chosen_kernel();
    return convert_lines_with(kernel, text, out, conv);
}

// ---- The read loop --------------------------------------------------------------------

// Hands the converter the lines read so far in one piece, and a code that
// runs over line ends the lines of its paragraph joined up to its ">".
void convert_stream(TextReader& in, TextWriter& out, Conversion& conv) {
    Bytes joined;
    Span text;
    bool have = false;  // `text` is a line read but not yet converted
    while (out.ok()) {
        if (!have && !in.next_lines(text)) return;
        have = false;
        std::size_t open = convert_lines(text, out, conv);
        conv.end_chunk(text.ptr + open);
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
        convert_line(Span(joined), out, conv);
        if (closed) have = false;
    }
}

}  // namespace tamrel
