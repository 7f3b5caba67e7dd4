// The survey over documents held in memory: its report and its tag table,
// byte for byte, in the plain mode and in Markdown.
#include "archive/survey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/codevals.h"
#include "codes/tags.h"
#include "test_support.h"
#include "text/charset.h"
#include "text/textio.h"

namespace tamrel {
namespace {

// The survey writes its lines as every writer here does, with CR LF.
std::string crlf(const std::string& lines) {
    // The expected texts below are written with a bare LF, and this puts a CR before each: "a\n"
    // becomes "a\r\n". A text that already had CR LF would get a second CR, so none may be passed
    // in.
    std::string s;
    for (char c : lines) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

// Pairs of lines, a code and its replacement: B and D give an empty text, 196 a hyphen. An entry
// with an empty replacement is still an entry, so <B> is reported as "table" and not as unknown,
// "~".
constexpr char kTable[] = "B\r\n\r\nD\r\n\r\n196\r\n-\r\n";

// The rows below fill this by position, as in {false, "$B", "", Charset::ventura, false}. A new
// field belongs at the end, or the values after it move to the wrong members.
struct Settings {
    bool markdown = false;
    // With "$B", the row codes_dropped expects <B>, <$Fnote> and the empty <> to be dropped, while
    // <D> still goes to the table.
    std::string drop;
    std::string tags;  // a tag table's text, or none
    // The set that tag names and codes are read in when they are turned into UTF-8 for the report,
    // whether or not the text itself is decoded.
    Charset shown = Charset::ventura;
    bool decoded = false;  // the text is written from `shown` (-c), not as bytes
};

struct Surveyed {
    std::string report;
    std::string tag_table;
    std::vector<bool> read;  // each document's add_document
};

// Runs one survey over the documents in the order given, so counts add up across them, and takes
// both of its outputs. A table that doesn't load fails the calling test through the expectations
// here, but the function goes on and returns what it has.
Surveyed survey_of(const std::vector<std::string>& documents, const Settings& setup) {
    CodevalTable table;
    StringSource table_source(kTable);
    TextReader table_reader(table_source);
    EXPECT_EQ(load_codevals(table_reader, table), LoadResult::complete);
    const Decoding& shown = decoding_of(setup.shown);
    // The tag table is told the documents' set because its own names may be in UTF-8: a name read
    // from the table has to match the bytes that spell the same name in, say, cp1251.
    TagTable tags(&shown);
    // With no text to load, the tag table stays empty and the built-in rule picks the kind, such
    // as "#" for CHAPTER.
    if (!setup.tags.empty()) {
        StringSource tags_source(setup.tags);
        TextReader tags_reader(tags_source);
        std::size_t bad_line = 0;
        EXPECT_EQ(load_tags(tags_reader, tags, bad_line), TagsLoad::complete);
    }
    Survey survey(SurveyRules{table, span_of(setup.drop), tags, setup.markdown});
    Surveyed out;
    for (const std::string& d : documents) {
        StringSource source(d);
        TextReader reader(source);
        // The pointer says whether the text is decoded, the last argument how names are shown. The
        // difference is visible in <169>: with a decoding it is a "character", with nullptr and no
        // entry in the table it is "~".
        out.read.push_back(survey.add_document(reader, setup.decoded ? &shown : nullptr, shown));
    }
    StringSink report;
    TextWriter report_out(report);
    survey.write_report(report_out);
    // The flush comes before report.text is taken, so that nothing is still waiting in the writer;
    // its result also tells whether a write failed.
    EXPECT_TRUE(report_out.flush());
    out.report = report.text;
    StringSink tag_table;
    TextWriter tag_table_out(tag_table);
    // Written from the same survey after the report, so writing the report must leave the counts
    // and names in place.
    survey.write_tag_table(tag_table_out);
    EXPECT_TRUE(tag_table_out.flush());
    out.tag_table = tag_table.text;
    return out;
}

struct ReportRow {
    const char* name;
    // Each string is a whole document. Uses add up over them: HEAD once in the first and twice in
    // the second, as "head" and "HEAD", is 3 uses in 2 documents.
    std::vector<std::string> documents;
    Settings setup;
    // Fields are split by tabs: the uses, the documents, what the item becomes, then the item.
    // Names that differ in case or in outer blanks are one item, shown as first met: "Body Text"
    // followed by " BODY TEXT\t" gives one line with 2 and 1.
    std::string report;  // with LF line ends
};

void PrintTo(const ReportRow& r, std::ostream* os) { *os << r.name; }

// Codes are sorted as text, not as numbers, so <196> comes before <25>. <$Fone note> and
// <$Fanother> are counted together as <$F...>, but <$> keeps its own line. A code may run over a
// line end, shown as a blank, but not over the end of its paragraph, so "<a code" isn't one. Codes
// in a tag's name, in a dropped paragraph or on a Z_TBL_BEG line aren't listed: that is why <QQ>
// and <WW> are missing in the Markdown row while <YY>, in a table row, is there.
const std::vector<ReportRow> kReports = {
    {"tags_with_the_built_in_rule",
     {"@CHAPTER = One\r\n\r\n@Body Text = a\r\nb\r\n\r\n@ BODY TEXT\t= c\r\n\r\n@SUBHEAD 2 = d\r\n\r\n"
      "@BULLET = e\r\n@NUMBER LIST = f\r\n\r\n@GOTO NEW PAGE = \r\n\r\nplain\r\nlines\r\n\r\n@ no tag "
      "line\r\n"
      "\r\n@Z_TBL_BEG = COLUMNS(2)\r\n\r\n1, 2\r\n\r\n@Z_TBL_END = \r\n"},
     {},
     "documents\t1\n"
     "tag\t2\t1\tparagraph\tBody Text\n"
     "tag\t1\t1\t-\tBULLET\n"
     "tag\t1\t1\t#\tCHAPTER\n"
     "tag\t1\t1\tparagraph\tGOTO NEW PAGE\n"
     "tag\t1\t1\t1.\tNUMBER LIST\n"
     "tag\t1\t1\t###\tSUBHEAD 2\n"
     "tag\t1\t1\t|\tZ_TBL_BEG\n"
     "tag\t1\t1\t|\tZ_TBL_END\n"
     "untagged\t3\t1\tparagraph\n"},
    {"tags_and_untagged_counted_over_documents",
     {"@HEAD = a\r\n\r\nx\r\n", "@head = b\r\n\r\n@HEAD = c\r\n", "no tags\r\n"},
     {},
     "documents\t3\n"
     "tag\t3\t2\t##\tHEAD\n"
     "untagged\t2\t2\tparagraph\n"},
    {"tag_table_given",
     {"@CHAPTER = a\r\n\r\n@BODY = b\r\n\r\n@NOTE = c\r\n"},
     {false, "", "body\r\ndrop\r\nCHAPTER\r\n>\r\n", Charset::ventura, false},
     "documents\t1\n"
     "tag\t1\t1\tdrop\tBODY\n"
     "tag\t1\t1\t>\tCHAPTER\n"
     "tag\t1\t1\tparagraph\tNOTE\n"},
    {"codes_in_plain_text",
     {"@BODY = <B>a<D> b<196>c <169> <ZZ> <ZZ>\r\n<$Fone note> <$Fanother> <$Iindex> <$> <F255> <> "
      "<Pover\r\ntwo lines> open < never closed\r\n\r\nnot <a code\r\n\r\n@TAG <B> = tag names hold no "
      "code\r\n"},
     {},
     "documents\t1\n"
     "tag\t1\t1\tparagraph\tBODY\n"
     "tag\t1\t1\tparagraph\tTAG <B>\n"
     "untagged\t1\t1\tparagraph\n"
     "code\t1\t1\tset-off\t<>\n"
     "code\t1\t1\tset-off\t<$>\n"
     "code\t2\t1\tset-off\t<$F...>\n"
     "code\t1\t1\tset-off\t<$I...>\n"
     "code\t1\t1\t~\t<169>\n"
     "code\t1\t1\ttable\t<196>\n"
     "code\t1\t1\ttable\t<B>\n"
     "code\t1\t1\ttable\t<D>\n"
     "code\t1\t1\tset-off\t<F255>\n"
     "code\t1\t1\tset-off\t<Pover two lines>\n"
     "code\t2\t1\t~\t<ZZ>\n"},
    {"codes_dropped",
     {"<B>a<D> <$Fnote> <> <Q>\r\n"},
     {false, "$B", "", Charset::ventura, false},
     "documents\t1\n"
     "untagged\t1\t1\tparagraph\n"
     "code\t1\t1\tdropped\t<>\n"
     "code\t1\t1\tdropped\t<$F...>\n"
     "code\t1\t1\tdropped\t<B>\n"
     "code\t1\t1\ttable\t<D>\n"
     "code\t1\t1\t~\t<Q>\n"},
    {"codes_with_a_character_set",
     {"<169>Q<170> <196> <300> <25>\r\n"},
     {false, "", "", Charset::ventura, true},
     "documents\t1\n"
     "untagged\t1\t1\tparagraph\n"
     "code\t1\t1\tcharacter\t<169>\n"
     "code\t1\t1\tcharacter\t<170>\n"
     "code\t1\t1\ttable\t<196>\n"
     "code\t1\t1\t~\t<25>\n"
     "code\t1\t1\t~\t<300>\n"},
    {"codes_in_markdown",
     {"@BODY = <B>a<I*><R><N><-><U><V> <$Fnote> <$Iindex> <$Mmark> <$Xother> <F255> <P10> <> <196> <169> "
      "<ZZ>\r\n\r\n@GONE = <QQ> left out with its paragraph\r\n\r\n@Z_TBL_BEG = COLUMNS(1) <WW>\r\n\r\n"
      "<YY> a row\r\n\r\n@Z_TBL_END = \r\n"},
     {true, "", "gone\r\ndrop\r\n", Charset::ventura, true},
     "documents\t1\n"
     "tag\t1\t1\tparagraph\tBODY\n"
     "tag\t1\t1\tdrop\tGONE\n"
     "tag\t1\t1\t|\tZ_TBL_BEG\n"
     "tag\t1\t1\t|\tZ_TBL_END\n"
     "untagged\t1\t1\tparagraph\n"
     "code\t1\t1\tnothing\t<>\n"
     "code\t1\t1\tfootnote\t<$F...>\n"
     "code\t1\t1\tindex-entry\t<$I...>\n"
     "code\t1\t1\tnothing\t<$M...>\n"
     "code\t1\t1\tset-off\t<$X...>\n"
     "code\t1\t1\tstyle\t<->\n"
     "code\t1\t1\tcharacter\t<169>\n"
     "code\t1\t1\ttable\t<196>\n"
     "code\t1\t1\tstyle\t<B>\n"
     "code\t1\t1\tnothing\t<F255>\n"
     "code\t1\t1\tstyle\t<I*>\n"
     "code\t1\t1\tstyle\t<N>\n"
     "code\t1\t1\tnothing\t<P10>\n"
     "code\t1\t1\tstyle\t<R>\n"
     "code\t1\t1\tstyle\t<U>\n"
     "code\t1\t1\tstyle\t<V>\n"
     "code\t1\t1\t~\t<YY>\n"
     "code\t1\t1\t~\t<ZZ>\n"},
    {"names_and_codes_shown_in_utf8_from_the_documents_set",
     {"@\x8f\xe0\xa8\xac\xa5\xe0 = <\x8f>\r\n\r\n@\xaf\xe0\xa8\xac\xa5\xe0 = b\r\n"},
     {false, "", "", Charset::cp866, false},
     "documents\t1\n"
     "tag\t2\t1\tparagraph\t\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80\n"
     "code\t1\t1\t~\t<\xd0\x9f>\n"},
    {"a_byte_order_mark_read_as_utf8_is_no_text",
     {"\xef\xbb\xbf@HEAD = a\r\n"},
     {false, "", "", Charset::utf8, true},
     "documents\t1\n"
     "tag\t1\t1\t##\tHEAD\n"},
    {"nothing_at_all", {}, Settings{}, "documents\t0\n"},
};

class SurveyReport : public ::testing::TestWithParam<ReportRow> {};

TEST_P(SurveyReport, Bytes) {
    const ReportRow& row = GetParam();
    // The whole report is compared, so a line too many or in another order fails the row as much
    // as a wrong count.
    EXPECT_EQ(survey_of(row.documents, row.setup).report, crlf(row.report));
}

INSTANTIATE_TEST_SUITE_P(Cases, SurveyReport, ::testing::ValuesIn(kReports),
                         [](const ::testing::TestParamInfo<ReportRow>& i) {
                             // Used as the last part of the test's name, where GoogleTest allows
                             // just letters, digits and underscores and no duplicates.
                             return std::string(i.param.name);
                         });

// A code that a decimal rule reads differently in two documents is two
// items, one for each thing it becomes.
TEST(SurveyCodes, OneCodeWithTwoFates) {
    // Left empty on purpose of the case: with an entry for 169 the table could decide the code,
    // and the two documents would no longer differ.
    CodevalTable table;
    const TagTable tags;
    Survey survey(SurveyRules{table, Span(), tags, false});
    StringSource first("<169>\r\n");
    TextReader first_reader(first);
    ASSERT_TRUE(
        survey.add_document(first_reader, &decoding_of(Charset::ventura), decoding_of(Charset::ventura)));
    StringSource second("<169> <169>\r\n");
    TextReader second_reader(second);
    // Read as UTF-8, 169 gives no character, so both uses here are "~". The totals are kept by
    // code and outcome together: 1 use in 1 document as a character, 2 uses in 1 document as
    // unknown.
    ASSERT_TRUE(survey.add_document(second_reader, &decoding_of(Charset::utf8), decoding_of(Charset::utf8)));
    StringSink report;
    TextWriter out(report);
    survey.write_report(out);
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(report.text, crlf("documents\t2\n"
                                "untagged\t2\t2\tparagraph\n"
                                "code\t1\t1\tcharacter\t<169>\n"
                                "code\t2\t1\t~\t<169>\n"));
}

// --decimal: the run's set of decimal codes decides which are characters.
TEST(SurveyCodes, DecimalCodesInTheSetTheRunGives) {
    CodevalTable table;
    const TagTable tags;
    // The fifth member names the set for decimal codes, and it wins over the set a document is
    // decoded from. The document below is in cp850, which has a character at 129, yet <129> must
    // come out as "~" because cp1252 has none there.
    Survey survey(SurveyRules{table, Span(), tags, false, &decoding_of(Charset::cp1252)});
    StringSource text("<129> <128>\r\n");
    TextReader reader(text);
    ASSERT_TRUE(survey.add_document(reader, &decoding_of(Charset::cp850), decoding_of(Charset::cp850)));
    StringSink report;
    TextWriter out(report);
    survey.write_report(out);
    ASSERT_TRUE(out.flush());
    // cp1252 leaves 129 undefined; cp850 and the format's own set do not.
    EXPECT_EQ(report.text, crlf("documents\t1\n"
                                "untagged\t1\t1\tparagraph\n"
                                "code\t1\t1\tcharacter\t<128>\n"
                                "code\t1\t1\t~\t<129>\n"));
}

TEST(SurveyFailures, ADocumentThatFailsIsNotCountedAndTheFilesAreListed) {
    CodevalTable table;
    const TagTable tags;
    Survey survey(SurveyRules{table, Span(), tags, false});
    // With the empty table and no decoding nothing knows <B>, so it is reported as "~".
    StringSource good("@HEAD = <B>\r\n");
    TextReader good_reader(good);
    EXPECT_TRUE(survey.add_document(good_reader, nullptr, decoding_of(Charset::ventura)));
    // BODY and <Q> stand at the very start, ahead of 1,048,576 bytes of filler, so they are met
    // well before the document's end.
    StringSource bad("@BODY = <Q>\r\n\r\n" + std::string(1 << 20, 'x'), 64, 40);
    TextReader bad_reader(bad);
    // The failure has to undo what was already seen: neither BODY nor <Q> may reach the report,
    // and "documents" stays at 1. A document's counts thus join the totals only if it is read
    // through.
    EXPECT_FALSE(survey.add_document(bad_reader, nullptr, decoding_of(Charset::ventura)));
    // The caller reports the failed file by name; add_document isn't given one. It is added before
    // the files left out but listed after them, and those keep the order they were added in, with
    // notes.doc ahead of link.
    survey.add_failed("docs/bad.txt");
    survey.add_left_out("docs/notes.doc");
    survey.add_left_out("docs/link");
    StringSink report;
    TextWriter out(report);
    survey.write_report(out);
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(report.text, crlf("documents\t1\n"
                                "tag\t1\t1\t##\tHEAD\n"
                                "code\t1\t1\t~\t<B>\n"
                                "left-out\tdocs/notes.doc\n"
                                "left-out\tdocs/link\n"
                                "failed\tdocs/bad.txt\n"));
}

// The sets guessed, counted by folder (sorted), those with no byte from
// 128 on first, then the sets in the order --list-charsets gives; an unsure
// guess names its document and the set it was weighed against.
TEST(SurveySets, ByFolderWithTheUnsureNamed) {
    CodevalTable table;
    const TagTable tags;
    Survey survey(SurveyRules{table, Span(), tags, false});
    // The guess holds the set chosen, the one it was weighed against, whether there are bytes from
    // 128 on, and whether the choice is unsure. Here the last is false, so cp855 isn't mentioned
    // anywhere in the report.
    survey.add_guess("docs/ru/a.txt", {Charset::cp866, Charset::cp855, true, false});
    survey.add_guess("docs/ru/b.txt", {Charset::cp866, Charset::koi8_r, true, true});
    // With no byte from 128 on, the document counts as "ascii" whatever set the guess holds. y.txt
    // below has the same set but does have such bytes, and shows as "ventura".
    survey.add_guess("docs/ru/c.txt", {Charset::ventura, Charset::ventura, false, false});
    survey.add_guess("docs/de/x.txt", {Charset::cp850, Charset::cp437, true, true});
    survey.add_guess("docs/de/y.txt", {Charset::ventura, Charset::cp437, true, false});
    // A name without a folder is counted under ".", and one directly below the root, as in the
    // next line, under "/".
    survey.add_guess("top.txt", {Charset::utf8, Charset::utf8, true, false});
    survey.add_guess("/abs.txt", {Charset::cp1252, Charset::cp1252, true, false});
    StringSink report;
    TextWriter out(report);
    survey.write_report(out);
    ASSERT_TRUE(out.flush());
    // Guesses don't count as documents, so the first line says 0. Two of the three files in
    // docs/ru share cp866 and become one line with 2. The unsure lines aren't sorted by folder:
    // docs/ru/b.txt was added before docs/de/x.txt and stays ahead of it.
    EXPECT_EQ(report.text, crlf("documents\t0\n"
                                "set\t1\tutf-8\t.\n"
                                "set\t1\tcp1252\t/\n"
                                "set\t1\tventura\tdocs/de\n"
                                "set\t1\tcp850\tdocs/de\n"
                                "set\t1\tascii\tdocs/ru\n"
                                "set\t2\tcp866\tdocs/ru\n"
                                "unsure\tcp866\tkoi8-r\tdocs/ru/b.txt\n"
                                "unsure\tcp850\tcp437\tdocs/de/x.txt\n"));
}

// The tag table names every tag but the tables' own, in UTF-8 after a
// byte-order mark, and reads back as the rules the survey showed, in any
// set the documents are in.
TEST(SurveyTagTable, WrittenAndReadBack) {
    Settings setup;
    setup.shown = Charset::cp866;
    // The table gives the tag as BODY, but the document below writes "@ Body". The written table
    // must carry the document's spelling together with the kind from this table.
    setup.tags = "BODY\r\n>\r\n";
    const Surveyed s =
        survey_of({"@\x8f\xe0\xa8\xac\xa5\xe0 = a\r\n\r\n@ Body = b\r\n\r\n@SUBHEAD = c\r\n\r\n"
                   "@Z_TBL_BEG = \r\n\r\n@LIST BULLET = d\r\n\r\n@GONE = e\r\n"},
                  setup);
    // GONE and the Cyrillic name have no kind and get an empty line; LIST BULLET and SUBHEAD carry
    // what the built-in rule gave them. Z_TBL_BEG marks a table and is left out.
    EXPECT_EQ(s.tag_table, crlf("\xef\xbb\xbf"
                                "Body\n>\n"
                                "GONE\n\n"
                                "LIST BULLET\n-\n"
                                "SUBHEAD\n###\n"
                                "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80\n\n"));

    // Read back with a document in another set, the names are the same
    // tags, and a kind changed in the table is the tag's new kind.
    std::string edited = s.tag_table;
    const std::string gone = "GONE\r\n\r\n";
    // The text searched for includes the empty kind line, so the new text replaces name and kind
    // together and the pairs of lines stay in step. If the name weren't found, replace would throw
    // std::out_of_range and the test would fail.
    edited.replace(edited.find(gone), gone.size(), "GONE\r\ndrop\r\n");
    Settings again;
    again.shown = Charset::cp1251;
    again.tags = edited;
    const Surveyed t =
        survey_of({"@\xcf\xf0\xe8\xec\xe5\xf0 = a\r\n\r\n@BODY = b\r\n\r\n@gone = c\r\n"}, again);
    // "@gone" takes the kind written for GONE and "@BODY" the one for Body, and each is shown as
    // this document spells it. LIST BULLET and SUBHEAD are in the table but not in the document,
    // so they have no line.
    EXPECT_EQ(t.report, crlf("documents\t1\n"
                             "tag\t1\t1\t>\tBODY\n"
                             "tag\t1\t1\tdrop\tgone\n"
                             "tag\t1\t1\tparagraph\t\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80\n"));
}

}  // namespace
}  // namespace tamrel
