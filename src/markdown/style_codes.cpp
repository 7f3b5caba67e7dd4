#include "markdown/style_codes.h"

#include <array>
#include <cstddef>

#include "codes/code.h"
#include "markdown/markdown.h"

namespace tamrel {

namespace {

struct StyleCode {
    std::array<char, 2> code;  // zero after a code of one byte
    Style style;
};

constexpr StyleCode kStyleCodes[] = {
    {{'B', 0}, Style::bold},           {{'B', 'I'}, Style::bold_italic},
    {{'I', 0}, Style::italic},         {{'M', 'I'}, Style::medium_italic},
    {{'W', '0'}, Style::bold_off},     {{'M', 0}, Style::bold_off},
    {{'B', '*'}, Style::bold_off},     {{'I', '*'}, Style::italic_off},
    {{'D', 0}, Style::plain},          {{'R', 0}, Style::hard_break},
    {{'N', 0}, Style::no_break_space}, {{'-', 0}, Style::none},
    {{'U', 0}, Style::none},           {{'U', '*'}, Style::none},
    {{'V', 0}, Style::none},           {{'V', '*'}, Style::none},
    {{'^', 0}, Style::none},           {{'^', '*'}, Style::none},
    {{'B', '^'}, Style::none},         {{'M', '^'}, Style::none},
};

// The second bytes of the style codes, in the columns of kStyleTable.
constexpr std::array<char, 5> kStyleSeconds = {'\0', 'I', '0', '*', '^'};

constexpr std::size_t column_of(char second) {
    for (std::size_t c = 0; c < kStyleSeconds.size(); ++c)
        if (kStyleSeconds[c] == second) return c;
    return kStyleSeconds.size();
}

// The style codes by their first byte and the column of their second: the
// style's value and one, or zero for no style code.
using StyleTable = std::array<std::array<std::uint8_t, kStyleSeconds.size()>, 256>;

constexpr StyleTable make_style_table() {
    StyleTable t{};
    for (const StyleCode& s : kStyleCodes)
        t[static_cast<Byte>(s.code[0])][column_of(s.code[1])] =
            static_cast<std::uint8_t>(static_cast<int>(s.style) + 1);
    return t;
}
constexpr StyleTable kStyleTable = make_style_table();

// The "$" codes that write nothing: index entries, markers, references,
// anchors and hidden text.
bool writes_nothing(Byte second) {
    for (Byte b : {'I', 'M', 'R', '&', '!'})
        if (second == b) return true;
    return false;
}
constexpr Byte kFootnoteCode = 'F';
constexpr Byte kIndexCode = 'I';
constexpr Byte kDollar = '$';

}  // namespace

bool find_style(Span code, Style& style) {
    if (code.len == 0 || code.len > 2) return false;
    const std::size_t column = code.len == 2 ? column_of(static_cast<char>(code[1])) : 0;
    if (column == 0 && code.len == 2) return false;  // a zero byte
    if (column == kStyleSeconds.size()) return false;
    const std::uint8_t entry = kStyleTable[code[0]][column];
    if (entry == 0) return false;
    style = static_cast<Style>(entry - 1);
    return true;
}

// The drop list first, then the style codes; of the codes with a set-off
// initial, fonts, sizes and kerning write nothing, nor does the empty code,
// and of the "$" codes a footnote is one, some write nothing, and any
// other is set off; every other code is looked up.
MarkdownCode markdown_code(const CodeRules& rules, Span code) {
    Style style = Style::none;
    if (rules.dropped(code)) return MarkdownCode::dropped;
    if (find_style(code, style)) return MarkdownCode::style;
    if (!CodeRules::set_off(code)) return MarkdownCode::looked_up;
    if (code.len == 0 || code[0] != kDollar) return MarkdownCode::nothing;
    if (code.len > 1 && code[1] == kFootnoteCode) return MarkdownCode::footnote;
    if (code.len > 1 && code[1] == kIndexCode) return MarkdownCode::index_entry;
    if (code.len > 1 && writes_nothing(code[1])) return MarkdownCode::nothing;
    return MarkdownCode::set_off;
}

}  // namespace tamrel
