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

// What a byte is to the converter outside codes.
enum ByteClass : std::uint8_t {
    kPlain,         // copied as it is
    kOpensCode,     // "<"
    kBecomesBlank,  // written as a blank
    kLineEnd,       // LF: written as CR LF, with the CR before it if it has one
    kMayStartTag,   // "@": copied, but begins a tag prefix at a line's start
};

constexpr std::array<ByteClass, 256> make_classes() {
    std::array<ByteClass, 256> c{};
    c[kCodeOpen] = kOpensCode;
    c[kUnderscore] = kBecomesBlank;
    c[kNoBreakSpace] = kBecomesBlank;
    c[kNotSign] = kBecomesBlank;
    c[kLf] = kLineEnd;
    c[kTagStart] = kMayStartTag;
    return c;
}

constexpr std::array<ByteClass, 256> kClass = make_classes();

// Where a plain copy of text must stop.
constexpr bool stops_copy(Byte b) { return kClass[b] == kOpensCode || kClass[b] == kLineEnd; }

// What a byte outside codes is written as, when it is not a stop.
constexpr std::array<Byte, 256> make_outside() {
    std::array<Byte, 256> out{};
    for (std::size_t b = 0; b < 256; ++b) out[b] = kClass[b] == kBecomesBlank ? kBlank : static_cast<Byte>(b);
    return out;
}

constexpr std::array<Byte, 256> kOutside = make_outside();

// The bytes of one class, for kernels that test for each of them.
constexpr std::size_t count_class(ByteClass k, bool high) {
    std::size_t n = 0;
    for (std::size_t b = 0; b < 256; ++b) n += kClass[b] == k && (b >= 0x80) == high;
    return n;
}

template <std::size_t N>
constexpr std::array<Byte, N> members(ByteClass k, bool high) {
    std::array<Byte, N> out{};
    std::size_t n = 0;
    for (std::size_t b = 0; b < 256; ++b)
        if (kClass[b] == k && (b >= 0x80) == high) out[n++] = static_cast<Byte>(b);
    return out;
}

constexpr std::size_t kLowBlankCount = count_class(kBecomesBlank, false);
constexpr std::size_t kHighBlankCount = count_class(kBecomesBlank, true);
// Blank bytes below 0x80, and from 0x80 on.
constexpr std::array<Byte, kLowBlankCount> kLowBlanks = members<kLowBlankCount>(kBecomesBlank, false);
constexpr std::array<Byte, kHighBlankCount> kHighBlanks = members<kHighBlankCount>(kBecomesBlank, true);
constexpr std::array<Byte, kLowBlankCount + kHighBlankCount> all_blanks() {
    std::array<Byte, kLowBlankCount + kHighBlankCount> out{};
    for (std::size_t i = 0; i < kLowBlankCount; ++i) out[i] = kLowBlanks[i];
    for (std::size_t i = 0; i < kHighBlankCount; ++i) out[kLowBlankCount + i] = kHighBlanks[i];
    return out;
}
constexpr std::array<Byte, kLowBlankCount + kHighBlankCount> kBlankBytes = all_blanks();

// The only bytes that stop a copy, and the only one that may start a tag:
// the kernels compare with these alone.
static_assert(count_class(kOpensCode, false) == 1 && count_class(kOpensCode, true) == 0, "one code opener");
static_assert(count_class(kLineEnd, false) == 1 && count_class(kLineEnd, true) == 0, "one line end");
static_assert(count_class(kMayStartTag, false) == 1 && count_class(kMayStartTag, true) == 0, "one tag start");
static_assert(kClass[kCodeOpen] == kOpensCode && kClass[kLf] == kLineEnd && kClass[kTagStart] == kMayStartTag,
              "the named bytes are the ones in the table");
static_assert(kClass[kCr] == kPlain, "a CR is copied; only its pairing with an LF is special");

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
    std::size_t skip = j + 2 < text.len && text[j + 1] == kCr && text[j + 2] == kLf ? 2 : 1;
    std::size_t after = j + 1 + skip;
    if (after > text.len) return text.len;
    whole_line = text[after - 1] == kLf;
    return after;
}

// Whether a line goes on with the paragraph before it (it is neither empty
// nor a tag line), so that a code may run over into it.
inline bool continues_paragraph(Span line) {
    return line.len > 0 && kClass[line[0]] != kLineEnd &&
           !(line.len > 1 && line[0] == kCr && line[1] == kLf) && kClass[line[0]] != kMayStartTag;
}

}  // namespace tamrel

#endif
