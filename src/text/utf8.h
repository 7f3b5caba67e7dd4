// Code points in UTF-8 text: their values read and written.
#ifndef TAMREL_UTF8_H
#define TAMREL_UTF8_H

#include <cstddef>
#include <string>

#include "text/charset.h"
#include "text/format.h"

namespace tamrel {

constexpr char32_t kReplacementPoint = 0xFFFD;

// The code point that begins at `p` (`n` bytes left, at least one), and
// its length in `len`. A byte that begins no valid sequence is one point
// of its own, U+FFFD. What is valid is the character-set unit's to say.
inline char32_t decode_utf8(const Byte* p, std::size_t n, std::size_t& len) {
    len = 1;
    if (p[0] < 0x80) return p[0];
    std::size_t taken = 0;
    const std::size_t k = utf8_sequence(p, p + n, taken);
    if (k == 0) return kReplacementPoint;
    char32_t point = p[0] & (0x7Fu >> k);  // the lead's bits: 5, 4 or 3
    for (std::size_t i = 1; i < k; ++i) point = (point << 6) | (p[i] & 0x3Fu);
    len = k;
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
