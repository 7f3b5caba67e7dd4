// Small helpers for the markup's own words: blanks, tabs and ASCII
// letters, byte by byte, with no locale.
#ifndef TAMREL_ASCII_H
#define TAMREL_ASCII_H

#include <cstring>

#include "text/format.h"

namespace tamrel {

constexpr Byte kTab = '\t';

inline bool is_blank(Byte b) { return b == kBlank || b == kTab; }

inline Byte ascii_lower(Byte b) { return b >= 'A' && b <= 'Z' ? static_cast<Byte>(b + 0x20) : b; }

// `s` without the blanks and tabs at either end.
inline Span trimmed(Span s) {
    std::size_t from = 0;
    std::size_t to = s.len;
    while (from < to && is_blank(s[from])) ++from;
    while (to > from && is_blank(s[to - 1])) --to;
    return {s.ptr + from, to - from};
}

// Whether `text` is `word`, ASCII letters in any case on either side.
inline bool equals_ignoring_case(Span text, const char* word) {
    const std::size_t n = std::strlen(word);
    if (text.len != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (ascii_lower(text[i]) != ascii_lower(static_cast<Byte>(word[i]))) return false;
    return true;
}

}  // namespace tamrel

#endif
