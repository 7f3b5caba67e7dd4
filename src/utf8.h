// Code points in UTF-8 text: the one reader and writer of them.
#ifndef TAMREL_UTF8_H
#define TAMREL_UTF8_H

#include <cstddef>
#include <string>

#include "format.h"

namespace tamrel {

constexpr char32_t kReplacementPoint = 0xFFFD;

// The code point that begins at `p` (`n` bytes left, at least one), and
// its length in `len`. A byte that begins no valid sequence is one point
// of its own, U+FFFD.
inline char32_t decode_utf8(const Byte* p, std::size_t n, std::size_t& len) {
    const Byte b = p[0];
    len = 1;
    if (b < 0x80) return b;
    std::size_t more = 0;
    char32_t point = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        more = 1;
        point = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        more = 2;
        point = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        more = 3;
        point = b & 0x07u;
    } else {
        return kReplacementPoint;
    }
    if (more >= n) return kReplacementPoint;
    for (std::size_t i = 1; i <= more; ++i) {
        if ((p[i] & 0xC0) != 0x80) return kReplacementPoint;
        point = (point << 6) | (p[i] & 0x3Fu);
    }
    // Overlong forms, surrogates and points past U+10FFFF are no characters.
    constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (point < kLeast[more] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return kReplacementPoint;
    len = more + 1;
    return point;
}

// The code point that ends at `end`, reading back no further than `begin`.
inline char32_t last_utf8_point(const Byte* begin, const Byte* end) {
    const Byte* p = end - 1;
    constexpr std::ptrdiff_t kLongest = 4;
    while (p > begin && (*p & 0xC0) == 0x80 && end - p < kLongest) --p;
    std::size_t len = 0;
    char32_t point = decode_utf8(p, static_cast<std::size_t>(end - p), len);
    return p + len == end ? point : kReplacementPoint;
}

template <class Out>
void append_utf8(Out& out, char32_t point) {
    using T = typename Out::value_type;
    if (point < 0x80) {
        out.push_back(static_cast<T>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<T>(0xC0 | (point >> 6)));
        out.push_back(static_cast<T>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<T>(0xE0 | (point >> 12)));
        out.push_back(static_cast<T>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<T>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<T>(0xF0 | (point >> 18)));
        out.push_back(static_cast<T>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<T>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<T>(0x80 | (point & 0x3F)));
    }
}

}  // namespace tamrel

#endif
