#include "markdown/markdown_inline.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>

#include "markdown/unicode_symbols.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace tamrel {

namespace {

constexpr Byte kBackslash = '\\';
constexpr Byte kStar = '*';
constexpr Byte kHash = '#';
constexpr Byte kOpenParen = '(';
constexpr Byte kColon = ':';
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
constexpr char kBoldMarker[] = "**";
constexpr char kItalicMarker[] = "*";
constexpr char kHardBreak[] = "\\\r\n";
// The longest run of "#" that opens a heading, and of digits a list item.
constexpr std::size_t kMostHeadingMarks = 6;
constexpr std::size_t kMostItemDigits = 9;
// Passes that move emphasis markers to where they read as such; a text
// that needs more loses its emphasis rather than show stray markers.
constexpr int kMostEmphasisPasses = 48;
// A character's style as yet unlimited.
constexpr std::uint8_t kAnyStyle = 0xFF;

// Whether a list item's text from `i` on begins with a task list's box:
// "[ ]", "[x]" or "[X]", then a blank. (A "]" that ends the text gets a
// backslash of its own.)
bool box_follows(const GrowingBytes& text, std::size_t i, std::size_t end) {
    if (end - i < 4 || text[i] != '[' || text[i + 2] != ']') return false;
    const Byte mark = text[i + 1];
    return (is_blank(mark) || mark == 'x' || mark == 'X') && is_blank(text[i + 3]);
}

// A symbol (a Unicode S category above ASCII) is punctuation to readers
// of CommonMark from 0.31 on and a letter to earlier ones: a marker beside
// one must read the same either way.
enum CharClass { kWhite, kPunct, kOther, kSymbol };
// A NUL is written as the replacement character, a symbol.
constexpr char32_t kReplacementCharacter = 0xFFFD;

bool becomes_blank(Byte b) { return kClasses<Mode::bytes>[b] == kBecomesBlank; }
constexpr std::array<bool, 256> make_blanked_bytes() {
    std::array<bool, 256> s{};
    for (std::size_t b = 0; b < 256; ++b) s[b] = kClasses<Mode::bytes>[b] == kBecomesBlank;
    return s;
}
constexpr std::array<bool, 256> kBlankedBytes = make_blanked_bytes();
static_assert(marks_no_word_byte(kBlankedBytes), "find_marked passes over word bytes");
constexpr bool is_ascii_punct(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

struct Range {
    char32_t low;
    char32_t high;
};

// The punctuation of the letters of the code pages a document may be in,
// and of the general punctuation block.
constexpr Range kPunctuation[] = {
    {0xA1, 0xA1},     {0xA7, 0xA7},     {0xAB, 0xAB},     {0xB6, 0xB7},     {0xBB, 0xBB},
    {0xBF, 0xBF},     {0x37E, 0x37E},   {0x387, 0x387},   {0x55A, 0x55F},   {0x589, 0x58A},
    {0x5BE, 0x5BE},   {0x5C0, 0x5C0},   {0x5C3, 0x5C3},   {0x5C6, 0x5C6},   {0x5F3, 0x5F4},
    {0x60C, 0x60D},   {0x61B, 0x61B},   {0x61E, 0x61F},   {0x66A, 0x66D},   {0x6D4, 0x6D4},
    {0xE4F, 0xE4F},   {0xE5A, 0xE5B},   {0x2010, 0x2027}, {0x2030, 0x2043}, {0x2045, 0x2051},
    {0x2053, 0x205E}, {0x3001, 0x3003}, {0x3008, 0x3011},
};

constexpr bool is_white(char32_t c) {
    return c == kBlank || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Most letters of the code pages are below this: the symbols among them
// are looked up in a table of their own.
constexpr char32_t kLatinEnd = 0x2C2;
constexpr std::array<bool, kLatinEnd> make_latin_symbols() {
    std::array<bool, kLatinEnd> s{};
    for (const SymbolRange& r : kUnicodeSymbols)
        for (char32_t c = r.low; c <= r.high && c < kLatinEnd; ++c) s[c] = true;
    return s;
}
constexpr std::array<bool, kLatinEnd> kLatinSymbols = make_latin_symbols();

bool is_symbol(char32_t c) {
    if (c < kLatinEnd) return kLatinSymbols[c];
    const auto* end = std::end(kUnicodeSymbols);
    const auto* r = std::upper_bound(std::begin(kUnicodeSymbols), end, c,
                                     [](char32_t x, const SymbolRange& range) { return x < range.low; });
    return r != std::begin(kUnicodeSymbols) && c <= (r - 1)->high;
}

// The classes of ASCII but NUL, from the same tests.
constexpr char32_t kAsciiEnd = 0x80;
constexpr std::array<std::uint8_t, kAsciiEnd> make_ascii_classes() {
    std::array<std::uint8_t, kAsciiEnd> c{};
    for (char32_t b = 1; b < kAsciiEnd; ++b)
        c[b] = static_cast<std::uint8_t>(is_white(b) ? kWhite : is_ascii_punct(b) ? kPunct : kOther);
    return c;
}
constexpr std::array<std::uint8_t, kAsciiEnd> kAsciiClasses = make_ascii_classes();

int class_of(char32_t c) {
    if (c < kAsciiEnd && c != 0) return kAsciiClasses[c];
    if (is_white(c)) return kWhite;
    if (is_ascii_punct(c)) return kPunct;
    if (c < kPunctuation[0].low) return c == 0 ? class_of(kReplacementCharacter) : kOther;
    for (const Range& r : kPunctuation)
        if (c >= r.low && c <= r.high) return kPunct;
    return is_symbol(c) ? kSymbol : kOther;
}

// A class as readers before CommonMark 0.31 (`symbols_punct` false) or
// from it on take it.
int read_as(int c, bool symbols_punct) {
    if (c != kSymbol) return c;
    return symbols_punct ? kPunct : kOther;
}

// Where a run of "*" may open emphasis, and where it may close it, by what
// is on either side of it.
bool may_open(int before, int after) { return after != kWhite && (after != kPunct || before != kOther); }
bool may_close(int before, int after) { return before != kWhite && (before != kPunct || after != kOther); }

// Whether markers opening `opens` and closing `closes` between a character
// of class `before` and one of class `after` (neither a symbol) fail to;
// `inside` when emphasis is already on there. Returns what fails.
enum Fault { kNoFault, kOpenFails, kCloseFails };
Fault fault_between(int before, int after, bool opens, bool closes, bool inside) {
    // Inside a word a run of "*" may close as well as open: one that
    // opens while another is open could close that one instead.
    const bool either_way = before == after && before != kWhite;
    if (opens && (!may_open(before, after) || (either_way && inside))) return kOpenFails;
    if (closes && !may_close(before, after)) return kCloseFails;
    return kNoFault;
}

// The same beside symbols too: what fails in either kind of reader.
Fault marker_fault(int b, int a, bool opens, bool closes, bool inside) {
    if (b != kSymbol && a != kSymbol) return fault_between(b, a, opens, closes, inside);
    const Fault as_letters = fault_between(read_as(b, false), read_as(a, false), opens, closes, inside);
    const Fault as_punct = fault_between(read_as(b, true), read_as(a, true), opens, closes, inside);
    if (as_letters == kOpenFails || as_punct == kOpenFails) return kOpenFails;
    return as_letters != kNoFault ? as_letters : as_punct;
}

// The emphasis open at a point, innermost last.
struct Nesting {
    std::array<std::uint8_t, 2> bits{};
    int depth = 0;

    std::uint8_t open() const {
        std::uint8_t s = 0;
        for (int i = 0; i < depth; ++i) s |= bits[i];
        return s;
    }
    // How many of the open ones, from the outside in, `style` still has.
    int kept_by(std::uint8_t style) const {
        int keep = 0;
        while (keep < depth && (style & bits[keep]) != 0) ++keep;
        return keep;
    }
    std::uint8_t set_of(int n) const {
        std::uint8_t s = 0;
        for (int i = 0; i < n; ++i) s |= bits[i];
        return s;
    }
};

std::size_t count_of(const GrowingBytes& text, Byte b) {
    std::size_t n = 0;
    const Byte* end = text.data() + text.size();
    for (const Byte* p = text.data(); p < end; ++n, ++p) {
        p = static_cast<const Byte*>(std::memchr(p, b, static_cast<std::size_t>(end - p)));
        if (p == nullptr) break;
    }
    return n;
}

const char* marker_of(std::uint8_t bit) { return bit == kBold ? kBoldMarker : kItalicMarker; }

}  // namespace

void GrowingBytes::grow(std::size_t more) {
    constexpr std::size_t kLeast = 256;
    std::size_t capacity = capacity_ < kLeast ? kLeast : capacity_;
    while (capacity - size_ < more) capacity *= 2;
    std::unique_ptr<Byte[]> bigger(new Byte[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
    bytes_ = std::move(bigger);
    capacity_ = capacity;
}

void InlineText::clear() {
    text_.clear();
    pieces_.clear();
    skip_blanks_ = true;
    references_ = false;
}

void InlineText::add(Span bytes, std::uint8_t style, Kind kind, bool plain) {
    if (kind == Kind::text && !pieces_.empty()) {
        Piece& last = pieces_.back();
        if (last.kind == Kind::text && last.style == style && last.end == text_.size()) {
            text_.append(bytes.ptr, bytes.len);
            last.end = text_.size();
            last.plain = last.plain && plain;
            return;
        }
    }
    Piece p;
    p.plain = plain;
    p.begin = text_.size();
    text_.append(bytes.ptr, bytes.len);
    p.end = text_.size();
    p.style = style;
    p.kind = kind;
    pieces_.push_back(p);
}

void InlineText::add_new_text(Span utf8, std::uint8_t style, bool plain, const Blanks* blanks) {
    std::size_t skipped = 0;
    if (skip_blanks_) {
        const bool blanked = blanks != nullptr;
        while (skipped < utf8.len && (is_blank(utf8[skipped]) || (blanked && becomes_blank(utf8[skipped]))))
            ++skipped;
        if (skipped == utf8.len) return;
        utf8 = Span(utf8.ptr + skipped, utf8.len - skipped);
        skip_blanks_ = false;
    }
    if (utf8.len == 0) return;
    const std::size_t at = text_.size();
    add(utf8, style, Kind::text, plain);
    if (blanks != nullptr) write_blanks(at, skipped, *blanks);
}

namespace {

constexpr bool blanks_just(const std::array<bool, 256>& blanked, std::initializer_list<Byte> bytes) {
    std::size_t n = 0;
    for (bool b : blanked) n += b ? 1 : 0;
    for (Byte b : bytes)
        if (!blanked[b]) return false;
    return n == bytes.size();
}
static_assert(blanks_just(kBlankedBytes, {kUnderscore, kNoBreakSpace, kNotSign}),
              "blank_block compares with each byte written as a blank");

#if TAMREL_HAVE_SSE2
// The bytes of the 16 at p that `keep` has bits for and that a document's
// text has as blanks, as blanks.
void blank_block(Byte* p, unsigned keep) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blanked =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kUnderscore))),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kNoBreakSpace)))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kNotSign))));
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(blanked)) & keep; m != 0; m &= m - 1)
        p[__builtin_ctz(m)] = kBlank;
}
#endif

}  // namespace

// The bytes from `from` on that a document's text has as blanks, as blanks.
void InlineText::write_blanks(std::size_t from) {
    Byte* bytes = text_.data();
    const std::size_t end = text_.size();
    std::size_t i = from;
#if TAMREL_HAVE_SSE2
    constexpr std::size_t kBlock = 16;
    constexpr unsigned kAll = 0xFFFFu;
    for (; end - i >= kBlock; i += kBlock) blank_block(bytes + i, kAll);
    if (i < end && end - from >= kBlock) {  // the last bytes, in a block that ends with them
        const std::size_t at = end - kBlock;
        blank_block(bytes + at, kAll << (i - at) & kAll);
        return;
    }
#endif
    for (; i < end; ++i)
        if (kBlankedBytes[bytes[i]]) bytes[i] = kBlank;
}

void InlineText::add_markup(Span markup, std::uint8_t style) {
    skip_blanks_ = false;
    references_ = true;
    add(markup, style, Kind::markup);
}

void InlineText::trim_end() {
    while (!pieces_.empty()) {
        Piece& last = pieces_.back();
        if (last.kind != Kind::text) break;
        while (last.end > last.begin && is_blank(text_[last.end - 1])) --last.end;
        if (last.end > last.begin) break;
        pieces_.pop_back();
    }
    text_.resize(pieces_.empty() ? 0 : pieces_.back().end);
}

void InlineText::add_break() {
    trim_end();
    add(Span(), 0, Kind::hard_break);
    skip_blanks_ = true;
}

void InlineText::join_any_lines(std::uint8_t style) {
    trim_end();
    if (!pieces_.empty() && pieces_.back().kind != Kind::hard_break) {
        const Byte blank = kBlank;
        add(Span(&blank, 1), style, Kind::text, true);
    }
    skip_blanks_ = true;
}

bool InlineText::empty() const {
    for (const Piece& p : pieces_) {
        if (p.kind == Kind::markup) return false;
        if (p.kind == Kind::text && std::any_of(text_.begin() + static_cast<std::ptrdiff_t>(p.begin),
                                                text_.begin() + static_cast<std::ptrdiff_t>(p.end),
                                                [](Byte b) { return !is_blank(b); }))
            return false;
    }
    return true;
}

// ---- Emphasis where CommonMark reads it ---------------------------------------

int InlineText::first_class(const Piece& p) const {
    if (p.kind == Kind::markup) return kPunct;
    if (p.kind == Kind::hard_break) return kWhite;
    std::size_t len = 0;
    return class_of(decode_utf8(text_.data() + p.begin, p.end - p.begin, len));
}

int InlineText::last_class(const Piece& p) const {
    if (p.kind == Kind::markup) return kPunct;
    if (p.kind == Kind::hard_break) return kWhite;
    return class_of(last_utf8_point(text_.data() + p.begin, text_.data() + p.end));
}

void InlineText::merge() {
    std::size_t kept = 0;
    for (const Piece& p : work_) {
        if (kept > 0) {
            Piece& last = work_[kept - 1];
            if (p.kind == Kind::text && last.kind == Kind::text && last.style == p.style &&
                last.end == p.begin) {
                last.end = p.end;
                last.plain = last.plain && p.plain;
                continue;
            }
        }
        work_[kept++] = p;
    }
    work_.resize(kept);
}

// A marker that could not open or close where it stands moves one
// character inwards; true when any moved.
bool InlineText::fix_flanking() {
    bool changed = false;
    const std::size_t n = work_.size();
    const auto limits = [this, n, &changed] {  // made at the first marker that moves
        if (changed) return;
        first_style_.assign(n, kAnyStyle);
        last_style_.assign(n, kAnyStyle);
        changed = true;
    };
    for (std::size_t k = 0; k <= n; ++k) {
        const std::uint8_t before = k > 0 ? work_[k - 1].style : 0;
        const std::uint8_t after = k < n ? work_[k].style : 0;
        if (before == after) continue;
        const int b = k > 0 ? last_class(work_[k - 1]) : kWhite;
        const int a = k < n ? first_class(work_[k]) : kWhite;
        const auto opens = static_cast<std::uint8_t>(after & ~before);
        const auto closes = static_cast<std::uint8_t>(before & ~after);
        const Fault fault = marker_fault(b, a, opens != 0, closes != 0, before != 0);
        if (fault == kOpenFails) {
            limits();
            first_style_[k] = static_cast<std::uint8_t>(first_style_[k] & ~opens);
        } else if (fault == kCloseFails) {
            limits();
            last_style_[k - 1] = static_cast<std::uint8_t>(last_style_[k - 1] & ~closes);
        }
    }
    if (!changed) return false;
    // All the markers that move this pass, each one character inwards.
    next_.clear();
    for (std::size_t k = 0; k < n; ++k) split_ends(work_[k], first_style_[k], last_style_[k]);
    work_.swap(next_);
    return true;
}

// Appends `p` to next_ with its first character's style limited to
// `first` and its last one's to `last`, each in a piece of its own when
// that changes it.
void InlineText::split_ends(Piece p, std::uint8_t first, std::uint8_t last) {
    std::size_t first_len = p.end - p.begin;
    std::size_t last_at = p.begin;
    if (p.kind == Kind::text) {
        decode_utf8(text_.data() + p.begin, p.end - p.begin, first_len);
        last_at = p.end - 1;
        while (last_at > p.begin && (text_[last_at] & 0xC0) == 0x80 && p.end - last_at < 4) --last_at;
    }
    if (first_len == p.end - p.begin) {  // one character
        p.style = static_cast<std::uint8_t>(p.style & first & last);
        next_.push_back(p);
        return;
    }
    if ((p.style & first) != p.style) {
        Piece head = p;
        head.end = p.begin + first_len;
        head.style = static_cast<std::uint8_t>(p.style & first);
        next_.push_back(head);
        p.begin = head.end;
    }
    if ((p.style & last) != p.style && last_at > p.begin) {
        Piece tail = p;
        tail.begin = last_at;
        tail.style = static_cast<std::uint8_t>(p.style & last);
        p.end = last_at;
        next_.push_back(p);
        next_.push_back(tail);
        return;
    }
    if ((p.style & last) != p.style) p.style = static_cast<std::uint8_t>(p.style & last);
    next_.push_back(p);
}

// A point where emphasis would both close and open (as where the outer of
// two ends and the inner goes on) closes only: the character after it
// loses what would open there, which then opens a character later.
bool InlineText::fix_nesting() {
    bool changed = false;  // next_ holds the pieces once one changes
    Nesting open;
    const std::size_t n = work_.size();
    for (std::size_t k = 0; k <= n; ++k) {
        const std::uint8_t next = k < n ? work_[k].style : 0;
        bool pushed = false;
        if ((next & open.open()) != open.open()) {
            const int keep = open.kept_by(next);
            const std::uint8_t kept = open.set_of(keep);
            open.depth = keep;
            if (next != kept) {
                if (!changed) next_.assign(work_.begin(), work_.begin() + static_cast<std::ptrdiff_t>(k));
                // Only closes here; the rest of the piece opens after its first character.
                const std::size_t before = next_.size();
                split_ends(work_[k], kept, kAnyStyle);
                changed = true;
                if (next_.size() == before + 1) continue;  // a piece of one character
                pushed = true;
            }
        }
        const auto fresh = static_cast<std::uint8_t>(next & ~open.open());
        if (fresh == (kBold | kItalic)) {
            open.bits = opening_order(k);
            open.depth = 2;
        } else if (fresh != 0) {
            open.bits[open.depth++] = fresh;
        }
        if (k < n && !pushed && changed) next_.push_back(work_[k]);
    }
    if (changed) work_.swap(next_);
    return changed;
}

// After prepare, which has merged the pieces.
bool InlineText::place_emphasis() {
    for (int pass = 0; pass < kMostEmphasisPasses; ++pass) {
        if (pass > 0) merge();
        bool changed = fix_flanking();
        if (!changed) changed = fix_nesting();
        if (!changed) return true;
    }
    return false;
}

// Which of bold and italic, both opening at piece k, is the outer one:
// the one that lasts longer, bold when they end together.
std::array<std::uint8_t, 2> InlineText::opening_order(std::size_t k) const {
    constexpr std::uint8_t kBoth = kBold | kItalic;
    std::size_t j = k;
    while (j < work_.size() && (work_[j].style & kBoth) == kBoth) ++j;
    if (j < work_.size() && (work_[j].style & kBold) == 0) return {kItalic, kBold};
    return {kBold, kItalic};
}

// ---- Writing ----------------------------------------------------------------------

// The pieces as they are written: a hard break a blank where none is kept,
// blanks and breaks at the ends gone.
void InlineText::prepare(const InlineStyle& how) {
    work_.assign(pieces_.begin(), pieces_.end());
    for (std::size_t k = 0; k < work_.size() && !how.breaks; ++k) {
        Piece& p = work_[k];
        if (p.kind != Kind::hard_break) continue;
        p.begin = text_.size();
        text_.push_back(kBlank);
        p.end = text_.size();
        p.kind = Kind::text;
        const std::uint8_t before = k > 0 ? pieces_[k - 1].style : 0;
        const std::uint8_t after = k + 1 < pieces_.size() ? pieces_[k + 1].style : 0;
        p.style = before & after;
    }
    std::size_t first = 0;
    for (; first < work_.size(); ++first) {
        Piece& p = work_[first];
        if (p.kind == Kind::markup) break;
        while (p.begin < p.end && is_blank(text_[p.begin])) ++p.begin;
        if (p.kind == Kind::text && p.begin < p.end) break;
    }
    work_.erase(work_.begin(), work_.begin() + static_cast<std::ptrdiff_t>(first));
    while (!work_.empty()) {
        Piece& p = work_.back();
        if (p.kind == Kind::markup) break;
        while (p.begin < p.end && is_blank(text_[p.end - 1])) --p.end;
        if (p.kind == Kind::text && p.begin < p.end) break;
        work_.pop_back();
    }
    merge();
    // What the pieces leave out are blanks: the whole text counts the same.
    // Pieces without markup bytes have none to count.
    const bool markup = std::any_of(work_.begin(), work_.end(), [](const Piece& p) { return !p.plain; });
    backticks_ = markup ? count_of(text_, '`') : 0;
    tildes_ = markup ? count_of(text_, '~') : 0;
    // Whether a text piece may need a backslash for a reference or a marker beside it.
    edges_ = references_ || tildes_ == 1;
    // A "|" would begin a table's cells on a line after a hard break.
    pipes_ = how.pipes || std::any_of(work_.begin(), work_.end(),
                                      [](const Piece& p) { return p.kind == Kind::hard_break; });
    trailing_hashes_ = how.heading ? closing_hashes(false) : text_.size();
}

// Where a heading's closing "#"s begin, those after a blank at its end;
// the end of text_ when there are none. The blank may end the piece before
// (a hard break's, or one that emphasis has moved off) `after_emphasis`.
std::size_t InlineText::closing_hashes(bool after_emphasis) const {
    if (work_.empty() || work_.back().kind != Kind::text) return text_.size();
    const Piece& p = work_.back();
    std::size_t at = p.end;
    while (at > p.begin && text_[at - 1] == kHash) --at;
    if (at == p.end) return text_.size();
    if (at > p.begin) return is_blank(text_[at - 1]) ? at : text_.size();
    if (work_.size() == 1) return at;
    const Piece& before = work_[work_.size() - 2];
    const bool blank =
        before.kind == Kind::hard_break ||
        (before.kind == Kind::text && before.end > before.begin && is_blank(text_[before.end - 1]));
    // A marker after them would keep them text.
    return after_emphasis && blank && p.style == 0 ? at : text_.size();
}

// Most blocks are one piece of text with no emphasis: written as render
// would, with no pass over the pieces.
bool InlineText::render_plain(const InlineStyle& how, GrowingBytes& out) {
    if (pieces_.size() != 1) return false;
    Piece p = pieces_.front();
    if (p.kind != Kind::text || p.style != 0) return false;
    while (p.begin < p.end && is_blank(text_[p.begin])) ++p.begin;
    while (p.begin < p.end && is_blank(text_[p.end - 1])) --p.end;
    if (p.begin == p.end) return true;
    if (!p.plain) {  // what prepare and render find for one piece
        backticks_ = count_of(text_, '`');
        tildes_ = count_of(text_, '~');
        pipes_ = how.pipes;
        trailing_hashes_ = text_.size();
        if (how.heading) {
            work_.assign(1, p);
            trailing_hashes_ = closing_hashes(false);
        }
        if (how.list_item && box_follows(text_, p.begin, p.end)) out.push_back(kBackslash);
    }
    bool line_start = how.block_start;
    emit_text(p, 0, line_start, out);
    return true;
}

void InlineText::render(const InlineStyle& how, GrowingBytes& out) {
    if (render_plain(how, out)) return;
    const std::size_t text_end = text_.size();
    prepare(how);
    const bool styled = std::any_of(work_.begin(), work_.end(), [](const Piece& p) { return p.style != 0; });
    if (styled && !place_emphasis()) {
        for (Piece& p : work_) p.style = 0;
        merge();
    }
    if (how.heading && trailing_hashes_ == text_.size() && !work_.empty() &&
        work_.back().end > work_.back().begin && text_[work_.back().end - 1] == kHash)
        trailing_hashes_ = closing_hashes(true);
    emit(how, out);
    text_.resize(text_end);
}

void InlineText::emit(const InlineStyle& how, GrowingBytes& out) const {
    Nesting open;
    bool line_start = how.block_start;
    std::size_t line_begin = out.size();
    // Where the last footnote reference ended, and whether it began a line.
    std::size_t reference_end = std::string::npos;
    bool reference_at_start = false;
    const bool edges = edges_;
    for (std::size_t k = 0; k <= work_.size(); ++k) {
        const std::uint8_t next = k < work_.size() ? work_[k].style : 0;
        const std::uint8_t now = open.open();
        if ((next & now) != now) {
            const int keep = open.kept_by(next);
            while (open.depth > keep) append_text(out, marker_of(open.bits[--open.depth]));
        }
        const auto fresh = static_cast<std::uint8_t>(next & ~open.open());
        if (fresh == (kBold | kItalic)) {
            open.bits = opening_order(k);
            open.depth = 2;
            append_text(out, marker_of(open.bits[0]));
            append_text(out, marker_of(open.bits[1]));
        } else if (fresh != 0) {
            open.bits[open.depth++] = fresh;
            append_text(out, marker_of(fresh));
        }
        if (k == work_.size()) break;
        const Piece& p = work_[k];
        switch (p.kind) {
        case Kind::text: {
            // A task list's box at an item's start.
            if (k == 0 && how.list_item && out.size() == line_begin && box_follows(text_, p.begin, p.end))
                out.push_back(kBackslash);
            if (!edges) {
                emit_text(p, 0, line_start, out);
                break;
            }
            if (p.begin == p.end) break;
            // "[^1](" would be a link, "[^1]:" at a line's start a footnote's text.
            if (out.size() == reference_end &&
                (text_[p.begin] == kOpenParen || (text_[p.begin] == kColon && reference_at_start)))
                out.push_back(kBackslash);
            // A lone "~" beside a marker would end the emphasis for
            // GitHub's strikethrough.
            std::uint8_t tildes = 0;
            if (tildes_ == 1) {
                const std::uint8_t before = k > 0 ? work_[k - 1].style : 0;
                const std::uint8_t after = k + 1 < work_.size() ? work_[k + 1].style : 0;
                if (text_[p.begin] == '~' && before != p.style) tildes |= kFirstTilde;
                if (text_[p.end - 1] == '~' && after != p.style) tildes |= kLastTilde;
            }
            emit_text(p, tildes, line_start, out);
            break;
        }
        case Kind::markup:
            reference_at_start = line_start && out.size() == line_begin;
            out.append(text_.data() + p.begin, p.end - p.begin);
            reference_end = out.size();
            line_start = false;
            break;
        case Kind::hard_break:
            append_text(out, kHardBreak);
            out.append(how.continuation.ptr, how.continuation.len);
            line_begin = out.size();
            line_start = how.block_start;
            break;
        }
    }
}

namespace {

// Whether the bytes from `i` on read as a character reference: "&" then
// a name or "#" and a number, then ";".
bool entity_follows(const GrowingBytes& text, std::size_t i, std::size_t end) {
    if (i < end && text[i] == '#') ++i;
    std::size_t j = i;
    while (j < end && is_ascii_alnum(text[j])) ++j;
    return j > i && j < end && text[j] == ';';
}

// What begins a line as markup: a heading, list item, quote, rule or
// underline. Returns how many bytes were written, backslash aside.
std::size_t escape_line_start(const GrowingBytes& text, std::size_t i, std::size_t end, GrowingBytes& out) {
    const Byte c = text[i];
    const bool alone = i + 1 == end || is_blank(text[i + 1]);
    bool escape = false;
    if (c == kHash) {
        std::size_t j = i;
        while (j < end && text[j] == kHash) ++j;
        escape = j - i <= kMostHeadingMarks && (j == end || is_blank(text[j]));
    } else if (c == '-') {
        escape = alone || text[i + 1] == '-';
    } else if (c == '+' || c == kStar) {
        escape = alone;
    } else if (c == '=' || c == '>') {
        escape = true;
    } else if (is_ascii_digit(c)) {
        std::size_t j = i;
        while (j < end && is_ascii_digit(text[j])) ++j;
        if (j - i <= kMostItemDigits && j < end && (text[j] == '.' || text[j] == ')') &&
            (j + 1 == end || is_blank(text[j + 1]))) {
            out.append(text.data() + i, j - i);
            out.push_back(kBackslash);
            out.push_back(text[j]);
            return j + 1 - i;
        }
    }
    if (!escape) return 0;
    out.push_back(kBackslash);
    out.push_back(c);
    return 1;
}

}  // namespace

void InlineText::emit_text(const Piece& p, std::uint8_t tildes, bool& line_start, GrowingBytes& out) const {
    std::size_t i = p.begin;
    if (line_start) {
        i += escape_line_start(text_, i, p.end, out);
        line_start = false;
    }
    if (p.plain) {
        out.append(text_.data() + i, p.end - i);
        return;
    }
    std::size_t from = i;
    for (; (i = find_marked(kMarkupBytes, text_.data(), i, p.end)) < p.end; ++i) {
        const Byte b = text_[i];
        const bool has_before = i > p.begin;
        const bool has_after = i + 1 < p.end;
        const Byte before = has_before ? text_[i - 1] : 0;
        const Byte after = has_after ? text_[i + 1] : 0;
        bool escape = false;
        switch (b) {
        case '\\':
            escape = !has_after || is_ascii_punct(after);
            break;
        case '*':
            escape = !(has_before && has_after && is_blank(before) && is_blank(after));
            break;
        case '_':
            escape = !(
                has_before && has_after &&
                ((is_blank(before) && is_blank(after)) || (is_ascii_alnum(before) && is_ascii_alnum(after))));
            break;
        case '`':
            escape = backticks_ > 1;
            break;
        case '~':
            escape = tildes_ > 1 || (!has_before && (tildes & kFirstTilde) != 0) ||
                     (!has_after && (tildes & kLastTilde) != 0);
            break;
        case '[':
            escape = !has_after || after == '^';
            break;
        case ']':
            escape = !has_after || after == '(' || after == '[' || after == ':';
            break;
        case '<':
            escape = has_after && (is_ascii_letter(after) || after == '/' || after == '!' || after == '?');
            break;
        case '&':
            escape = entity_follows(text_, i + 1, p.end);
            break;
        case '|':
            escape = pipes_;
            break;
        case '#':
            escape = i == trailing_hashes_;
            break;
        case '\0':
            // Readers take a NUL for the replacement character: it is written so.
            out.append(text_.data() + from, i - from);
            append_text(out, kReplacementUtf8);
            from = i + 1;
            continue;
        default:
            break;
        }
        if (!escape) continue;
        out.append(text_.data() + from, i - from);
        out.push_back(kBackslash);
        from = i;
    }
    out.append(text_.data() + from, p.end - from);
}

}  // namespace tamrel
