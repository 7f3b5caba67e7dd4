// Where a paragraph ends, and how many lines it has: at an empty line (LF
// or CR LF) or a tag line, around the 32-byte steps of the search.
#include "codes/paragraphs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamrel {
namespace {

std::string letters(std::size_t n) { return std::string(n, 'a'); }

struct EndRow {
    std::string paragraph;  // from its first line on
    std::string after;      // what follows it
    std::size_t lines;
};

std::string many_lines(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "word <B>word<D>\r\n";
    return s;
}

const std::vector<EndRow> kEnds = {
    {"@A = x\r\nmore\r\n", "\r\n@B = y\r\n", 2},
    {"x\n", "\n", 1},
    {"x\ny\n", "@T = z\n", 2},
    {"x\n\ry\n", "\n", 2},  // a CR alone goes on with it
    {"x\n\r", "", 2},
    {"x", "", 1},
    {"x\n", "", 1},
    {"@T = " + letters(26) + "\n", "@U = v", 1},  // the LF last in a step, the "@" first in the next
    {letters(32) + "\n", "\n", 1},
    {letters(31) + "\n", "\r\n", 1},
    {letters(31) + "\n\r", "", 2},
    {letters(31) + "\n\r" + letters(40) + "\n", "@x", 2},
    {letters(40) + "\n" + letters(50) + "\r\n" + letters(10) + "\n", "\r\n" + letters(40), 3},
    {letters(70) + "\n" + letters(70), "", 2},
    {many_lines(100), "\r\n" + many_lines(3), 100},
    {many_lines(100), "", 100},
};

TEST(ParagraphEnd, AtAnEmptyLineOrATagLine) {
    for (const EndRow& row : kEnds) {
        const std::string text = row.paragraph + row.after;
        for (std::size_t lead : {0, 1, 5}) {  // the paragraph not at the text's start
            const std::string whole = std::string(lead, '\n') + text;
            std::size_t lines = 7;
            const std::size_t end =
                paragraph_end(Span(reinterpret_cast<const Byte*>(whole.data()), whole.size()), lead, lines);
            EXPECT_EQ(end, lead + row.paragraph.size()) << whole;
            EXPECT_EQ(lines, 7 + row.lines) << whole;
        }
    }
}

}  // namespace
}  // namespace tamrel
