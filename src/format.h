// Bytes, and the vocabulary of the tagged text format: the bytes that mean
// something, what every byte is outside codes, and the rules of a line's
// start. Every kernel takes its byte sets from the table here.
#ifndef TAMREL_FORMAT_H
#define TAMREL_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrel {

using Byte = unsigned char;
using Bytes = std::vector<Byte>;

// A read-only view of bytes; may hold zero bytes.
struct Span {
    const Byte* ptr = nullptr;
    std::size_t len = 0;

    Span() = default;
    Span(const Byte* p, std::size_t n) : ptr(p), len(n) {}
    explicit Span(const Bytes& b) : ptr(b.data()), len(b.size()) {}
    Byte operator[](std::size_t i) const { return ptr[i]; }
    const Byte* end() const { return ptr + len; }
};

constexpr Byte kLf = '\n';
constexpr Byte kCr = '\r';
constexpr Byte kCtrlZ = 0x1A;
constexpr Byte kBlank = ' ';

constexpr Byte kCodeOpen = '<';
constexpr Byte kCodeClose = '>';
constexpr Byte kTagStart = '@';
constexpr Byte kTagEnd = '=';
constexpr Byte kTilde = '~';
// Codes with these initials are written on lines of their own.
constexpr char kSetOffInitials[] = "JF$P";

// Outside codes, these bytes are written as blanks.
constexpr Byte kUnderscore = '_';
constexpr Byte kNoBreakSpace = 0xA0;
constexpr Byte kNotSign = 0xAC;

// How the document's bytes are written: as the bytes they are, or decoded
// from an 8-bit character set into UTF-8.
enum class Mode { bytes, decoded };

// What a byte is to the converter outside codes.
enum ByteClass : std::uint8_t {
    kPlain,         // copied as it is
    kOpensCode,     // "<"
    kBecomesBlank,  // written as a blank
    kLineEnd,       // LF: written as CR LF, with the CR before it if it has one
    kMayStartTag,   // "@": copied, but begins a tag prefix at a line's start
    kDecoded,       // written as its character of the document's set
};

constexpr std::array<ByteClass, 256> make_classes(Mode mode) {
    std::array<ByteClass, 256> c{};
    c[kCodeOpen] = kOpensCode;
    c[kUnderscore] = kBecomesBlank;
    c[kLf] = kLineEnd;
    c[kTagStart] = kMayStartTag;
    if (mode == Mode::bytes) {
        c[kNoBreakSpace] = kBecomesBlank;
        c[kNotSign] = kBecomesBlank;
    } else {
        for (std::size_t b = 0x80; b < 256; ++b) c[b] = kDecoded;
    }
    return c;
}

// The one table of byte classes, for each mode.
template <Mode M>
inline constexpr std::array<ByteClass, 256> kClasses = make_classes(M);
inline constexpr const std::array<ByteClass, 256>& kClass = kClasses<Mode::bytes>;

// Where a plain copy of text must stop.
template <Mode M>
constexpr bool stops_copy(Byte b) {
    return kClasses<M>[b] == kOpensCode || kClasses<M>[b] == kLineEnd || kClasses<M>[b] == kDecoded;
}

// What a byte outside codes is written as, when it is not a stop.
template <Mode M>
constexpr std::array<Byte, 256> make_outside() {
    std::array<Byte, 256> out{};
    for (std::size_t b = 0; b < 256; ++b)
        out[b] = kClasses<M>[b] == kBecomesBlank ? kBlank : static_cast<Byte>(b);
    return out;
}

template <Mode M>
inline constexpr std::array<Byte, 256> kOutside = make_outside<M>();

// How many bytes below 0x80 (or from 0x80 on, with `high`) are of a class.
constexpr std::size_t count_class(Mode mode, ByteClass k, bool high) {
    const std::array<ByteClass, 256> c = make_classes(mode);
    std::size_t n = 0;
    for (std::size_t b = 0; b < 256; ++b) n += c[b] == k && (b >= 0x80) == high;
    return n;
}

template <std::size_t N>
constexpr std::array<Byte, N> members(Mode mode, ByteClass k, bool high) {
    const std::array<ByteClass, 256> c = make_classes(mode);
    std::array<Byte, N> out{};
    std::size_t n = 0;
    for (std::size_t b = 0; b < 256; ++b)
        if (c[b] == k && (b >= 0x80) == high) out[n++] = static_cast<Byte>(b);
    return out;
}

// The byte sets the kernels test for, from the table: blank bytes below
// 0x80 one by one, those from 0x80 on as "some high bit", and whether every
// byte from 0x80 on stops a copy.
template <Mode M>
struct ByteSets {
    static constexpr std::size_t kLowBlankCount = count_class(M, kBecomesBlank, false);
    static constexpr std::size_t kHighBlankCount = count_class(M, kBecomesBlank, true);
    static constexpr std::array<Byte, kLowBlankCount> kLowBlanks =
        members<kLowBlankCount>(M, kBecomesBlank, false);
    static constexpr std::array<Byte, kHighBlankCount> kHighBlanks =
        members<kHighBlankCount>(M, kBecomesBlank, true);
    static constexpr bool kHighStops = count_class(M, kDecoded, true) == 0x80;

    static constexpr std::array<Byte, kLowBlankCount + kHighBlankCount> all_blanks() {
        std::array<Byte, kLowBlankCount + kHighBlankCount> out{};
        for (std::size_t i = 0; i < kLowBlankCount; ++i) out[i] = kLowBlanks[i];
        for (std::size_t i = 0; i < kHighBlankCount; ++i) out[kLowBlankCount + i] = kHighBlanks[i];
        return out;
    }
    static constexpr std::array<Byte, kLowBlankCount + kHighBlankCount> kBlanks = all_blanks();

    // What the kernels' shortcuts take for granted.
    static_assert(count_class(M, kOpensCode, false) == 1 && count_class(M, kOpensCode, true) == 0,
                  "one code opener");
    static_assert(count_class(M, kLineEnd, false) == 1 && count_class(M, kLineEnd, true) == 0,
                  "one line end");
    static_assert(count_class(M, kMayStartTag, false) == 1 && count_class(M, kMayStartTag, true) == 0,
                  "one tag start");
    static_assert(count_class(M, kDecoded, false) == 0, "only bytes from 0x80 on are decoded");
    static_assert(kHighStops || count_class(M, kDecoded, true) == 0, "all bytes from 0x80 on stop, or none");
    static_assert(kLowBlankCount + kHighBlankCount > 0, "the kernels compare with a first blank byte");
};

// Whether a byte is decoded: where that is every byte from 0x80 on and no
// other, as the table says, one comparison tells.
template <Mode M>
constexpr bool is_decoded(Byte b) {
    return ByteSets<M>::kHighStops && b >= 0x80;
}

static_assert(kClass[kCodeOpen] == kOpensCode && kClass[kLf] == kLineEnd && kClass[kTagStart] == kMayStartTag,
              "the named bytes are the ones in the table");
static_assert(kClass[kCr] == kPlain, "a CR is copied; only its pairing with an LF is special");

// ---- Line ends ------------------------------------------------------------------

// Every line end is written so, in the output and in messages.
constexpr Byte kLineEndOut[] = {kCr, kLf};

// Whether the byte at i is the CR of a CR LF, which reading takes as LF.
inline bool pairs_with_lf(Span text, std::size_t i) {
    return text[i] == kCr && i + 1 < text.len && text[i + 1] == kLf;
}

// ---- The start of a line -----------------------------------------------------

// Whether position i of `text` begins a line: the text begins with one.
inline bool at_line_start(Span text, std::size_t i) { return i == 0 || text[i - 1] == kLf; }

// The first `b` from `from` on in this line, or null when the line's LF
// (or `end`) comes first. Kernels have faster ones of the same contract.
inline const Byte* find_in_line_bytes(const Byte* from, const Byte* end, Byte b) {
    for (const Byte* q = from; q < end; ++q) {
        if (*q == b) return q;
        if (*q == kLf) break;
    }
    return nullptr;
}

// Where the text of the line at `i` begins after its tag prefix, in text as
// read (CR LF still CR LF). A tag line is "@", a name, the first "=" of the
// line, and one more byte, which is skipped whatever it is; CR LF counts as
// that one byte. When the prefix takes the line's LF, the whole line is
// gone, LF included, and `whole_line` is set. A line that is no tag line
// begins at `i` itself. `find_in_line` is find_in_line_bytes or a kernel's.
template <class FindInLine>
std::size_t past_tag_prefix(Span text, std::size_t i, bool& whole_line, FindInLine find_in_line) {
    whole_line = false;
    if (i >= text.len || text[i] != kTagStart) return i;
    const Byte* eq = find_in_line(text.ptr + i + 1, text.end(), kTagEnd);
    if (eq == nullptr) return i;  // no tag line after all
    auto j = static_cast<std::size_t>(eq - text.ptr);
    std::size_t skip = j + 1 < text.len && pairs_with_lf(text, j + 1) ? 2 : 1;
    std::size_t after = j + 1 + skip;
    if (after > text.len) return text.len;
    whole_line = text[after - 1] == kLf;
    return after;
}

// Whether a line goes on with the paragraph before it (it is neither empty
// nor a tag line), so that a code may run over into it.
inline bool continues_paragraph(Span line) {
    return line.len > 0 && kClass[line[0]] != kLineEnd && !pairs_with_lf(line, 0) &&
           kClass[line[0]] != kMayStartTag;
}

}  // namespace tamrel

#endif
