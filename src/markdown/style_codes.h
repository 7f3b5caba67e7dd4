// The style codes (emphasis on and off, a hard break, a no-break space)
// and what each code becomes in Markdown.
#ifndef TAMREL_MARKDOWN_STYLE_CODES_H
#define TAMREL_MARKDOWN_STYLE_CODES_H

#include <cstdint>

#include "text/format.h"

namespace tamrel {

// What a style code does to the emphasis, or to the text.
enum class Style : std::uint8_t {
    none,
    bold,
    bold_italic,
    italic,
    medium_italic,
    bold_off,
    italic_off,
    plain,
    hard_break,
    no_break_space
};

// Whether `code` (its text between the brackets) is a style code; if so,
// sets `style`.
bool find_style(Span code, Style& style);

// Emphasis, as bits.
constexpr std::uint8_t kBold = 1;
constexpr std::uint8_t kItalic = 2;

// The emphasis bits after `style` on `now`; a hard break and a no-break
// space leave them as they are.
inline std::uint8_t styled(Style style, std::uint8_t now) {
    switch (style) {
    case Style::bold:
        return static_cast<std::uint8_t>(now | kBold);
    case Style::bold_italic:
        return static_cast<std::uint8_t>(now | kBold | kItalic);
    case Style::italic:
        return static_cast<std::uint8_t>(now | kItalic);
    case Style::medium_italic:
        return kItalic;
    case Style::bold_off:
        return static_cast<std::uint8_t>(now & ~kBold);
    case Style::italic_off:
        return static_cast<std::uint8_t>(now & ~kItalic);
    case Style::plain:
        return 0;
    case Style::none:
    case Style::hard_break:
    case Style::no_break_space:
        break;
    }
    return now;
}

}  // namespace tamrel

#endif
