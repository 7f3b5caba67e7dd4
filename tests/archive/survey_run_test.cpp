// End-to-end tests of --survey: a small tree of documents, the report on
// standard output, the messages on standard error, the tag table written
// and read back, and the exit status, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "messages.h"
#include "run_binary.h"

using namespace tamrel_test;
namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// The table is pairs of lines, a code and then what it becomes: B and D give an empty text and 196
// gives a hyphen. Apart from the row that asks for a table called "nothing", the runs below name
// no table, so this one has to lie at the top of the tree, where the runs start, under the name
// "codevals".
constexpr char kCodevals[] = "B\r\n\r\nD\r\n\r\n196\r\n-\r\n";

// The parent folders are made first because a name such as "docs/west/sub/b.TXT" lies three
// folders deep. For "codevals" the parent is the temporary folder itself, which create_directories
// accepts as already there. The order of the pairs doesn't matter.
void put_files(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        dir.write(name, bytes);
    }
}

// A tree in two code pages: Portuguese and German in cp850 (west), Russian
// in cp866 and a document of ASCII alone (east), and a file that is no
// document.
const Files kTree = {
    {"codevals", kCodevals},
    {"docs/west/a.txt",
     "@CHAPTER = \x9a"
     "ber <B>alles<D>\r\n\r\n@Body Text = A informa\x87\xc6o n\xc6o est\xa0 dispon\xa1vel na vers\xc6o "
     "impressa; a "
     "Stra\xe1"
     "e<196>Weg <169>x<170> <ZZ> <$Fnote>\r\n"},
    {"docs/west/sub/b.TXT",
     "@BODY TEXT = Os manuscritos originais est\xc6o guardados na biblioteca municipal desde a "
     "funda\x87\xc6o.\r\n\r\n"
     "@\x9a"
     "BERSCHRIFT = x\r\n"},
    {"docs/east/c.txt",
     "@HEAD = \x8f\xe0\xa8\xac\xa5\xe0 \xe2\xa5\xaa\xe1\xe2\xa0 \xad\xa0 \xe0\xe3\xe1\xe1\xaa\xae\xac "
     "\xef\xa7\xeb\xaa\xa5\r\n\r\n"
     "@BODY TEXT = \x84\xae\xaa\xe3\xac\xa5\xad\xe2\xeb \xe5\xe0\xa0\xad\xef\xe2\xe1\xef \xa2 "
     "\xa3\xae\xe0\xae\xa4\xe1\xaa\xae\xa9 "
     "\xa1\xa8\xa1\xab\xa8\xae\xe2\xa5\xaa\xa5 \xe1 \xac\xae\xac\xa5\xad\xe2\xa0 \xa5\xf1 "
     "\xae\xe1\xad\xae\xa2\xa0\xad\xa8\xef <B>x<D>.\r\n"},
    {"docs/east/plain.txt", "plain ascii\r\n"},
    {"docs/notes.doc", "no document\r\n"},
};

// What kTree gives with -m and -c cp850; both runs that expect it pass these. The first number
// counts uses and the second documents: <B> stands once in a.txt and once in c.txt, so 2 and 2.
// The "Body Text" of a.txt counts with the BODY TEXT of the other two, which makes 3 and 3. The
// set lines hold what was guessed from the bytes, not what -c said, so c.txt shows as cp866 here.
// Left-out and failed lines differ between the runs and are added by the tests.
const char kTreeReport[] =
    "documents\t4\n"
    "tag\t3\t3\tparagraph\tBODY TEXT\n"
    "tag\t1\t1\t#\tCHAPTER\n"
    "tag\t1\t1\t##\tHEAD\n"
    "tag\t1\t1\tparagraph\t\xc3\x9c"
    "BERSCHRIFT\n"
    "untagged\t1\t1\tparagraph\n"
    "code\t1\t1\tfootnote\t<$F...>\n"
    "code\t1\t1\tcharacter\t<169>\n"
    "code\t1\t1\tcharacter\t<170>\n"
    "code\t1\t1\ttable\t<196>\n"
    "code\t2\t2\tstyle\t<B>\n"
    "code\t2\t2\tstyle\t<D>\n"
    "code\t1\t1\t~\t<ZZ>\n"
    "set\t1\tascii\tdocs/east\n"
    "set\t1\tcp866\tdocs/east\n"
    "set\t1\tcp850\tdocs/west\n"
    "set\t1\tcp850\tdocs/west/sub\n";

// The survey of the tree, with a document missing among the inputs, and
// the tag table it writes; edited, that table is read back by the survey
// and by a conversion.
TEST(Survey, ReportOfATreeAndItsTagTableReadBack) {
    TempDir dir;
    put_files(dir, kTree);
    const bool links = !under_emulator();
    // The link's target is relative to docs, so docs/linked leads to docs/west. Were it followed,
    // a.txt and b.TXT would be counted twice and "documents" would be 6 instead of 4.
    if (links) fs::create_directory_symlink("west", dir.file("docs/linked"));
    FullRun r = run_tamrel_full(
        dir.path(), {"--survey", "-m", "-c", "cp850", "--tags-out=tags.txt", "docs", "missing.txt"});
    // The report names the link as left out, ahead of notes.doc. Where no link was made the line
    // must go too, or the bytes differ.
    const std::string left_out =
        std::string(links ? "left-out\tdocs/linked\n" : "") + "left-out\tdocs/notes.doc\n";
    // One missing input makes the status 1, but the report of the other documents is still written
    // in full, with the missing one on a "failed" line at its end and the reason on standard
    // error.
    EXPECT_EQ(r, (FullRun{1, report_lines(kTreeReport + left_out + "failed\tmissing.txt\n"),
                          could_not_open("missing.txt", kNoSuchFile)}))
        << visible(r.out) << "\n"
        << visible(r.err);
    // The table has two lines for a tag, its name and its kind, and an empty second line stands
    // for a plain paragraph. BODY TEXT is thus followed by a blank line, and CHAPTER by "#". The
    // names come in the report's order and in UTF-8 after a byte-order mark, though the documents
    // hold them in cp850 and cp866. The table is expected even though the run ended with status 1.
    const std::string tags =
        "\xef\xbb\xbf"
        "BODY TEXT\r\n\r\nCHAPTER\r\n#\r\nHEAD\r\n##\r\n\xc3\x9c"
        "BERSCHRIFT\r\n\r\n";
    EXPECT_EQ(visible(dir.read("tags.txt")), visible(tags));

    // "ÜBERSCHRIFT" made a heading: the survey and the conversion read it so.
    std::string edited = tags;
    // The last two bytes are the CR LF of the empty kind line under the last name. Replacing them
    // turns "BERSCHRIFT", CR LF, CR LF into "BERSCHRIFT", CR LF, "##", CR LF, so this relies on
    // that tag being sorted last.
    edited.replace(edited.size() - 2, 2, "##\r\n");
    dir.write("tags.txt", edited);
    // Just b.TXT is surveyed here. CHAPTER and HEAD are in the tag table but not in this document,
    // and the report must not show them: it lists tags that are used, not tags that have a rule.
    r = run_tamrel_full(dir.path(), {"--survey", "-c", "cp850", "--tags=tags.txt", "docs/west/sub"});
    EXPECT_EQ(r, (FullRun{0,
                          report_lines("documents\t1\n"
                                       "tag\t1\t1\tparagraph\tBODY TEXT\n"
                                       "tag\t1\t1\t##\t\xc3\x9c"
                                       "BERSCHRIFT\n"
                                       "set\t1\tcp850\tdocs/west/sub\n"),
                          ""}))
        << visible(r.out);
    // The same table now steers a conversion, written to standard output by "-". The tag's bytes
    // in the document are cp850 and its name in the table is UTF-8, so "## x" comes out only if
    // the two are matched across the sets.
    RunResult converted =
        run_tamrel(dir.path(), {"-m", "-c", "cp850", "--tags=tags.txt", "docs/west/sub/b.TXT", "-"});
    EXPECT_EQ(converted,
              (RunResult{0,
                         "Os manuscritos originais est\xc3\xa3o guardados na biblioteca municipal desde a "
                         "funda\xc3\xa7\xc3\xa3o.\r\n\r\n## x\r\n"}))
        << visible(converted.out);
}

// Three code pages, each folder its own, and names beyond ASCII in each:
// with -c auto every document's tags are read in its own set, so that one
// tag table, written in UTF-8, serves them all.
const Files kSets = {
    {"codevals", kCodevals},
    {"docs/dos/a.txt",
     "@\x87\xa0\xa3\xae\xab\xae\xa2\xae\xaa = \x92\xa5\xaa\xe1\xe2 \xad\xa0 \xe0\xe3\xe1\xe1\xaa\xae\xac "
     "\xef\xa7\xeb\xaa\xa5, \xaa\xae\xe2\xae\xe0\xeb\xa9 \xe5\xe0\xa0\xad\xa8\xe2\xe1\xef \xa2 "
     "\xa0\xe0\xe5\xa8\xa2\xa5 <B>x<D>\r\n\r\n@BODY TEXT = \x84\xae\xaa\xe3\xac\xa5\xad\xe2\xeb "
     "\xe5\xe0\xa0\xad\xef\xe2\xe1\xef \xa2 \xa3\xae\xe0\xae\xa4\xe1\xaa\xae\xa9 "
     "\xa1\xa8\xa1\xab\xa8\xae\xe2\xa5\xaa\xa5.\r\n"},
    {"docs/win/b.txt",
     "@\xc7\xc0\xc3\xce\xcb\xce\xc2\xce\xca = \xc4\xee\xea\xf3\xec\xe5\xed\xf2\xfb "
     "\xf5\xf0\xe0\xed\xff\xf2\xf1\xff "
     "\xe2 \xe3\xee\xf0\xee\xe4\xf1\xea\xee\xe9 \xe1\xe8\xe1\xeb\xe8\xee\xf2\xe5\xea\xe5 \xf1 "
     "\xec\xee\xec\xe5\xed\xf2\xe0 \xe5\xb8 \xee\xf1\xed\xee\xe2\xe0\xed\xe8\xff.\r\n\r\n"
     "@\xcf\xee\xe4\xe7\xe0\xe3\xee\xeb\xee\xe2\xee\xea = \xd0\xf3\xea\xee\xef\xe8\xf1\xe8 \xe1\xfb\xeb\xe8 "
     "\xef\xe5\xf0\xe5\xe4\xe0\xed\xfb \xe2 \xe0\xf0\xf5\xe8\xe2 \xef\xee\xf1\xeb\xe5 "
     "\xe2\xee\xe9\xed\xfb.\r\n"},
    {"docs/west/c.txt",
     "@\x9a"
     "berschrift = A informa\x87\xc6o n\xc6o est\xa0 dispon\xa1vel na vers\xc6o impressa.\r\n"},
};

// "Überschrift", "Заголовок", "Подзаголовок" in UTF-8.
#define UEBERSCHRIFT \
    "\xc3\x9c"       \
    "berschrift"
// This and its neighbours are macros, not constants, so that they join the string literals around
// them at compile time. The cp866 document spells the tag this way, with one capital; the cp1251
// document has it in capitals throughout.
#define ZAGOLOVOK "\xd0\x97\xd0\xb0\xd0\xb3\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xbe\xd0\xba"
#define PODZAGOLOVOK \
    "\xd0\x9f\xd0\xbe\xd0\xb4\xd0\xb7\xd0\xb0\xd0\xb3\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xbe\xd0\xba"

TEST(Survey, CodePagesGuessedAndOneTagTableReadBackForAll) {
    TempDir dir;
    put_files(dir, kSets);
    // No set is named for the three folders, so each document's own bytes must tell it. A wrong
    // guess would show twice: in the set lines and in the spelling of the tag names.
    FullRun r = run_tamrel_full(dir.path(), {"--survey", "-m", "-c", "auto", "--tags-out=tags.txt", "docs"});
    // Shared by both reports of this test, because the tag table given to the second run has no
    // part in guessing a set. The lines are sorted by folder.
    const std::string sets =
        "set\t1\tcp866\tdocs/dos\n"
        "set\t1\tcp850\tdocs/west\n"
        "set\t1\tcp1251\tdocs/win\n";
    // The tag with the count 2 and 2 is one tag found in docs/dos/a.txt and docs/win/b.txt, whose
    // bytes for it have nothing in common and whose letters differ in case. It comes out as one
    // line because names are compared as letters, without regard to case, and not as bytes.
    EXPECT_EQ(r, (FullRun{0,
                          report_lines("documents\t3\n"
                                       "tag\t1\t1\tparagraph\tBODY TEXT\n"
                                       "tag\t1\t1\tparagraph\t" UEBERSCHRIFT "\n"
                                       "tag\t2\t2\tparagraph\t" ZAGOLOVOK "\n"
                                       "tag\t1\t1\tparagraph\t" PODZAGOLOVOK "\n"
                                       "code\t1\t1\tstyle\t<B>\n"
                                       "code\t1\t1\tstyle\t<D>\n" +
                                       sets),
                          ""}))
        << visible(r.out) << "\n"
        << visible(r.err);
    // Four tags without a kind of their own, so four names each followed by an empty line. The
    // name shared by two documents is written once.
    EXPECT_EQ(visible(dir.read("tags.txt")), visible("\xef\xbb\xbf"
                                                     "BODY TEXT\r\n\r\n" UEBERSCHRIFT "\r\n\r\n" ZAGOLOVOK
                                                     "\r\n\r\n" PODZAGOLOVOK "\r\n\r\n"));

    // The kinds filled in: both Cyrillic sets' documents take them.
    dir.write("tags.txt",
              "\xef\xbb\xbf"
              "BODY TEXT\r\n\r\n" UEBERSCHRIFT "\r\n#\r\n" ZAGOLOVOK "\r\n#\r\n" PODZAGOLOVOK "\r\n##\r\n");
    // The counts and the order stay as in the first report; the kinds alone change. The "#" given
    // to one name reaches both documents that use it, so its line still says 2 and 2.
    r = run_tamrel_full(dir.path(), {"--survey", "-m", "-c", "auto", "--tags=tags.txt", "docs"});
    EXPECT_EQ(r, (FullRun{0,
                          report_lines("documents\t3\n"
                                       "tag\t1\t1\tparagraph\tBODY TEXT\n"
                                       "tag\t1\t1\t#\t" UEBERSCHRIFT "\n"
                                       "tag\t2\t2\t#\t" ZAGOLOVOK "\n"
                                       "tag\t1\t1\t##\t" PODZAGOLOVOK "\n"
                                       "code\t1\t1\tstyle\t<B>\n"
                                       "code\t1\t1\tstyle\t<D>\n" +
                                       sets),
                          ""}))
        << visible(r.out);
    // The tag in b.txt is in capitals and in cp1251, and the table has it in mixed case and UTF-8;
    // the first paragraph still becomes a "#" heading and the second a "##" heading.
    RunResult converted =
        run_tamrel(dir.path(), {"-m", "-c", "auto", "--tags=tags.txt", "docs/win/b.txt", "-"});
    EXPECT_EQ(converted,
              (RunResult{0,
                         "# \xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82\xd1\x8b "
                         "\xd1\x85\xd1\x80\xd0\xb0\xd0\xbd\xd1\x8f\xd1\x82\xd1\x81\xd1\x8f \xd0\xb2 "
                         "\xd0\xb3\xd0\xbe\xd1\x80\xd0\xbe\xd0\xb4\xd1\x81\xd0\xba\xd0\xbe\xd0\xb9 "
                         "\xd0\xb1\xd0\xb8\xd0\xb1\xd0\xbb\xd0\xb8\xd0\xbe\xd1\x82\xd0\xb5\xd0\xba\xd0\xb5 "
                         "\xd1\x81 \xd0\xbc\xd0\xbe\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82\xd0\xb0 \xd0\xb5\xd1\x91 "
                         "\xd0\xbe\xd1\x81\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xb0\xd0\xbd\xd0\xb8\xd1\x8f.\r\n\r\n##"
                         " \xd0\xa0\xd1\x83\xd0\xba\xd0\xbe\xd0\xbf\xd0\xb8\xd1\x81\xd0\xb8 "
                         "\xd0\xb1\xd1\x8b\xd0\xbb\xd0\xb8 "
                         "\xd0\xbf\xd0\xb5\xd1\x80\xd0\xb5\xd0\xb4\xd0\xb0\xd0\xbd\xd1\x8b \xd0\xb2 "
                         "\xd0\xb0\xd1\x80\xd1\x85\xd0\xb8\xd0\xb2 \xd0\xbf\xd0\xbe\xd1\x81\xd0\xbb\xd0\xb5 "
                         "\xd0\xb2\xd0\xbe\xd0\xb9\xd0\xbd\xd1\x8b.\r\n"}))
        << visible(converted.out);
}

// One command line run over a fresh kTree, and the whole result it must give. The name becomes
// part of the test's name.
struct RefusalRow {
    const char* name;
    std::vector<std::string> args;
    // Status, standard output and standard error, in that order. Some usage messages below are
    // expected on standard output, others on standard error, so the field a message stands in
    // matters.
    FullRun want;
};

// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of
// RefusalRow. A failing case is then shown by its name instead of a dump of the object's bytes.
void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }

// Status 2 marks a command line that is refused as such, status 1 a run that failed. When
// --tags-out names the code table or the tag table, the output is empty: the run stops before it
// surveys. When it names one of the documents, the full report is expected first and the refusal
// after it.
const std::vector<RefusalRow> kRefusals = {
    // The document is surveyed, never written over.
    {"tags_out_is_a_document",
     {"--survey", "-m", "-c", "cp850", "--tags-out=docs/west/a.txt", "docs"},
     {1, report_lines(std::string(kTreeReport) + "left-out\tdocs/notes.doc\n"),
      same_file("docs/west/a.txt")}},
    {"tags_out_is_the_table", {"--survey", "--tags-out=codevals", "docs"}, {1, "", same_file("codevals")}},
    {"tags_out_is_the_tag_table",
     {"--survey", "--tags=docs/notes.doc", "--tags-out=docs/notes.doc", "docs"},
     {1, "", same_file("docs/notes.doc")}},
    {"table_missing",
     {"--survey", "-t", "nothing", "docs"},
     {1, "", could_not_open_table("nothing", kNoSuchFile)}},
    {"tags_out_without_survey",
     {"--tags-out=t", "docs/west/a.txt", "out"},
     {2, needs_survey("--tags-out"), ""}},
    {"survey_with_output_dir", {"--survey", "-o", "out", "docs"}, {2, not_for_survey("-o"), ""}},
    // Standard input can't be read as the list and again as a document.
    {"standard_input_twice", {"--survey", "--files-from=-", "-"}, {2, "", standard_input_twice()}},
    // Inputs that give no document fail, as in the archive mode; the report
    // shows what was left out.
    {"no_documents",
     {"--survey", "--include=*.none", "docs"},
     {1,
      report_lines("documents\t0\nleft-out\tdocs/east/c.txt\nleft-out\tdocs/east/plain.txt\n"
                   "left-out\tdocs/notes.doc\nleft-out\tdocs/west/a.txt\nleft-out\tdocs/west/sub/b.TXT\n"),
      no_documents_line(5)}},
    // A survey that read no document has no tag table to give: FILE keeps
    // what it held.
    {"no_documents_tags_out_kept",
     {"--survey", "--include=*.none", "--tags-out=docs/notes.doc", "docs"},
     {1,
      report_lines("documents\t0\nleft-out\tdocs/east/c.txt\nleft-out\tdocs/east/plain.txt\n"
                   "left-out\tdocs/notes.doc\nleft-out\tdocs/west/a.txt\nleft-out\tdocs/west/sub/b.TXT\n"),
      no_documents_line(5)}},
    {"no_document_read_tags_out_kept",
     {"--survey", "--tags-out=docs/notes.doc", "missing.txt"},
     {1, report_lines("documents\t0\nfailed\tmissing.txt\n"), could_not_open("missing.txt", kNoSuchFile)}},
};

class SurveyRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(SurveyRefusal, NothingWrittenOver) {
    TempDir dir;
    put_files(dir, kTree);
    const FullRun r = run_tamrel_full(dir.path(), GetParam().args);
    EXPECT_EQ(r, GetParam().want) << visible(r.out) << "\n" << visible(r.err);
    // Reading back the whole tree covers the files that the rows offer as --tags-out: a document,
    // the code table and notes.doc. Comparing the bytes also catches a file that was emptied or
    // cut short.
    for (const auto& [name, bytes] : kTree) EXPECT_EQ(dir.read(name), bytes) << name;
    // Two rows name "out" as a place for output, and a refused command line must not leave an
    // empty folder behind.
    EXPECT_FALSE(dir.exists("out"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SurveyRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalRow>& i) {
                             // GoogleTest takes letters, digits and underscores here, and no name
                             // twice, so the rows' names must keep to that.
                             return std::string(i.param.name);
                         });

TEST(Survey, ReportThatCantBeWrittenFails) {
    TempDir dir;
    put_files(dir, kTree);
    // These inputs alone would end with status 0: the documents can be read, and a file left out
    // is no failure. The 1 can therefore come just from the report that didn't get through.
    EXPECT_EQ(run_tamrel_broken_pipe(dir.path(), {"--survey", "docs"}).status, 1);
}

// A name that holds a control character is quoted, as in messages: it
// can't make a line of its own.
TEST(Survey, NamesWithControlCharactersAreQuoted) {
    // The file names below hold a newline and tabs, so the test needs a file system that takes
    // them.
    if (under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    TempDir dir;
    // Unquoted, the folder's "set" line would break off after "docs/a", and the next line would
    // read "left-out", a tab and "forged", just like a true entry. The second name tries the same
    // with a tab on a line for a file left out.
    put_files(dir,
              {{"codevals", kCodevals}, {"docs/a\nleft-out\tforged/b.txt", "x\r\n"}, {"docs/c\td.doc", ""}});
    const FullRun r = run_tamrel_full(dir.path(), {"--survey", "docs"});
    // The newline and the tab appear as backslash escapes inside double quotes, so the report
    // keeps one line for one entry and its fields can still be split at tabs.
    EXPECT_EQ(r, (FullRun{0,
                          report_lines("documents\t1\nuntagged\t1\t1\tparagraph\n"
                                       "set\t1\tascii\t\"docs/a\\nleft-out\\tforged\"\n"
                                       "left-out\t\"docs/c\\td.doc\"\n"),
                          ""}))
        << visible(r.out);
}

// The documents a list names, as the archive mode takes them; a survey has
// no DIR for a listed file to be within.
TEST(Survey, DocumentsOfAList) {
    TempDir dir;
    put_files(dir, kTree);
    // The path in the list is taken from the folder the run starts in, as one on the command line
    // is. One of the tree's four documents is named, so "documents" is 1 and no other file shows
    // up, not even as left out.
    dir.write("list", "docs/east/plain.txt\n");
    const FullRun r = run_tamrel_full(dir.path(), {"--survey", "--files-from=list"});
    EXPECT_EQ(
        r,
        (FullRun{0, report_lines("documents\t1\nuntagged\t1\t1\tparagraph\nset\t1\tascii\tdocs/east\n"), ""}))
        << visible(r.out) << "\n"
        << visible(r.err);
}

TEST(Survey, StandardInputIsADocument) {
    TempDir dir;
    // The document comes from standard input, but the tree is still needed for its code table:
    // without an entry for B, <B> would not be reported as "table".
    put_files(dir, kTree);
    // Standard input has no folder, so its set line shows ".". There is no -m here, which is why
    // <B> falls to the table and is not a "style" as in the tree's report.
    const FullRun r = run_tamrel_full(dir.path(), {"--survey", "-"}, Stdin::text, "@HEAD = <B>x\r\n");
    EXPECT_EQ(
        r,
        (FullRun{
            0, report_lines("documents\t1\ntag\t1\t1\t##\tHEAD\ncode\t1\t1\ttable\t<B>\nset\t1\tascii\t.\n"),
            ""}))
        << visible(r.out);
}

}  // namespace
