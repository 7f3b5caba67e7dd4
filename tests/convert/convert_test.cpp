/*
 * Runs short texts through a small code table held in memory and compares the output byte for
 * byte, along with the flag that tells whether a "~" stood in for a code. Each row builds its own
 * table, reader, sink and writer, so no state passes from one row to the next. The search for a
 * code left open and the test for a line that continues a paragraph are then called directly,
 * without a table or writer, since their results are offsets and yes-or-no answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/open_code.h"
#include "test_support.h"

namespace tamrel {
namespace {

// MI and B are removed, BOLD marked (so B writes "*" too), 196 is a dash;
// D, I, F... have no pair.
const char kTable[] = "MI\r\n\r\nB\r\n\r\nBOLD\r\n*\r\n196\r\n-\r\nN\r\n \r\nbr\r\n|\r\n";

// The texts are std::string, not char pointers, so that a row can give a length and hold a zero
// byte in the middle.
struct Row {
    const char* name;
    std::string line;
    std::string expected;
    // Expected only when a code was replaced: "other_bytes_copied" has a "~" of its own in the
    // input and still leaves this false.
    bool tilde = false;
    // First bytes of codes to drop. An empty list differs from one that matches nothing: "<>" is
    // set off with "" but vanishes with "Z".
    std::string drop = "";
};

// A code matches a key that it begins, not the reverse: "BO" finds BOLD and writes "*", while
// "BOLDER" finds nothing and becomes "~". In a tag line one byte after the first "=" is skipped,
// whatever it is. So "@COLUMN BREAK =\n" loses its LF and writes nothing, "= \n" loses the blank
// and still writes a line end, and "=<B>x" loses the "<", leaving "B>x" as text.
const std::vector<Row> kRows = {
    // Tag prefixes
    {"tag_prefix_removed", "@HEAD 16 L/A = Title\n", "Title\r\n"},
    {"tag_lf_right_after_equals_writes_nothing", "@COLUMN BREAK =\n", ""},
    {"tag_one_byte_after_equals_writes_lf", "@GOTO NEW PAGE = \n", "\r\n"},
    {"tag_last_line_ends_at_equals", "@T =", ""},
    {"tag_last_line_ends_after_blank", "@T = ", ""},
    {"tag_byte_after_equals_skipped", "@T =text\n", "ext\r\n"},
    {"tag_skip_eats_code_opening", "@T =<B>x\n", "B>x\r\n"},
    {"tag_only_first_equals", "@T = a = b\n", "a = b\r\n"},
    {"at_sign_without_equals_is_text", "@NO TAG HERE\n", "@NO TAG HERE\r\n"},
    {"at_sign_later_is_text", "mail@host = x\n", "mail@host = x\r\n"},
    {"equals_searched_in_first_line_only", "@T <x\nb = c>\n", "@T ~\r\n", true},
    // Plain bytes
    {"empty_line", "\n", "\r\n"},
    {"blanks_for_underscore_nbsp_and_0xac",
     "a_b\xA0"
     "c\xAC"
     "d\n",
     "a b c d\r\n"},
    {"other_bytes_copied", "\t>\x01\xFF\r~\n", "\t>\x01\xFF\r~\r\n"},
    {"zero_byte_is_data", std::string("a\0b\n", 4), std::string("a\0b\r\n", 5)},
    {"last_line_without_lf", "abc", "abc"},
    // Codes through the table
    {"removed_code", "x<MI>y\n", "xy\r\n"},
    {"all_matching_pairs_written", "<BO><B>!\n", "**!\r\n"},
    {"longer_than_every_key", "<BOLDER>\n", "~\r\n", true},
    {"unmatched_code", "a<D>b\n", "a~b\r\n", true},
    {"decimal_code", "a<196>b\n", "a-b\r\n"},
    {"lower_case_initials_go_to_table", "<f5><j><p>\n", "~~~\r\n", true},
    {"underscore_inside_code_stays", "<B_>\n", "~\r\n", true},
    {"code_with_zero_byte_first", std::string("<\0x>\n", 5), "~\r\n", true},
    {"lt_inside_code_is_part_of_it", "<B<BOLD>x\n", "~x\r\n", true},
    // Set-off codes
    {"set_off_initials", "a<F5>b<$Ientry;sub>c\n", "a\r\n\r\nF5\r\n\r\nb\r\n\r\n$Ientry;sub\r\n\r\nc\r\n"},
    {"set_off_j_and_p", "<J0><P10>", "\r\n\r\nJ0\r\n\r\n\r\n\r\nP10\r\n\r\n"},
    // A code over a line end holds its LF, and so may match a key's LF.
    {"code_holding_lf_matches_key_lf", "<196\n>\n", "-\r\n"},
    {"set_off_code_keeps_its_line_ends", "<$ITags;C1 \nBODY 1>\n",
     "\r\n\r\n$ITags;C1 \r\nBODY 1\r\n\r\n\r\n"},
    {"empty_code_set_off", "a<>b\n", "a\r\n\r\n\r\n\r\nb\r\n"},
    // Drop list
    {"empty_code_dropped_with_drop_list", "a<>b\n", "ab\r\n", false, "Z"},
    {"drop_by_first_byte", "<BOLD>x<B>y<N>\n", "xy \r\n", false, "B"},
    {"drop_before_set_off", "<F5>x<P1>\n", "x\r\n\r\nP1\r\n\r\n\r\n", false, "F"},
    {"drop_high_byte", "<\xC9t>x\n", "x\r\n", false, "\xC9"},
    {"dropped_code_no_tilde", "<Q>\n", "\r\n", false, "Q"},
    // Unclosed codes
    {"unclosed_lt_is_text", "a<b c\n", "a<b c\r\n"},
    {"unclosed_after_closed", "<MI>a<b <c\n", "a<b <c\r\n"},
    {"gt_outside_code_is_text", "a>b<D>\n", "a>b~\r\n", true},
};

// GoogleTest finds this through the namespace of Row, so it must stay beside the type; failures
// then show the row's name.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ConvertTest : public ::testing::TestWithParam<Row> {};

TEST_P(ConvertTest, Row) {
    const Row& row = GetParam();
    CodevalTable table;
    StringSource src(kTable);
    TextReader reader(src);
    // Stops the row here on failure, since without the full table the later comparisons would mean
    // nothing.
    ASSERT_EQ(load_codevals(reader, table), LoadResult::complete);
    Conversion conv{table, DropList(span_of(row.drop))};
    StringSink sink;
    TextWriter out(sink);
    convert_joined(span_of(row.line), out, conv);
    // The writer buffers, so the sink has the whole text only after this flush.
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(sink.text, row.expected);
    EXPECT_EQ(conv.record.tilde_used, row.tilde);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ConvertTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return i.param.name; });

struct OpenCase {
    const char* text;
    // Where the search begins: in "@T =<b\n" the "<" is at 4, so starting from 5 misses it and no
    // code is open.
    std::size_t from;
    std::size_t open;  // npos for "every code closed"
};

TEST(OpenCode, FindsTheCodeLeftOpen) {
    const std::size_t none = std::string::npos;
    for (const OpenCase& c : std::vector<OpenCase>{{"abc\n", 0, none},
                                                   {"a<b>c\n", 0, none},
                                                   {"a<b\n", 0, 1},
                                                   {"a<b>c<d\n", 0, 5},
                                                   {"<a<b\n", 0, 0},
                                                   {"@T =<b\n", 5, none},
                                                   {"x>y<z", 0, 3}}) {
        const std::string bytes = c.text;  // span_of of a temporary would dangle
        Span text = span_of(bytes);
        std::size_t got = detail::open_code(text, c.from);
        // The search returns the text's length when no code is open; mapping that to npos spares
        // the rows from stating lengths.
        EXPECT_EQ(got == text.len ? none : got, c.open) << c.text;
    }
}

TEST(OpenCode, AddedTextClosesTheCodeOrOpensAnother) {
    std::string joined = "a <$Ix\n";
    std::size_t open = detail::open_code(span_of(joined), 0);
    ASSERT_EQ(open, 2u);
    joined += "y\n";
    // The last argument is the length before the append, where the new text starts. "y\n" has no
    // ">", so the code at 2 stays open; "z> <F\n" then closes it and opens another at 12. The span
    // is taken anew each time because appending may move the string's bytes.
    EXPECT_EQ(detail::open_code_after(span_of(joined), open, 7), 2u);
    joined += "z> <F\n";
    EXPECT_EQ(detail::open_code_after(span_of(joined), open, 9), 12u);
    joined += "1>\n";
    EXPECT_EQ(detail::open_code_after(span_of(joined), 12, 15), joined.size());
}

TEST(Paragraph, EmptyAndTagLinesStartANewOne) {
    EXPECT_TRUE(continues_paragraph(span_of("more text\n")));
    // A lone blank is enough to continue the paragraph; only a line with nothing before its LF
    // counts as empty.
    EXPECT_TRUE(continues_paragraph(span_of(" \n")));
    EXPECT_TRUE(continues_paragraph(span_of("\tx")));
    EXPECT_FALSE(continues_paragraph(span_of("\n")));
    EXPECT_FALSE(continues_paragraph(span_of("@BODY = x\n")));
}

}  // namespace
}  // namespace tamrel
