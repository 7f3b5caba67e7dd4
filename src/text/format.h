// Bytes, and the vocabulary of the tagged text format: the bytes that mean
// something, what every byte is outside codes, and the rules of a line's
// start. The kernels hold their byte sets to the table here.
#ifndef TAMREL_FORMAT_H
#define TAMREL_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The first byte that a character set decodes; every byte from it on is.
constexpr Byte kFirstDecoded = 0x80;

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
        for (std::size_t b = kFirstDecoded; b < 256; ++b) c[b] = kDecoded;
    }
    return c;
}

// The one table of byte classes, for each mode.
template <Mode M>
inline constexpr std::array<ByteClass, 256> kClasses = make_classes(M);

// ---- Line ends ------------------------------------------------------------------

// Every line end of a document's text is written so (messages: platform.h).
constexpr Byte kLineEndOut[] = {kCr, kLf};

// Whether the byte at i is the CR of a CR LF, which reading takes as LF.
inline bool pairs_with_lf(Span text, std::size_t i) {
    return text[i] == kCr && i + 1 < text.len && text[i + 1] == kLf;
}

// A code that runs over line ends, as it would be read line by line: each
// CR LF in it made LF, in `buffer`. A code with no LF is given back as it is.
inline Span code_as_read(Span code, Bytes& buffer) {
    const Byte* lf = code.len == 0 ? nullptr : static_cast<const Byte*>(std::memchr(code.ptr, kLf, code.len));
    if (lf == nullptr) return code;
    buffer.clear();
    const Byte* from = code.ptr;
    // A piece at a time: each ends at an LF, without the CR before it.
    for (; lf != nullptr; lf = static_cast<const Byte*>(
                              std::memchr(lf + 1, kLf, static_cast<std::size_t>(code.end() - (lf + 1))))) {
        const Byte* cut = lf > from && lf[-1] == kCr ? lf - 1 : lf;
        buffer.insert(buffer.end(), from, cut);
        from = lf;
    }
    buffer.insert(buffer.end(), from, code.end());
    return Span(buffer);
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
    return line.len > 0 && line[0] != kLf && !pairs_with_lf(line, 0) && line[0] != kTagStart;
}

}  // namespace tamrel

#endif
