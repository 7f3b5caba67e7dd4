#include <array>
#include <cstdint>
#include <cstring>

#include "platform.h"
#include "tamrel.h"

namespace tamrel {

namespace {

constexpr Byte kTagStart = '@';
constexpr Byte kTagEnd = '=';
constexpr Byte kCodeOpen = '<';
constexpr Byte kCodeClose = '>';
constexpr Byte kTilde = '~';
constexpr Byte kBlank = ' ';
// Codes with these initials are written on lines of their own.
constexpr char kSetOffInitials[] = "JF$P";

enum ByteClass : std::uint8_t { kPlain, kOpensCode, kBecomesBlank, kLineEnd };

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> c{};
    c[kCodeOpen] = kOpensCode;
    c['_'] = kBecomesBlank;
    c[0xA0] = kBecomesBlank;
    c[0xAC] = kBecomesBlank;
    c[kLf] = kLineEnd;
    return c;
}

constexpr std::array<std::uint8_t, 256> kClass = make_classes();

bool is_set_off_initial(Byte b) {
    for (const char* p = kSetOffInitials; *p != '\0'; ++p)
        if (static_cast<Byte>(*p) == b) return true;
    return false;
}

const Byte* find(const Byte* from, const Byte* end, Byte b) {
    return from < end ? static_cast<const Byte*>(std::memchr(from, b, end - from)) : nullptr;
}

void set_off(Span code, TextWriter& out) {
    out.newline();
    out.newline();
    out.text(code.ptr, code.len);
    out.newline();
    out.newline();
}

// One code, its brackets already taken off.
void write_code(Span code, TextWriter& out, Conversion& conv) {
    // An empty code counts as beginning with a byte of every set.
    if (code.len == 0) {
        if (!conv.drop.active) set_off(code, out);
        return;
    }
    Byte first = code[0];
    if (conv.drop.active && conv.drop.has[first]) return;
    if (is_set_off_initial(first)) {
        set_off(code, out);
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
    const Byte* end = line.ptr + line.len;
    const Byte* lf = find(line.ptr, end, kLf);
    const Byte* eq = find(line.ptr + 1, lf ? lf : end, kTagEnd);
    if (eq == nullptr) return 0;  // no tag line after all
    std::size_t start = static_cast<std::size_t>(eq - line.ptr) + 2;
    return start < line.len ? start : line.len;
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

void convert_line(Span line, TextWriter& out, Conversion& conv) {
    const Byte* p = line.ptr;
    const std::size_t n = line.len;
    std::size_t i = walk_start(line);
    bool closes = true;  // false once no ">" is left in the line
    while (i < n) {
        std::size_t j = i;
        while (j < n && kClass[p[j]] == kPlain) ++j;
        out.raw(p + i, j - i);
        if (j == n) return;
        i = j + 1;
        switch (kClass[p[j]]) {
        case kLineEnd:
            out.newline();
            break;
        case kBecomesBlank:
            out.put(kBlank);
            break;
        default: {
            const Byte* gt = closes ? find(p + i, p + n, kCodeClose) : nullptr;
            if (gt == nullptr) {
                closes = false;  // an unclosed "<" is an ordinary byte
                out.put(kCodeOpen);
                break;
            }
            write_code(Span(p + i, static_cast<std::size_t>(gt - (p + i))), out, conv);
            i = static_cast<std::size_t>(gt - p) + 1;
        }
        }
    }
}

}  // namespace tamrel
