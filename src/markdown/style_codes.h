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

// The emphasis bits (kBold, kItalic) after `style` on `now`; a hard break
// and a no-break space leave them as they are.
std::uint8_t styled(Style style, std::uint8_t now);

}  // namespace tamrel

#endif
