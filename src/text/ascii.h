// Small helpers for ASCII words (the markup's, character sets' names,
// file names): blanks, tabs and letters, byte by byte, with no locale.
#ifndef TAMREL_ASCII_H
#define TAMREL_ASCII_H

#include <cstring>
#include <string>

#include "text/format.h"

namespace tamrel {

constexpr Byte kTab = '\t';

inline bool is_blank(Byte b) { return b == kBlank || b == kTab; }
constexpr bool is_ascii_digit(Byte b) { return b >= '0' && b <= '9'; }
constexpr bool is_ascii_letter(Byte b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
constexpr bool is_ascii_alnum(Byte b) { return is_ascii_letter(b) || is_ascii_digit(b); }

constexpr Byte ascii_lower(Byte b) { return b >= 'A' && b <= 'Z' ? static_cast<Byte>(b + 0x20) : b; }
// The same for names held as `char`; a name's other bytes keep their value.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }
constexpr bool same_letter(char a, char b) { return ascii_lower(a) == ascii_lower(b); }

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

// Where `word` first stands in `text`, ASCII letters in any case, or npos.
inline std::size_t find_ignoring_case(Span text, const char* word) {
    const std::size_t n = std::strlen(word);
    for (std::size_t i = 0; i + n <= text.len; ++i)
        if (equals_ignoring_case(Span(text.ptr + i, n), word)) return i;
    return std::string::npos;
}

}  // namespace tamrel

#endif
