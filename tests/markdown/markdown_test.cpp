// The Markdown writer on whole documents: each block kind, each style code
// and their nesting, footnotes, both table forms and the escapes, compared
// byte for byte with the Markdown expected.
#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "codes/tags.h"
#include "test_support.h"
#include "text/charset.h"

namespace tamrel {
namespace {

// 196 is a dash, 191 the trademark sign, X is removed and STAR is a "*";
// every other code has no pair.
const char kTable[] = "196\r\n-\r\n191\r\n(TM)\r\nX\r\n\r\nSTAR\r\n*\r\n";

// What the writer gets besides the document.
struct Given {
    // The rows below show how an entry matches: "$" takes out both <$Fnote> and <$Iidx>, "1" both
    // <196> and <191>, while "B" leaves <I> alone.
    std::string drop;
    std::string tags;             // a tag table's text; empty: the built-in rule
    std::size_t piece = 1 << 20;  // bytes read at a time
    std::size_t write_buffer = kWriteBuffer;
    bool list_unmatched = false;
};

// Both halves of one run's outcome: the bytes written, and the run's own record, whose tilde_used
// and unmatched list the tests at the end read.
struct Result {
    std::string text;
    MarkdownRun run;
};

// Takes a document in memory through the whole writer: kTable and the drop list make the rules,
// the tag text makes the tag table, then the document goes from source to reader to writer to
// sink. All of it is built anew in each call, so no list or footnote number is carried from one
// test row to the next.
Result markdown(const std::string& doc, const Given& given = {}) {
    CodevalTable table;
    StringSource table_source(kTable);
    TextReader table_reader(table_source);
    load_codevals(table_reader, table);
    // The rules and the tag table share one decoding, so codes in the text and tag names are read
    // in the same character set.
    const Decoding* decoding = &decoding_of(Charset::ventura);
    CodeRules rules(table, DropList(span_of(given.drop)), decoding);
    TagTable tags(decoding);
    if (!given.tags.empty()) {
        StringSource tags_source(given.tags);
        TextReader tags_reader(tags_source);
        std::size_t bad_line = 0;
        // An EXPECT and not an ASSERT, because gtest's fatal checks return without a value and so
        // do not compile in a function that returns a Result. After a bad load the run goes on and
        // the failure is still reported.
        EXPECT_EQ(load_tags(tags_reader, tags, bad_line), TagsLoad::complete);
    }
    StringSource source(doc, given.piece);
    // The reader is never given less than 16, even when the source hands over fewer bytes at a
    // time: with a piece of 3 it gets 16 and is filled in threes.
    TextReader in(source, given.piece < 16 ? 16 : given.piece);
    StringSink sink;
    TextWriter out(sink, given.write_buffer);
    Result r;
    // Must be set before the write, for the run is input as well as output: the writer is told
    // here whether to list, and fills in the rest.
    r.run.list_unmatched = given.list_unmatched;
    write_markdown(in, out, rules, tags, r.run);
    // Has to come before the sink is read, or the bytes still in the writer's buffer would be
    // missing from the text.
    EXPECT_TRUE(out.flush());
    r.text = sink.text;
    return r;
}

// The expected Markdown as written: every line end CR LF.
std::string dos(const std::string& lf_text) {
    std::string out;
    for (char c : lf_text) {
        // Every LF gets a CR before it, so "a\nb" becomes "a\r\nb". The text passed in must hold
        // no CR LF of its own, or its CR would be doubled.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

struct Row {
    // Becomes the last part of the gtest name, so it must be unique within its table and hold only
    // letters, digits and underscores.
    const char* name;
    // A std::string and not a char pointer, so that a document may hold NUL bytes; the row that
    // does gives its length, 18, since a bare literal would be cut at the first NUL.
    std::string input;
    std::string expected;  // with LF line ends; written with CR LF
};

// Each row is run twice, by the two tests below. A marker next to punctuation and a letter does
// not count as emphasis in CommonMark, so in word<B>"quoted"<D>word the markers move inside the
// quotes. Lines continued in a list item are indented by the width of its marker: two blanks after
// "- ", four after "10. ". Some literals are split after a hex escape because the next letter,
// such as the C after \xC6, would be read as another hex digit.
const std::vector<Row> kRows = {
    {"heading_levels_built_in",
     "@CHAPTER # = One\n\n@TITLE = Two\n\n@HEAD 16 L/A = Three\n\n@SUBHEAD 9(2) = Four\n",
     "# One\n\n# Two\n\n## Three\n\n### Four\n"},
    {"lists_built_in", "@BULLET = a\n\n@BUL 2 = b\n\n@NUMBER = c\n\n@NUMBERED = d\n\n@1C BODY 1 = e\n",
     "- a\n- b\n\n1. c\n2. d\n\ne\n"},
    {"untagged_and_body", "First line \n  second line\n\nOther \n\n@BODY TEXT 8.5 = Body\nmore\n",
     "First line second line\n\nOther\n\nBody more\n"},
    {"tag_name_any_case", "@chapter = x\n\n@SubHead = y\n", "# x\n\n### y\n"},
    {"empty_tag_writes_nothing", "@GOTO NEW PAGE = \n@COLUMN BREAK =\n@Z_STYLE70 = \n\nText\n", "Text\n"},
    {"tag_line_without_equals", "@NO TAG HERE\ngoes on\n", "@NO TAG HERE goes on\n"},
    {"list_goes_on_past_empty_tag", "@BULLET = a\n\n@GOTO NEW PAGE = \n\n@BULLET = b\n", "- a\n- b\n"},
    {"list_ends_at_paragraph", "@NUMBER = a\n\n@NUMBER = b\n\nText\n\n@NUMBER = c\n",
     "1. a\n2. b\n\nText\n\n1. c\n"},
    {"ten_numbered_items",
     "@NUMBER = 1\n@NUMBER = 2\n@NUMBER = 3\n@NUMBER = 4\n@NUMBER = 5\n@NUMBER = 6\n@NUMBER = 7\n@NUMBER = "
     "8\n@NUMBER = 9\n@NUMBER = 10<R>next\n",
     "1. 1\n2. 2\n3. 3\n4. 4\n5. 5\n6. 6\n7. 7\n8. 8\n9. 9\n10. 10\\\n    next\n"},
    {"bullet_then_numbered", "@BULLET = a\n\n@NUMBER = b\n", "- a\n\n1. b\n"},
    {"hard_break_in_item", "@BULLET = a<R>b<R><R>c<R>\n", "- a\\\n  b\\\n  \\\n  c\n"},
    {"two_hard_breaks_two", "a<R><R>b<R> <R>c\n", "a\\\n\\\nb\\\n\\\nc\n"},
    {"hard_break_in_heading", "@HEAD = a<R>b\n", "## a b\n"},
    {"code_over_line_end", "a<B\n>b<D> c<$ITags;C1 \nBODY 2 >d\n", "a~b cd\n"},
    {"bold_italic_each", "<B>b<D> <I>i<D> <BI>bi<D> <MI>mi<D>\n", "**b** *i* ***bi*** *mi*\n"},
    {"bold_off_codes", "<B>a<W0>b <B>c<M>d <B>e<B*>f\n", "**a**b **c**d **e**f\n"},
    {"italic_off", "<BI>a <I*>b<D> c\n", "***a* b** c\n"},
    {"medium_italic_ends_bold", "<B>a <MI>b<D>\n", "**a** *b*\n"},
    {"emphasis_closed_at_paragraph_end", "<B>open\n\nnext\n", "**open**\n\nnext\n"},
    {"markers_hug_words", "<B>Title <D>next <I> spaced <D>end\n", "**Title** next  *spaced* end\n"},
    {"markers_past_punctuation", "a<B>\"q\"<D>b and x<I>y.<D>z\n", "a\"**q**\"b and x*y*.z\n"},
    // The README's examples.
    {"readme_quoted", "word<B>\"quoted\"<D>word\n", "word\"**quoted**\"word\n"},
    {"readme_kinds_inside_word", "<B>abc<MI>def<D> ghi <B>ab<I>cd ef<D>\n",
     "**abc**d*ef* ghi **abcd *ef***\n"},
    // A symbol is a letter to some readers and punctuation to others.
    {"emphasis_beside_symbol",
     "10<B>\xC6"
     "C<D> and Brand<I>\xBF<D> x <B>a \xBD b<D>\n",
     "10\xC2\xB0**C** and Brand\xE2\x84\xA2 x **a \xC2\xA9 b**\n"},
    {"emphasis_inside_words", "wo<B>rd<D>s\n", "wo**rd**s\n"},
    {"no_emphasis_on_blanks", "a<B> <D>b<I><D>c\n", "a bc\n"},
    {"codes_that_write_nothing",
     "a<U>b<U*>c<V>d<^>e<^*>f<B^>g<M^>h<->i<F5>j<P10>k<J0>l<>m<$Iidx>n<$M[x]>o<$R[P#,x]>p<$&a[v]>q<$!hidden>"
     "r\n",
     "abcdefghijklmnopqr\n"},
    {"subscript_off_as_superscript_off", "H<V>2<V*>O and x<^>2<^*>\n", "H2O and x2\n"},
    {"no_break_space", "12<N>pt\n", "12\xC2\xA0pt\n"},
    {"other_dollar_code_after_block", "@BULLET = a<$Sspecial>b\n\n@BULLET = c\n",
     "- ab\n\n$Sspecial\n\n- c\n"},
    {"footnotes_numbered_at_end", "One<$FFirst note.> two<$FSecond *note*.>\n\n@HEAD = H<$FThird>\n",
     "One[^1] two[^2]\n\n## H[^3]\n\n[^1]: First note.\n\n[^2]: Second \\*note\\*.\n\n[^3]: Third\n"},
    {"empty_footnote_writes_nothing", "a<$F>b<$F  >c\n", "abc\n"},
    {"footnote_in_bold", "<B>see<$Fnote> here<D>\n", "**see[^1] here**\n\n[^1]: note\n"},
    {"footnote_over_line_end", "a<$Fline one \nline two>\n", "a[^1]\n\n[^1]: line one line two\n"},
    {"escapes_in_text", "a*b a * b a_b \\x \\* `c` [x](y) [^1] <b> <3 &amp; & x|y ~a~\n",
     "a\\*b a * b a b \\x \\\\\\* \\`c\\` [x\\](y) \\[^1] \\~ <3 \\&amp; & x|y \\~a\\~\n"},
    {"escapes_at_block_start_hash", "# not a heading\n", "\\# not a heading\n"},
    {"escapes_at_block_start_dash", "- not an item\n", "\\- not an item\n"},
    {"escapes_at_block_start_plus", "+ x\n", "\\+ x\n"},
    {"escapes_at_block_start_number", "12. x\n", "12\\. x\n"},
    {"escapes_at_block_start_paren", "3) x\n", "3\\) x\n"},
    {"escapes_at_block_start_quote", "> x\n", "\\> x\n"},
    {"escapes_at_block_start_rule", "--- and ***\n", "\\--- and \\*\\*\\*\n"},
    {"escapes_after_break", "a<R># b<R>- c<R>= d<R>1. e\n", "a\\\n\\# b\\\n\\- c\\\n\\= d\\\n1\\. e\n"},
    {"heading_closing_hashes", "@HEAD = C# and F #\n", "## C# and F \\#\n"},
    {"heading_closing_hash_after_break", "@HEAD = Part<R>#\n", "## Part \\#\n"},
    {"heading_closing_hash_after_emphasis", "@HEAD = Issue <B>No. <D>#\n\n@HEAD = <B>x <D>##\n",
     "## Issue **No.** \\#\n\n## **x** \\##\n"},
    {"heading_hash_in_emphasis_kept", "@HEAD = a <B>#<D>\n", "## a **#**\n"},
    {"footnote_then_paren", "The survey<$FSee the appendix.>(1988) ran.\n",
     "The survey[^1]\\(1988) ran.\n\n[^1]: See the appendix.\n"},
    {"footnote_at_line_start_then_colon", "<$Fa note>: a paragraph<R><$Fb>: c\n",
     "[^1]\\: a paragraph\\\n[^2]\\: c\n\n[^1]: a note\n\n[^2]: b\n"},
    {"footnote_in_line_then_colon", "a<$Fn>: b <B><$Fm><D>(c)\n",
     "a[^1]: b **[^2]**(c)\n\n[^1]: n\n\n[^2]: m\n"},
    {"lone_tilde_beside_marker", "<I>see <ZZ><D> here\n\n<B>~x<D> y\n\na <B>x<D>~\n\n<B>x<D> ~ y\n",
     "*see \\~* here\n\n**\\~x** y\n\na **x**\\~\n\n**x** ~ y\n"},
    {"task_box_at_item_start",
     "@BULLET = [ ] a\n\n@BULLET = [X]\n\n@BULLET = [y] c\n\n@NUMBER = [x] b\n\n[ ] d\n\n@BULLET = <B>[ ] "
     "e\n",
     "- \\[ ] a\n- [X\\]\n- [y] c\n\n1. \\[x] b\n\n[ ] d\n\n- **[ ] e**\n"},
    {"nul_as_replacement_character", std::string("a\0b <B>\0<D><$Fx\0>\n", 18),
     "a\xEF\xBF\xBD"
     "b **\xEF\xBF\xBD**[^1]\n\n[^1]: x\xEF\xBF\xBD\n"},
    {"lone_cr_is_blank", "a\rb\n", "a b\n"},
    {"unmatched_code_tilde", "a<Q>b\n", "a~b\n"},
    {"table_lookup", "1988<196>91<191>\n", "1988-91(TM)\n"},
    {"decimal_code_character", "<169>q<170><195>\n", "\xE2\x80\x9Cq\xE2\x80\x9D\xE2\x80\xA2\n"},
    {"dos_table",
     "@Z_TBL_BEG = COLUMNS(3), DIMENSION(IN), \nWIDTH(5.0)\n\n@Z_TBL_BODY = TABLE TEXT, TABLE TEXT\n\nName, "
     "Value\n\n@TABLE TEXT = a,, b, <B>c<D>|d\n\nx\n\n@Z_TBL_END =\n\nAfter\n",
     "| Name | Value | |\n| --- | --- | --- |\n| a, b | **c**\\|d | |\n| x | | |\n\nAfter\n"},
    {"later_table",
     "@Z_TBL_BEG = VERSION(10), TAGNAME(Default Table), ROWS(2), COLUMNS(2)\n@Z_TBL_ROW_BEG = "
     "\n@Z_TBL_CELL_BEG = \n@CELL = Head <B>one\n@CELL = more<D>\n@Z_TBL_CELL_END = \n@Z_TBL_CELL_BEG = "
     "\n@CELL = Two<$Fn>\n@Z_TBL_CELL_END = \n@Z_TBL_ROW_END = \n@Z_TBL_ROW_BEG = \n@Z_TBL_CELL_BEG = "
     "\n@CELL = a<R>b\n@Z_TBL_CELL_END = \n@Z_TBL_CELL_BEG = HJOINED\n@Z_TBL_CELL_END = \n@Z_TBL_ROW_END = "
     "\n@Z_TBL_END = \n",
     "| Head **one** more | Two[^1] |\n| --- | --- |\n| a b | |\n\n[^1]: n\n"},
    {"table_never_ends", "@Z_TBL_BEG = COLUMNS(1)\n\na, b\n", "| a | b |\n| --- | --- |\n"},
    {"table_of_tags_only", "@Z_TBL_BEG = COLUMNS(2)\n@Z_TBL_END = \n\nText\n", "Text\n"},
    {"dos_line_ends",
     "@HEAD = Title \r\n\r\n@BODY = one \r\ntwo<B\r\n>x\r\n\r\n@BULLET = a\r\n\r\n@BULLET = b\r\n\x1A@BULLET "
     "= gone\r\n",
     "## Title\n\none two~x\n\n- a\n- b\n"},
    {"unclosed_code_is_text", "a<b c\nd\n", "a\\<b c d\n"},
    {"emphasis_nesting_inner_ends_first", "<B>bold <I>both<I*> bold<D>\n", "**bold *both* bold**\n"},
    {"emphasis_nesting_outer_ends_first", "<B>bold <I>both<B*> italic<D>\n", "**bold *both*** *italic*\n"},
    {"emphasis_both_on_then_italic_off_inside_word", "<BI>ab<I*>cd<D>\n", "***ab*cd**\n"},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Row. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Holds nothing itself; it ties the parameter type to the tests and to the instantiation that
// feeds them the rows.
class MarkdownRows : public ::testing::TestWithParam<Row> {};

// With the default Given a piece is 1048576 bytes, so every one of these short documents arrives
// in a single read.
TEST_P(MarkdownRows, AsExpected) { EXPECT_EQ(markdown(GetParam().input).text, dos(GetParam().expected)); }

// Read a few bytes at a time and written through the smallest buffer, the
// same document gives the same bytes.
TEST_P(MarkdownRows, SameThroughSmallBuffers) {
    Given small;
    // At three bytes a code such as <196> always spans more than one read, and a CR LF can fall on
    // either side of a boundary.
    small.piece = 3;
    small.write_buffer = kLeastWriteBuffer;
    EXPECT_EQ(markdown(GetParam().input, small).text, dos(GetParam().expected));
}

// The last argument names each case after its row instead of its index, so that one row can be
// picked with a filter such as *lone_cr_is_blank.
INSTANTIATE_TEST_SUITE_P(Cases, MarkdownRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// A Row with settings of its own. The drop list and the tag table are both strings, so
// initialisers in the wrong order still compile: the order is name, drop, tags, input, expected.
struct GivenRow {
    const char* name;
    std::string drop;
    std::string tags;
    std::string input;
    std::string expected;
};

// Lines in pairs, a tag name and then its kind; an empty kind makes a plain paragraph, and "drop"
// leaves the paragraph out. Names match in any case and without the blanks around them. HEAD is
// there twice on purpose: the first entry, the empty one, must win, so "@HEAD = x" gives "x" and
// not "- x".
const char kTags[] =
    "body text\r\n>\r\n  HEAD  \r\n\r\nSpecial\r\n####\r\nSecret\r\ndrop\r\nList\r\n1.\r\nhead\r\n-\r\n";

// A name the tag table lacks falls back to the built-in rule, as SUBHEAD does with "###". The drop
// list is asked before the code table, or "a<196>b<191>c" would give "a-b(TM)c". In the quote row
// the empty @GOTO does not end the quote, so c and d are joined by a bare ">", but the paragraph
// "after" does, and e starts a new one.
const std::vector<GivenRow> kGivenRows = {
    {"drop_list_drops_a_style_code", "B", "", "<B>a<D> <I>b<D>\n", "a *b*\n"},
    {"drop_list_dollar_drops_footnotes", "$", "", "a<$Fnote>b<$Iidx>c\n", "abc\n"},
    {"drop_list_before_the_table", "1", "", "a<196>b<191>c\n", "abc\n"},
    {"tag_table_kinds", "", kTags,
     "@BODY TEXT = q\n\n@HEAD = plain\n\n@SPECIAL = h4\n\n@secret = gone\n\n@List = n\n\n@SUBHEAD = sub\n",
     "> q\n\nplain\n\n#### h4\n\n1. n\n\n### sub\n"},
    {"tag_table_first_entry_wins", "", kTags, "@HEAD = x\n", "x\n"},
    {"quote_paragraphs_one_quote", "", kTags,
     "@BODY TEXT = a<R><R>b\n\n@BODY TEXT = c\n\n@GOTO = \n\n@BODY TEXT = d\n\nafter\n\n@BODY TEXT = e\n",
     "> a\\\n> \\\n> b\n>\n> c\n>\n> d\n\nafter\n\n> e\n"},
};

void PrintTo(const GivenRow& row, std::ostream* os) { *os << row.name; }

class MarkdownGivens : public ::testing::TestWithParam<GivenRow> {};

TEST_P(MarkdownGivens, AsExpected) {
    // Buffer sizes keep their defaults here; only the drop list and the tag table vary.
    Given given;
    given.drop = GetParam().drop;
    given.tags = GetParam().tags;
    EXPECT_EQ(markdown(GetParam().input, given).text, dos(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkdownGivens, ::testing::ValuesIn(kGivenRows),
                         [](const ::testing::TestParamInfo<GivenRow>& i) {
                             return std::string(i.param.name);
                         });

// Unmatched codes are "~" as in the plain text, and listed with the line
// of their "<", empty lines and codes over line ends counted.
TEST(MarkdownUnmatched, ListedWithTheirLines) {
    Given given;
    given.list_unmatched = true;
    const Result r = markdown("a<Q>\n\n\n@HEAD = <Q><Z\n>\n<B>ok<D><196>\n\nx <Q>\n", given);
    // The two tildes side by side are escaped, since GitHub's Markdown can take such a pair as a
    // strikethrough mark; the single ones stay bare.
    EXPECT_EQ(r.text, dos("a~\n\n## \\~\\~ **ok**-\n\nx ~\n"));
    EXPECT_TRUE(r.run.tilde_used);
    // Fatal, because the checks below index the first two entries and a shorter list would be read
    // past its end.
    ASSERT_EQ(r.run.unmatched.list().size(), 2u);
    EXPECT_EQ(string_of(Span(r.run.unmatched.list()[0].code)), "Q");
    EXPECT_EQ(r.run.unmatched.list()[0].count, 3u);
    EXPECT_EQ(r.run.unmatched.list()[0].first_line, 1u);
    // The line end inside the code has become a blank, and the blank is part of the code as
    // listed.
    EXPECT_EQ(string_of(Span(r.run.unmatched.list()[1].code)), "Z ");
    EXPECT_EQ(r.run.unmatched.list()[1].first_line, 4u);
}

// <B> and <D> turn into emphasis and <196> has a pair in kTable, so no code is left to become a
// tilde.
TEST(MarkdownUnmatched, NoneWithoutTildes) {
    const Result r = markdown("<B>a<D><196>\n");
    EXPECT_FALSE(r.run.tilde_used);
    EXPECT_TRUE(r.run.unmatched.list().empty());
}

// A table longer than the rows held goes out in more tables than one, each
// with the table's header, and no row is lost.
TEST(MarkdownTable, PastTheRowsHeldInPieces) {
    std::string doc = "@Z_TBL_BEG = COLUMNS(2)\n\nName, Value\n\n";
    std::string cell(1000, 'x');
    // Counts only the cells' text, 2000 bytes a row, so the limit is surely passed: a limit of
    // 100000 would give 60 rows, or 120000 bytes. The ten extra rows also make up for the division
    // rounding down. They must stay fewer than would fill a second table, for exactly two are
    // expected below.
    const std::size_t rows = kMostHeldTableBytes / (2 * cell.size()) + 10;
    for (std::size_t i = 0; i < rows; ++i) doc += cell + ", " + cell + "\n\n";
    doc += "@Z_TBL_END = \n";
    const std::string text = markdown(doc).text;
    const std::string row = "| " + cell + " | " + cell + " |\r\n";
    std::size_t found = 0;
    // Stepping on by one byte cannot count a row twice, as a match ends in the only line end the
    // row holds.
    for (std::size_t at = text.find(row); at != std::string::npos; at = text.find(row, at + 1)) ++found;
    EXPECT_EQ(found, rows);
    const std::string header = "| Name | Value |\r\n| --- | --- |\r\n";
    EXPECT_EQ(text.find(header), 0u);
    // Rows end in a single CR LF, so the first doubled one is the blank line between the two
    // tables.
    const std::size_t second = text.find("\r\n\r\n");
    // Fatal, since adding 4 to npos would wrap round to a small number and make the next check
    // meaningless.
    ASSERT_NE(second, std::string::npos);
    // The search starts at 1 to pass over the first header; the second must follow the four bytes
    // of the blank line directly.
    EXPECT_EQ(text.find(header, 1), second + 4);
    // Starting one byte into the second header proves there is no third.
    EXPECT_EQ(text.find(header, second + 5), std::string::npos);
}

// Work at every one of many codes in one paragraph costs time in
// proportion to them: eight times the codes take about eight times as long
// (a cost that grew with the square would take 64 times). Emphasis that
// has to move, a "<" that never closes, unmatched codes counted by line.
struct LinearRow {
    const char* name;
    // Repeated to make the document. It may end in one line end but must not make an empty line,
    // or the repeats would fall into many short paragraphs instead of one long one.
    const char* piece;
    bool list_unmatched;
};

// In the second row no "<" is ever closed, so looking for a ">" from each one to the paragraph's
// end would cost the square. In the third each repeat is a line of its own, so the line numbers
// climb all the way.
const std::vector<LinearRow> kLinearRows = {
    {"emphasis_to_move", "<B>\"x\"<D>a w<B>.<I>,<B*>;<D> ", false},
    {"unclosed_codes", "a<b c<d ", false},
    {"unmatched_codes_listed", "a<Q>b<Z> \n", true},
};

TEST(MarkdownCost, ManyCodesInAParagraphCostLinearTime) {
    for (const LinearRow& row : kLinearRows) {
        // Gives the seconds for that many repeats of the piece, each of which holds several codes.
        // The document is built before the clock starts; the small set-up inside markdown() is
        // timed with the rest.
        const auto seconds_for = [&row](std::size_t codes) {
            std::string doc;
            for (std::size_t i = 0; i < codes; ++i) doc += row.piece;
            Given given;
            given.list_unmatched = row.list_unmatched;
            const auto start = std::chrono::steady_clock::now();
            const std::string md = markdown(doc + "\n", given).text;
            EXPECT_FALSE(md.empty());
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        constexpr std::size_t kCodes = 20000;
        // A floor for sanitized builds on a busy machine, and the best of a
        // few tries of each, so that one run that waited for a processor
        // does not fail the test.
        constexpr double kFloor = 0.05;
        // Three times the 8 that linear cost gives, and well under the 64 of the square. A small
        // run of 0.1 s allows the large one 2.4 s; one of 0.01 s is raised to the floor and allows
        // 1.2 s.
        constexpr double kRatio = 24;
        constexpr int kTries = 3;
        // Larger than any real run, so the first try replaces it.
        double small = 1e9;
        double large = 1e9;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            small = std::min(small, seconds_for(kCodes));
            large = std::min(large, seconds_for(8 * kCodes));
            // Stops as soon as the best times so far pass. A later try can lower the small time as
            // well, which tightens the limit until the floor is reached.
            if (large < kRatio * std::max(small, kFloor)) break;
        }
        // Judged after the tries, on the best time of each size, with both times in the message.
        EXPECT_LT(large, kRatio * std::max(small, kFloor))
            << row.name << ": " << small << " s, then " << large << " s";
    }
}

}  // namespace
}  // namespace tamrel
