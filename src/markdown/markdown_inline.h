// The text of one Markdown block as it is gathered: characters with their
// emphasis, footnote references and hard breaks; and how it is written so
// that a CommonMark reader gets back the same characters and emphasis.
#ifndef TAMREL_MARKDOWN_INLINE_H
#define TAMREL_MARKDOWN_INLINE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "markdown/style_codes.h"
#include "text/ascii.h"
#include "text/format.h"
#include "text/simd.h"

namespace tamrel {

// Whether `b` is a letter, a digit or a blank: bytes that the tables
// find_marked looks in never mark, so that it may pass over them in blocks.
constexpr bool is_word_byte(Byte b) { return is_ascii_alnum(b) || b == ' '; }

constexpr bool marks_no_word_byte(const std::array<bool, 256>& marked) {
    for (std::size_t b = 0; b < 256; ++b)
        if (marked[b] && is_word_byte(static_cast<Byte>(b))) return false;
    return true;
}

#if TAMREL_HAVE_SSE2
// The bits of the 16 bytes at p that are not word bytes.
inline unsigned non_word_bytes(const Byte* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto within = [](__m128i x, char low, char count) {  // low <= x < low + count, unsigned
        const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(count - 1))), d);
    };
    const __m128i letter = within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
    const __m128i word =
        _mm_or_si128(_mm_or_si128(letter, within(v, '0', 10)), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    return ~static_cast<unsigned>(_mm_movemask_epi8(word)) & 0xFFFFu;
}
#endif

// The first position from `from` on, short of `end`, whose byte `marked`
// marks; `end` when there is none. `marked` marks no word byte.
inline std::size_t find_marked(const std::array<bool, 256>& marked, const Byte* p, std::size_t from,
                               std::size_t end) {
    std::size_t i = from;
#if TAMREL_HAVE_SSE2
    constexpr std::size_t kBlock = 16;
    for (; end - i >= kBlock; i += kBlock) {
        for (unsigned m = non_word_bytes(p + i); m != 0; m &= m - 1) {
            const auto k = static_cast<std::size_t>(__builtin_ctz(m));
            if (marked[p[i + k]]) return i + k;
        }
    }
    if (i < end && end - from >= kBlock) {  // the last bytes, in a block that ends with them
        const std::size_t at = end - kBlock;
        for (unsigned m = non_word_bytes(p + at) & (0xFFFFu << (i - at)); m != 0; m &= m - 1) {
            const auto k = static_cast<std::size_t>(__builtin_ctz(m));
            if (marked[p[at + k]]) return at + k;
        }
        return end;
    }
#else
    constexpr std::size_t kStep = 8;
    const auto at = [&marked, p](std::size_t k) { return static_cast<unsigned>(marked[p[k]]); };
    while (end - i >= kStep &&
           (at(i) | at(i + 1) | at(i + 2) | at(i + 3) | at(i + 4) | at(i + 5) | at(i + 6) | at(i + 7)) == 0)
        i += kStep;
#endif
    while (i < end && !marked[p[i]]) ++i;
    return i;
}

// The bytes that may need a backslash wherever they stand; text without
// them needs none but at the start of a line.
constexpr std::array<bool, 256> make_markup_bytes() {
    std::array<bool, 256> s{};
    for (Byte b : {'\\', '*', '_', '`', '~', '[', ']', '<', '&', '|', '#', '\0'}) s[b] = true;
    return s;
}
inline constexpr std::array<bool, 256> kMarkupBytes = make_markup_bytes();
static_assert(marks_no_word_byte(kMarkupBytes), "find_marked passes over word bytes");

// How a block's text is written.
struct InlineStyle {
    bool breaks = true;       // a hard break is kept (else it is a blank)
    bool block_start = true;  // the text begins a block: "#", "-", "1." ... there are escaped
    bool pipes = false;       // "|" is escaped (a table cell)
    bool heading = false;     // "#"s at the end are escaped
    bool list_item = false;   // a task list's box at the start is escaped
    Span continuation;        // what a line after a hard break begins with
};

// Bytes appended to over and over: grown by doubling, never zero-filled,
// and kept when cleared.
class GrowingBytes {
public:
    const Byte* begin() const { return bytes_.get(); }
    const Byte* end() const { return bytes_.get() + size_; }
    const Byte* data() const { return bytes_.get(); }
    Byte* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Byte operator[](std::size_t i) const { return bytes_[i]; }
    void clear() { size_ = 0; }
    // To at most the present size.
    void resize(std::size_t n) { size_ = n < size_ ? n : size_; }
    void append(const Byte* p, std::size_t n) {
        if (n == 0) return;  // `p` may then be null
        if (capacity_ - size_ < n) grow(n);
        std::memcpy(bytes_.get() + size_, p, n);
        size_ += n;
    }
    void push_back(Byte b) { append(&b, 1); }

private:
    void grow(std::size_t more);
    std::unique_ptr<Byte[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Fixed texts appended to Markdown being made.
inline Span span_of(const char* s) { return {reinterpret_cast<const Byte*>(s), std::strlen(s)}; }
inline void append_text(GrowingBytes& out, const char* s) {
    out.append(reinterpret_cast<const Byte*>(s), std::strlen(s));
}
// The Markdown is made with its line ends as they are written.
inline void end_line(GrowingBytes& out) { out.append(kLineEndOut, sizeof kLineEndOut); }

// The bytes of a text that a document's text has as blanks (kBecomesBlank):
// their offsets in it, the first kMost; past that only their count.
struct Blanks {
    static constexpr std::size_t kMost = 8;
    std::array<std::size_t, kMost> at;
    std::size_t count = 0;
};

class InlineText {
public:
    void clear();
    // Characters in UTF-8, as they are to read; `plain` when they hold
    // none of kMarkupBytes; `blanks`, when given, the bytes written as blanks.
    void add_text(Span utf8, std::uint8_t style, bool plain = false, const Blanks* blanks = nullptr) {
        if (utf8.len > 0 && !pieces_.empty() && (!skip_blanks_ || !blank_at_start(utf8[0]))) {
            Piece& last = pieces_.back();
            if (last.kind == Kind::text && last.style == style && last.end == text_.size()) {
                // Text that goes on in the piece before it.
                skip_blanks_ = false;
                text_.append(utf8.ptr, utf8.len);
                if (blanks != nullptr) write_blanks(last.end, 0, *blanks);
                last.end = text_.size();
                last.plain = last.plain && plain;
                return;
            }
        }
        add_new_text(utf8, style, plain, blanks);
    }
    // Markup written as it is (a footnote reference); it reads as punctuation.
    void add_markup(Span markup, std::uint8_t style);
    void add_break();
    // A line end of the document: the lines are joined with one blank.
    void join_lines(std::uint8_t style) {
        skip_blanks_ = true;
        if (!pieces_.empty()) {  // most lines end in text of the style they go on in
            Piece& last = pieces_.back();
            std::size_t end = last.end;
            while (end > last.begin && (text_[end - 1] == kBlank || text_[end - 1] == '\t')) --end;
            if (last.kind == Kind::text && last.style == style && end > last.begin &&
                last.end == text_.size()) {
                if (end == last.end) {
                    text_.push_back(kBlank);
                } else {  // a blank ends the line already
                    text_.data()[end] = kBlank;
                    text_.resize(end + 1);
                }
                last.end = text_.size();
                return;
            }
        }
        join_any_lines(style);
    }
    // Whether there is anything to see.
    bool empty() const;
    // Appends the Markdown of the text to `out`.
    void render(const InlineStyle& how, GrowingBytes& out);

private:
    enum class Kind : std::uint8_t { text, markup, hard_break };
    struct Piece {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::uint8_t style = 0;
        Kind kind = Kind::text;
        bool plain = false;  // no byte of kMarkupBytes
    };
    void add_new_text(Span utf8, std::uint8_t style, bool plain, const Blanks* blanks);
    void join_any_lines(std::uint8_t style);
    // Whether `b` would be left out at a block's or a line's start.
    static bool blank_at_start(Byte b) {
        return b == kBlank || b == '\t' || kClasses<Mode::bytes>[b] == kBecomesBlank;
    }
    void write_blanks(std::size_t from);
    // The text added at `at`, its first `skipped` bytes left out.
    void write_blanks(std::size_t at, std::size_t skipped, const Blanks& blanks) {
        if (blanks.count > Blanks::kMost) return write_blanks(at);
        Byte* bytes = text_.data();
        for (std::size_t k = 0; k < blanks.count; ++k)
            if (blanks.at[k] >= skipped) bytes[at + blanks.at[k] - skipped] = kBlank;
    }
    void add(Span bytes, std::uint8_t style, Kind kind, bool plain = false);
    void trim_end();
    bool render_plain(const InlineStyle& how, GrowingBytes& out);
    void prepare(const InlineStyle& how);
    std::size_t closing_hashes(bool after_emphasis) const;
    bool place_emphasis();
    bool fix_flanking();
    bool fix_nesting();
    void split_ends(Piece p, std::uint8_t first, std::uint8_t last);
    void merge();
    int first_class(const Piece& p) const;
    int last_class(const Piece& p) const;
    std::array<std::uint8_t, 2> opening_order(std::size_t k) const;
    void emit(const InlineStyle& how, GrowingBytes& out) const;
    // A "~" that begins the piece gets a backslash with kFirstTilde in
    // `tildes`, one that ends it with kLastTilde.
    static constexpr std::uint8_t kFirstTilde = 1;
    static constexpr std::uint8_t kLastTilde = 2;
    void emit_text(const Piece& p, std::uint8_t tildes, bool& line_start, GrowingBytes& out) const;

    GrowingBytes text_;
    std::vector<Piece> pieces_;
    std::vector<Piece> work_;                // the pieces as written
    std::vector<Piece> next_;                // the pieces of the next pass
    std::vector<std::uint8_t> first_style_;  // what the first character of a piece may keep
    std::vector<std::uint8_t> last_style_;
    bool skip_blanks_ = true;  // at a block's or a line's start
    std::size_t backticks_ = 0;
    std::size_t tildes_ = 0;
    std::size_t trailing_hashes_ = 0;  // where a heading's closing "#"s would begin
    bool pipes_ = false;               // "|" is escaped in this text
    bool references_ = false;          // the text holds footnote references
    bool edges_ = false;               // a piece may need a backslash for what is beside it
};

}  // namespace tamrel

#endif
