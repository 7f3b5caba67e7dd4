// End-to-end tests of the real binary: files in a temporary folder, exact
// bytes of the output file, standard output and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "messages.h"
#include "run_binary.h"

using namespace tamrel_test;

namespace {

// The outfile value for a run that makes no out.txt. The test compares it with what
// dir.read("out.txt") returns, so it has to be the very text that TempDir gives for a file that
// isn't there.
const char kMissing[] = "<missing>";

// Lines go in pairs, a key and then its replacement: B, D and MI are replaced by nothing and 196
// by "-". The cases build on what is absent too: <Q>, <R> and <Z> have no pair here, so they come
// out as "~" and bring the tilde notice.
const char kCodevals[] = "B\r\n\r\nD\r\n\r\n196\r\n-\r\nMI\r\n\r\n";

// Makes a table of n pairs, which is 2n lines, with the keys K0 to K(n-1). lines(50) is exactly
// 100 lines and <K49> still gives v49. lines(51) is 102 lines, and there <K50> becomes "~" because
// its pair lies past the hundredth line.
std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "K" + std::to_string(i) + "\r\nv" + std::to_string(i) + "\r\n";
    return s;
}

// One run of the binary and all that is expected of it. A row depends on no other row, since the
// test body gives each its own folder.
struct Case {
    const char* name;
    // Names and bytes, written before the run. A table under the name "codevals" is the one found
    // without -t, so rows about a missing or differently named table leave it out or list their
    // own. An "out.txt" here is an output that exists beforehand.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    // In these tables 2 stands for a refused command line, 1 for a file that could not be opened
    // or a tag table that was rejected, and 0 for a finished run, even one with warnings or tilde
    // notices.
    int status;
    // The messages in full, not a part to search for: an empty string means that the run must say
    // nothing at all.
    std::string out;
    std::string outfile;  // bytes of out.txt afterwards, or kMissing
};

using Files = std::vector<std::pair<std::string, std::string>>;

// The usual set-up, the shared table plus one document. Rows that need another table, a tag table
// or an earlier out.txt spell out their files instead.
Files with_table(const std::string& input) { return {{"codevals", kCodevals}, {"in.txt", input}}; }

// The parentheses pick the constructor that takes a count and a character; braces would be read as
// a list of characters. The long_line_whole row puts this run on both sides of <196>, so that the
// code begins 5000 bytes into a line of more than 10000. It has to stay above kCases, which copies
// it while the file's globals are initialised in order.
const std::string kLongRun(5000, 'x');

// Accented letters, the blank-making bytes, an undefined byte of each set,
// and decimal codes: defined, undefined, and one that the table matches.
const char kAccented[] =
    "Hern\xA0ndez caf\x82 \x9B\xD5 <130><164><160> <B>x_y\xAC\xFF\x81 <129><200> <250> <196>\r\n";
// What kAccented becomes in the ventura set. Byte 0xA0 is the letter á here and no blank, 0x82 is
// é, and 0xFF is undefined and gives U+FFFD. The codes <130><164><160> give éñá, the undefined
// <250> gives "~", and <196> gives "-" because the table has that key and goes before the
// character set.
const char kAccentedVentura[] =
    "Hern\xC3\xA1ndez caf\xC3\xA9 \xC2\xA2\xC3\x99 \xC3\xA9\xC3\xB1\xC3\xA1 x "
    "y\xE2\x80\xBA\xEF\xBF\xBD\xC3\xBC "
    "\xC3\xBC\xC3\x82 ~ -\r\n";

const std::vector<Case> kCases = {
    // Arguments
    {"no_arguments", {}, {}, 2, kUsage, kMissing},
    {"one_argument", with_table("a"), {"in.txt"}, 2, kUsage, kMissing},
    {"help", {}, {"--help"}, 0, kHelp, kMissing},
    {"help_short", {}, {"-h"}, 0, kHelp, kMissing},
    {"help_before_operands", with_table("a"), {"-h", "in.txt", "out.txt"}, 0, kHelp, kMissing},
    {"version", {}, {"--version"}, 0, kVersion, kMissing},
    {"four_operands", with_table("<F1>x\r\n"), {"in.txt", "out.txt", "F", "extra"}, 2, kUsage, kMissing},
    {"unknown_option", with_table("a"), {"--utf", "in.txt", "out.txt"}, 2, unknown_option("--utf"), kMissing},
    {"unknown_short_option", with_table("a"), {"-x", "in.txt", "out.txt"}, 2, unknown_option("-x"), kMissing},
    {"option_after_the_files",
     with_table("a"),
     {"in.txt", "out.txt", "--utf8"},
     2,
     option_after_files("--utf8"),
     kMissing},
    {"option_as_second_operand",
     with_table("a"),
     {"in.txt", "--lf", "out.txt"},
     2,
     option_after_files("--lf"),
     kMissing},
    {"unknown_charset",
     with_table("a"),
     {"--charset=latin11", "in.txt", "out.txt"},
     2,
     unknown_charset("latin11"),
     kMissing},
    {"list_charsets", {}, {"--list-charsets"}, 0, kCharsetList, kMissing},
    {"charset_list", {}, {"--charset=list"}, 0, kCharsetList, kMissing},
    {"charset_list_short", {}, {"-c", "list"}, 0, kCharsetList, kMissing},
    // Only the names: no file is opened, none written.
    {"list_with_operands",
     with_table("a"),
     {"--list-charsets", "in.txt", "out.txt"},
     0,
     kCharsetList,
     kMissing},
    {"list_without_files", {}, {"-c", "list", "missing.txt", "out.txt"}, 0, kCharsetList, kMissing},
    {"table_without_name", with_table("a"), {"-t"}, 2, needs_argument("-t"), kMissing},
    {"table_with_empty_name",
     with_table("a"),
     {"--table=", "in.txt", "out.txt"},
     2,
     needs_argument("--table"),
     kMissing},
    {"short_option_after_the_files",
     with_table("<c1>a<-x>\r\n"),
     {"in.txt", "out.txt", "-c"},
     2,
     option_after_files("-c"),
     kMissing},
    {"utf8_after_the_files",
     with_table("a\r\n"),
     {"in.txt", "out.txt", "-u"},
     2,
     option_after_files("-u"),
     kMissing},
    {"utf8_as_output",
     with_table("a\r\n"),
     {"in.txt", "-u", "out.txt"},
     2,
     option_after_files("-u"),
     kMissing},
    {"drop_list_of_dash_and_no_option_letter",
     with_table("<F1>a<-x>\r\n"),
     {"in.txt", "out.txt", "-F"},
     0,
     "",
     "a\r\n"},
    {"drop_option", with_table("<F1>a<-x>\r\n"), {"-d", "-F", "in.txt", "out.txt"}, 0, "", "a\r\n"},
    {"drop_option_and_third_operand",
     with_table("a\r\n"),
     {"-d", "F", "in.txt", "out.txt", "c"},
     2,
     kUsage,
     kMissing},
    {"dashes_then_option_letter_drop_list",
     with_table("<u1>a<-x>\r\n"),
     {"--", "in.txt", "out.txt", "-u"},
     0,
     "",
     "a\r\n"},
    {"archive_option_without_output_dir",
     with_table("a\r\n"),
     {"--update", "in.txt", "out.txt"},
     2,
     needs_output_dir("--update"),
     kMissing},
    // A third operand that names a file is no drop list
    {"drop_list_naming_a_file",
     {{"codevals", kCodevals}, {"in.txt", "<B>a\r\n"}, {"out.txt", "old\r\n"}, {"$", "x"}},
     {"in.txt", "out.txt", "$"},
     2,
     kUsage,
     "old\r\n"},
    {"drop_list_naming_a_folder", with_table("<B>a\r\n"), {"in.txt", "out.txt", "."}, 2, kUsage, kMissing},
    {"drop_list_with_a_letter_repeated",
     {{"codevals", kCodevals}, {"in.txt", "<$x><B>a\r\n"}, {"$", "x"}},
     {"in.txt", "out.txt", "$$"},
     0,
     "",
     "a\r\n"},
    {"drop_list_naming_a_missing_file",
     with_table("<$x><B>a\r\n"),
     {"in.txt", "out.txt", "$"},
     0,
     "",
     "a\r\n"},
    // -q: no tilde notice; a failure is still said
    {"quiet_leaves_out_the_notice", with_table("<Q>a\r\n"), {"-q", "in.txt", "out.txt"}, 0, "", "~a\r\n"},
    {"quiet_long_with_unmatched",
     with_table("<Q>a\r\n"),
     {"--quiet", "--unmatched", "in.txt", "out.txt"},
     0,
     unmatched_code("Q", 1, 1),
     "~a\r\n"},
    // A name that holds a control character is quoted: it makes no line of its own
    {"missing_input_named_with_a_line_end",
     {{"codevals", kCodevals}},
     {"a\nDocuments: 9 converted", "out.txt"},
     1,
     could_not_open("\"a\\nDocuments: 9 converted\"", kNoSuchFile),
     kMissing},
    {"unknown_option_with_an_escape", {}, {"--x\x1b[2J"}, 2, unknown_option("\"--x\\x1b[2J\""), kMissing},
    {"quiet_keeps_failures",
     {{"codevals", kCodevals}},
     {"-q", "in.txt", "out.txt"},
     1,
     could_not_open("in.txt", kNoSuchFile),
     kMissing},
    // LF line ends
    {"lf_line_ends",
     with_table("@BODY = a<F1>b\rc\r\n<Q>\r\n\r\nend"),
     {"--lf", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     "a\n\nF1\n\nb\rc\n~\n\nend"},
    {"lf_keeps_a_replacement_ending_in_cr",
     {{"codevals", "Q\r\nx\r\r\n"}, {"in.txt", "<Q>\r\n<Q>\r"}},
     {"--lf", "in.txt", "out.txt"},
     0,
     "",
     "x\r\nx\r\r"},
    {"crlf_without_lf",
     {{"codevals", "Q\r\nx\r\r\n"}, {"in.txt", "<Q>\r\n"}},
     {"in.txt", "out.txt"},
     0,
     "",
     "x\r\r\n"},
    {"lf_with_other_options",
     {{"t", kCodevals}, {"in.txt", "<B>a<$x>\r\nb\r\n"}},
     {"-t", "t", "--lf", "in.txt", "out.txt", "$"},
     0,
     "",
     "a\nb\n"},
    {"lf_with_the_odd_warning",
     {{"codevals", "B\r\n\r\nD\r\n"}, {"in.txt", "<B>a\r\n"}},
     {"--lf", "in.txt", "out.txt"},
     0,
     kIncompletePair,
     "a\n"},
    // Character sets: the same document read in each
    {"utf8_short",
     with_table(kAccented),
     {"-u", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     kAccentedVentura},
    {"utf8_long",
     with_table(kAccented),
     {"--utf8", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     kAccentedVentura},
    {"charset_ventura",
     with_table(kAccented),
     {"-c", "ventura", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     kAccentedVentura},
    {"charset_cp1252",
     with_table(kAccented),
     {"--charset=CP1252", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     "Hern ndez caf\xE2\x80\x9A \xE2\x80\xBA\xC3\x95 \xE2\x80\x9A\xC2\xA4\xC2\xA0 x "
     "y\xC2\xAC\xC3\xBF\xEF\xBF\xBD ~\xC3\x88 \xC3\xBA -\r\n"},
    // The DOS code pages number decimal codes in the format's own set.
    {"charset_cp437",
     with_table(kAccented),
     {"-c", "cp437", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     "Hern\xC3\xA1ndez caf\xC3\xA9 \xC2\xA2\xE2\x95\x92 \xC3\xA9\xC3\xB1\xC3\xA1 x y\xC2\xBC \xC3\xBC "
     "\xC3\xBC\xC3\x82 ~ -\r\n"},
    {"charset_cp850",
     with_table(kAccented),
     {"-ccp850", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     "Hern\xC3\xA1ndez caf\xC3\xA9 \xC3\xB8\xC4\xB1 \xC3\xA9\xC3\xB1\xC3\xA1 x y\xC2\xBC \xC3\xBC "
     "\xC3\xBC\xC3\x82 ~ -\r\n"},
    {"no_charset_bytes_as_ever",
     with_table(kAccented),
     {"in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     "Hern ndez caf\x82 \x9B\xD5 ~~~ x y \xFF\x81 ~~ ~ -\r\n"},
    {"charset_with_lf",
     with_table("caf\x82\r\n"),
     {"-u", "--lf", "in.txt", "out.txt"},
     0,
     "",
     "caf\xC3\xA9\n"},
    // A table saved with a byte-order mark: its first key is still "B"
    {"table_with_byte_order_mark",
     {{"codevals",
       "\xEF\xBB\xBF"
       "B\r\n\r\nD\r\n\r\n"},
      {"in.txt", "<B>x<D>\r\n"}},
     {"-u", "in.txt", "out.txt"},
     0,
     "",
     "x\r\n"},
    // The codes written as "~", listed
    {"unmatched_listed",
     with_table("<Q>a<Q>\r\nb <Rx\r\ny> <Q>\r\n\r\n<Z><B>\r\n"),
     {"--unmatched", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt") + unmatched_code("Q", 3, 1) + unmatched_code("Rx y", 1, 2) +
         unmatched_code("Z", 1, 5),
     "~a~\r\nb ~ ~\r\n\r\n~\r\n"},
    {"unmatched_none", with_table("<B>a\r\n"), {"--unmatched", "in.txt", "out.txt"}, 0, "", "a\r\n"},
    {"unmatched_with_charset",
     with_table("<250><130>\r\n<250>\r\n"),
     {"--unmatched", "-u", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt") + unmatched_code("250", 2, 1),
     "~\xC3\xA9\r\n~\r\n"},
    // A table of another name
    {"table_option",
     {{"mytable", "Q\r\nq\r\n"}, {"in.txt", "<Q>a<B>\r\n"}},
     {"-t", "mytable", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     "qa~\r\n"},
    {"table_option_long",
     {{"codevals", kCodevals}, {"my table", "Q\r\nq\r\n"}, {"in.txt", "<Q>a<B>\r\n"}},
     {"--table=my table", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     "qa~\r\n"},
    {"table_option_long_separate",
     {{"mytable", "Q\r\nq\r\n"}, {"in.txt", "<Q>a\r\n"}},
     {"--table", "mytable", "in.txt", "out.txt"},
     0,
     "",
     "qa\r\n"},
    {"table_option_odd_lines",
     {{"t", "Q\r\nq\r\nR\r\n"}, {"in.txt", "<Q>a\r\n"}},
     {"-tt", "in.txt", "out.txt"},
     0,
     kIncompletePair,
     "qa\r\n"},
    {"dash_drop_list", with_table("<-x><B>a\r\n"), {"in.txt", "out.txt", "-"}, 0, "", "a\r\n"},
    {"dashes_end_the_options",
     {{"codevals", kCodevals}, {"--lf", "<B>a\r\n"}},
     {"--", "--lf", "out.txt"},
     0,
     "",
     "a\r\n"},
    // Conversion
    {"paragraphs",
     with_table(
         "@HEAD 1 = Title<B^>\r\n\r\n@BODY TEXT = A <B>bold<D> word_here<196>\xA0x\r\nmore text \r\n\r\n"),
     {"in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     "Title~\r\n\r\nA bold word here- x\r\nmore text \r\n\r\n"},
    {"empty_input", with_table(""), {"in.txt", "out.txt"}, 0, "", ""},
    {"last_line_without_line_end", with_table("a\r\nb<B>c"), {"in.txt", "out.txt"}, 0, "", "a\r\nbc"},
    {"ctrl_z_ends_input", with_table("abc\r\n\x1a<Q>junk\r\n"), {"in.txt", "out.txt"}, 0, "", "abc\r\n"},
    {"lone_cr_kept", with_table("a\rb\r\n"), {"in.txt", "out.txt"}, 0, "", "a\rb\r\n"},
    {"zero_byte_kept",
     with_table(std::string("a\0<B>b\r\n", 8)),
     {"in.txt", "out.txt"},
     0,
     "",
     std::string("a\0b\r\n", 5)},
    {"notice_once_with_name_as_typed",
     with_table("<Q> <R>\r\n<Z>\r\n"),
     {"in.txt", "./out.txt"},
     0,
     tilde_notice("./out.txt"),
     "~ ~\r\n~\r\n"},
    {"drop_list", with_table("<B>x<F1><I>\r\n"), {"in.txt", "out.txt", "FI"}, 0, "", "x\r\n"},
    {"existing_output_replaced",
     {{"codevals", kCodevals}, {"in.txt", "new\r\n"}, {"out.txt", "old contents, longer\r\n"}},
     {"in.txt", "out.txt"},
     0,
     "",
     "new\r\n"},
    // Whole lines, codes over line ends
    {"long_line_whole",
     with_table(kLongRun + "<196>" + kLongRun + "@T = z<MI>\r\n"),
     {"in.txt", "out.txt"},
     0,
     "",
     kLongRun + "-" + kLongRun + "@T = z\r\n"},
    {"code_over_line_end_set_off",
     with_table("@BODY = see <$ITags;C1 \r\nBODY 1 Tag> here\r\nnext\r\n"),
     {"in.txt", "out.txt"},
     0,
     "",
     "see \r\n\r\n$ITags;C1 \r\nBODY 1 Tag\r\n\r\n here\r\nnext\r\n"},
    {"code_over_two_line_ends_then_another",
     with_table("a<$Ix\r\ny\r\nz>b<F\r\n1>c\r\n"),
     {"in.txt", "out.txt"},
     0,
     "",
     "a\r\n\r\n$Ix\r\ny\r\nz\r\n\r\nb\r\n\r\nF\r\n1\r\n\r\nc\r\n"},
    {"unclosed_code_stops_at_empty_line",
     with_table("a <b\r\nc\r\n\r\nd>\r\n"),
     {"in.txt", "out.txt"},
     0,
     "",
     "a <b\r\nc\r\n\r\nd>\r\n"},
    {"unclosed_code_stops_at_tag_line",
     with_table("a <b\r\n@T = c> <B>\r\n"),
     {"in.txt", "out.txt"},
     0,
     "",
     "a <b\r\nc> \r\n"},
    {"unclosed_code_at_end_of_input", with_table("a <b\r\nc"), {"in.txt", "out.txt"}, 0, "", "a <b\r\nc"},
    // Warnings of the table (the key wait without a terminal: terminal_test)
    {"odd_table_at_end_of_input",
     {{"codevals", "B\r\n\r\nD\r\n"}, {"in.txt", "<B>a<D>\r\n"}},
     {"in.txt", "out.txt"},
     0,
     kIncompletePair + tilde_notice("out.txt"),
     "a~\r\n"},
    {"exactly_one_hundred_lines",
     {{"codevals", lines(50)}, {"in.txt", "<K49>\r\n"}},
     {"in.txt", "out.txt"},
     0,
     "",
     "v49\r\n"},
    {"more_than_one_hundred_lines",
     {{"codevals", lines(51)}, {"in.txt", "<K49><K50>\r\n"}},
     {"in.txt", "out.txt"},
     0,
     kTooManyEntries + tilde_notice("out.txt"),
     "v49~\r\n"},
    {"odd_and_more_than_one_hundred_lines",
     {{"codevals", lines(50) + "K50\r\n"}, {"in.txt", "<K49><K50>\r\n"}},
     {"in.txt", "out.txt"},
     0,
     kIncompletePair + tilde_notice("out.txt"),
     "v49~\r\n"},
    // Markdown
    {"markdown",
     with_table("@HEAD = T<196>\r\n\r\n<B>a<D>\xA0\r\n"),
     {"-m", "in.txt", "out.txt"},
     0,
     "",
     "## T-\r\n\r\n**a**\xC3\xA1\r\n"},
    {"markdown_lf",
     with_table("@BULLET = a<R>b\r\n\r\n@BULLET = c\r\n"),
     {"--markdown", "--lf", "in.txt", "out.txt"},
     0,
     "",
     "- a\\\n  b\n- c\n"},
    {"markdown_other_charset",
     with_table("caf\xE9 \xA0<D>\r\n"),
     {"-m", "-c", "cp1252", "in.txt", "out.txt"},
     0,
     "",
     "caf\xC3\xA9\r\n"},
    {"markdown_unmatched_listed",
     with_table("<Q>\r\n\r\n@HEAD = <Q><Z>\r\n"),
     {"-m", "--unmatched", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt") + unmatched_code("Q", 2, 1) + unmatched_code("Z", 1, 3),
     "~\r\n\r\n## \\~\\~\r\n"},
    {"markdown_utf8",
     with_table("<B>caf\xC3\xA9<D> \xFF\xC2\xA0x\r\n"),
     {"-m", "-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "**caf\xC3\xA9** \xEF\xBF\xBD x\r\n"},
    {"markdown_drop_list", with_table("a<$Fn><B>b\r\n"), {"-m", "in.txt", "out.txt", "$B"}, 0, "", "ab\r\n"},
    {"tags_file",
     {{"codevals", kCodevals}, {"in.txt", "@NOTE = a\r\n\r\n@HEAD = b\r\n"}, {"t.tags", "note\r\n>\r\n"}},
     {"-m", "--tags=t.tags", "in.txt", "out.txt"},
     0,
     "",
     "> a\r\n\r\n## b\r\n"},
    {"tags_file_missing",
     with_table("a"),
     {"-m", "--tags", "none", "in.txt", "out.txt"},
     1,
     could_not_open("none", kNoSuchFile),
     kMissing},
    {"tags_file_with_unknown_kind",
     {{"codevals", kCodevals}, {"in.txt", "a\r\n"}, {"t.tags", "A\r\n#\r\nB\r\nbold\r\n"}},
     {"-m", "--tags=t.tags", "in.txt", "out.txt"},
     1,
     unknown_tag_kind("t.tags", 4),
     kMissing},
    {"tags_file_odd",
     {{"codevals", kCodevals}, {"in.txt", "@A = a\r\n"}, {"t.tags", "A\r\n#\r\nB\r\n"}},
     {"-m", "--tags=t.tags", "in.txt", "out.txt"},
     0,
     tag_without_kind("t.tags"),
     "# a\r\n"},
    {"tags_without_markdown",
     with_table("a"),
     {"--tags=t", "in.txt", "out.txt"},
     2,
     needs_markdown("--tags"),
     kMissing},
    // --decimal: the set whose characters decimal codes name, for one run;
    // only where the text is decoded.
    {"decimal_without_charset",
     with_table("<169>\r\n"),
     {"--decimal=ventura", "in.txt", "out.txt"},
     2,
     needs_charset("--decimal"),
     kMissing},
    {"decimal_unknown",
     with_table("a"),
     {"-u", "--decimal=latin11", "in.txt", "out.txt"},
     2,
     unknown_charset("latin11"),
     kMissing},
    {"decimal_empty",
     with_table("a"),
     {"-u", "--decimal=", "in.txt", "out.txt"},
     2,
     needs_argument("--decimal"),
     kMissing},
    {"decimal_list", {}, {"--decimal=list"}, 0, kCharsetList, kMissing},
    {"decimal_windows_document_in_format_set",
     with_table("<169>a<170> \xA9<196>\r\n"),
     {"-c", "cp1252", "--decimal=ventura", "in.txt", "out.txt"},
     0,
     "",
     "\xE2\x80\x9C"
     "a\xE2\x80\x9D \xC2\xA9-\r\n"},
    {"decimal_dos_document_in_its_page",
     with_table("<169><218>\r\n"),
     {"-c", "cp850", "--decimal", "IBM850", "in.txt", "out.txt"},
     0,
     "",
     "\xC2\xAE\xE2\x94\x8C\r\n"},
    {"decimal_utf8_document",
     with_table("<169>\xC3\xA9\r\n"),
     {"-c", "utf-8", "--decimal=ventura", "in.txt", "out.txt"},
     0,
     "",
     "\xE2\x80\x9C\xC3\xA9\r\n"},
    {"decimal_markdown",
     with_table("<169>\r\n"),
     {"-m", "--decimal=cp1252", "in.txt", "out.txt"},
     0,
     "",
     "\xC2\xA9\r\n"},
    {"decimal_markdown_dos_document",
     with_table("<169>\xA9\r\n"),
     {"-m", "-c", "cp866", "in.txt", "out.txt"},
     0,
     "",
     "\xE2\x80\x9C\xD0\xB9\r\n"},
};

// GoogleTest finds this overload by the namespace of Case, so the two must stay in the same
// namespace. Without it a failing row would be printed as the raw bytes of the struct instead of
// its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it ties the one test body below to its parameter type. Both kCases
// and kUtf8Cases are run through it.
class EndToEnd : public ::testing::TestWithParam<Case> {};

// Writes the row's files, runs the binary in their folder, then checks four things: the status,
// the messages, out.txt, and the folder as a whole. The checks are EXPECTs, so one failure still
// shows the results of the others, and a wrong status comes with the message that explains it.
TEST_P(EndToEnd, OutputMessagesAndStatus) {
    const Case& c = GetParam();
    // A new folder for each row, so an out.txt found afterwards was either listed in the row or
    // made by this run.
    TempDir dir;
    for (const auto& f : c.files) dir.write(f.first, f.second);
    // The folder is passed along because the arguments are relative names such as "in.txt", and
    // because the default table is looked for in the current folder.
    RunResult r = run_tamrel(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    // Both sides go through visible(), so a mismatch is printed in the same form for the expected
    // and the actual text.
    EXPECT_EQ(visible(r.out), visible(c.out));
    // This one comparison covers three outcomes: a new output, no output (kMissing), and an
    // earlier out.txt that a refused run must leave alone, as in drop_list_naming_a_file, where
    // "old" has to survive.
    EXPECT_EQ(visible(dir.read("out.txt")), visible(c.outfile));
    // The list of names that the folder should hold at the end. "out.txt" goes in first because it
    // is taken out again by position when no output is expected, and that must happen before the
    // sort moves it.
    std::vector<std::string> names{"out.txt"};
    for (const auto& f : c.files) {
        names.push_back(f.first);
        // An out.txt that was there beforehand may rightly have changed, and its bytes were
        // compared with outfile above. Its name has been added a second time by now; the removal
        // of duplicates below takes care of that.
        if (f.first == "out.txt") continue;
        // The run may only read its input, its table and its tag table, so each must still hold
        // the bytes that were written.
        EXPECT_EQ(dir.read(f.first), f.second) << f.first << " was changed";
    }
    // Nothing else is left behind, a temporary output least of all.
    if (c.outfile == kMissing) names.erase(names.begin());
    // Needed twice over: std::unique drops only equal neighbours, and the comparison with
    // dir.names() depends on the order. For existing_output_replaced the list becomes codevals,
    // in.txt, out.txt, out.txt.
    std::sort(names.begin(), names.end());
    // Leaves one "out.txt" when the row listed that file itself. std::unique only moves the kept
    // names to the front, so the erase is what shortens the list.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // Compares the complete listing, so a file too many fails the row as surely as a lost input
    // does.
    EXPECT_EQ(dir.names(), names);
}

// The generator turns the row's name into the last part of the test name, so a single row can be
// picked with a filter. GoogleTest rejects repeated names and characters other than letters,
// digits and underscores when it registers the tests.
INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// ---- A document in UTF-8 already (-c utf-8) ----------------------------------------

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// Repeats a whole byte sequence, which std::string's own fill constructor can't do, as it repeats
// a single char. In the long_line row utf8_run("\xD0\x96", 3000) is 3000 letters in 6000 bytes,
// and the cut sequence after them must give exactly one U+FFFD.
std::string utf8_run(const std::string& what, std::size_t times) {
    std::string all;
    for (std::size_t k = 0; k < times; ++k) all += what;
    return all;
}

// Its sequences are copied, each maximal part of an ill-formed one is one
// U+FFFD, the no-break space is a blank outside codes. This file is UTF-8.
const std::vector<Case> kUtf8Cases = {
    {"letters_copied",
     with_table("@BODY TEXT = Съешь ещё, café, 5 €, 😀, ﬁ\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "Съешь ещё, café, 5 €, 😀, ﬁ\r\n"},
    {"other_spelling_any_case",
     with_table("caf\xC3\xA9\r\n"),
     {"--charset=UTF8", "in.txt", "out.txt"},
     0,
     "",
     "caf\xC3\xA9\r\n"},
    // 0xA0 and 0xAC within letters are no blanks: à ¬ Ġ Ǭ
    {"letters_holding_0xA0_and_0xAC",
     with_table("\xC3\xA0 \xC2\xAC \xC4\xA0 \xC7\xAC\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "\xC3\xA0 \xC2\xAC \xC4\xA0 \xC7\xAC\r\n"},
    {"no_break_space_and_underscore_blanks",
     with_table("a\xC2\xA0"
                "b_c\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "a b c\r\n"},
    {"set_off_code_keeps_its_text",
     with_table("x <$Ia\xC2\xA0"
                "b_\xC3\xA9>\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "x \r\n\r\n$Ia\xC2\xA0"
     "b_\xC3\xA9\r\n\r\n\r\n"},
    {"set_off_code_with_a_cut_sequence",
     with_table("<$I\xE2\x82>\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "\r\n\r\n$I" + kR + "\r\n\r\n\r\n"},
    {"tag_name_in_utf8",
     with_table("@ЗАГОЛОВОК = текст\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "текст\r\n"},
    // Decimal codes are the table's: UTF-8 has no characters of one byte
    {"decimal_code_matched",
     with_table("a<196>b\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "a-b\r\n"},
    {"decimal_code_unmatched",
     with_table("a<130>b\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     "a~b\r\n"},
    // Ill-formed sequences
    {"cut_before_a_code",
     with_table("\xE2\x82<B>x\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     kR + "x\r\n"},
    {"cut_at_a_line_end",
     with_table("\xC3\r\n\xF0\x9F\x98\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     kR + "\r\n" + kR + "\r\n"},
    {"cut_at_the_end", with_table("a\xF0\x9F\x98"), {"-c", "utf-8", "in.txt", "out.txt"}, 0, "", "a" + kR},
    {"cut_by_ctrl_z",
     with_table("a\xC3\x1A\xA9 rest"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "a" + kR},
    {"lone_continuation_bytes",
     with_table("a\x80"
                "b\xBF\xBF"
                "c\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "a" + kR + "b" + kR + kR + "c\r\n"},
    {"overlong_forms",
     with_table("\xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     kR + kR + " " + kR + kR + kR + " " + kR + kR + kR + kR + "\r\n"},
    {"surrogates",
     with_table("\xED\xA0\x80 \xED\xBF\xBF\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     kR + kR + kR + " " + kR + kR + kR + "\r\n"},
    {"above_U_10FFFF",
     with_table("\xF4\x90\x80\x80 \xF5\x80 \xFF\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     kR + kR + kR + kR + " " + kR + kR + " " + kR + "\r\n"},
    {"a_lead_byte_then_a_sequence",
     with_table("\xC3\xC3\xA9\xE2\x82\xE2\x82\xAC\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     kR + "\xC3\xA9" + kR + "\xE2\x82\xAC\r\n"},
    // Long lines go through the block loop: sequences across its runs and blocks
    {"long_line",
     with_table(utf8_run("\xD0\x96", 3000) + "\xE2\x82" + utf8_run("\xF0\x9F\x98\x80", 700) + "\xC2\xA0" +
                utf8_run("\xC3\xA9", 1500) + "\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     utf8_run("\xD0\x96", 3000) + kR + utf8_run("\xF0\x9F\x98\x80", 700) + " " + utf8_run("\xC3\xA9", 1500) +
         "\r\n"},
    // A byte-order mark at the start is no text: the line after it may be a tag line
    {"byte_order_mark_first",
     with_table("\xEF\xBB\xBF@BODY = text\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "text\r\n"},
    {"byte_order_mark_first_in_markdown",
     with_table("\xEF\xBB\xBF@HEAD = Title\r\n\r\ntext\r\n"),
     {"--markdown", "-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "## Title\r\n\r\ntext\r\n"},
    {"byte_order_mark_alone", with_table("\xEF\xBB\xBF"), {"-c", "utf-8", "in.txt", "out.txt"}, 0, "", ""},
    {"byte_order_mark_later_is_a_character",
     with_table("a\r\n\xEF\xBB\xBF@B = x\xEF\xBB\xBF\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     "",
     "a\r\n\xEF\xBB\xBF@B = x\xEF\xBB\xBF\r\n"},
    {"byte_order_mark_then_open_code",
     with_table("\xEF\xBB\xBF<B\r\nx>y\r\n"),
     {"-c", "utf-8", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt"),
     "~y\r\n"},
    {"byte_order_mark_kept_in_other_sets",
     with_table("\xEF\xBB\xBF@BODY = text\r\n"),
     {"-c", "cp1252", "in.txt", "out.txt"},
     0,
     "",
     "\xC3\xAF\xC2\xBB\xC2\xBF@BODY = text\r\n"},
    {"byte_order_mark_as_bytes_without_the_option",
     with_table("\xEF\xBB\xBF@BODY = text\r\n"),
     {"in.txt", "out.txt"},
     0,
     "",
     "\xEF\xBB\xBF@BODY = text\r\n"},
    // Without -c utf-8 the bytes are bytes, as ever
    {"without_the_option",
     with_table("\xC3\xA0\xC2\xAC\r\n"),
     {"in.txt", "out.txt"},
     0,
     "",
     "\xC3 \xC2 \r\n"},
};

// Runs the same body over the UTF-8 rows. The prefix Utf8 keeps these tests apart from those under
// Cases, so names must be unique only within each table.
INSTANTIATE_TEST_SUITE_P(Utf8, EndToEnd, ::testing::ValuesIn(kUtf8Cases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// A table with bare LF line ends reads like one with CR LF.
TEST(Table, BareLineEndsReadLikeCrLf) {
    TempDir dir;
    // Three pairs: B and D are replaced by nothing, 196 by "-". The two LFs in a row matter, since
    // the empty line between them is the replacement and not a gap between entries.
    dir.write("codevals", "B\n\nD\n\n196\n-\n");
    dir.write("in.txt", "<B>a<196>b<D>\r\n");
    RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
    EXPECT_EQ(r.status, 0);
    // No notice about a code without a match and no warning about an incomplete pair: the six
    // lines were read as three whole pairs.
    EXPECT_EQ(r.out, "");
    // <B> and <D> vanish and <196> becomes "-", which leaves "a-b". The line end is that of the
    // document, not that of the table.
    EXPECT_EQ(dir.read("out.txt"), "a-b\r\n");
}

// ---- Runs refused before anything is written -----------------------------------

// Every file of `dir` with its bytes, folders as "/", links as "-> target".
using Snapshot = std::vector<std::pair<std::string, std::string>>;

// Builds the list in the order that dir.names() gives, so two snapshots are equal when the same
// names hold the same things. It doesn't record permissions, times or link counts, and so can't
// notice a change in those.
Snapshot snapshot(const TempDir& dir) {
    Snapshot all;
    for (const std::string& name : dir.names()) {
        struct stat st {};
        // lstat and not stat: stat would follow a symbolic link and report the file behind it, and
        // the link would then be recorded as a plain copy of in.txt. An entry that can't be
        // examined is skipped, and if that happens in only one of two snapshots they differ.
        if (::lstat(dir.file(name).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Goes one level down and records only names, with empty bytes. That is enough to see
            // a file appear inside a subfolder, but not to see one there change its contents.
            for (const std::string& inner : dir.names(name)) all.emplace_back(name + "/" + inner, "");
            // The folder has an entry of its own as well, so an empty one such as "sub" is
            // recorded too and its removal would show.
            all.emplace_back(name, "/");
        } else if (S_ISLNK(st.st_mode)) {
            // readlink puts no zero byte at the end and cuts off what doesn't fit, so the returned
            // count alone says how much of the buffer is the target. A target of more than 256
            // bytes is cut in the same way in each snapshot.
            std::string target(256, '\0');
            ssize_t n = ::readlink(dir.file(name).c_str(), target.data(), target.size());
            // A failure returns -1; it is mapped to 0, since a conversion to size_t would ask for
            // an enormous string. Such a link is recorded as "-> " with nothing behind it.
            target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            all.emplace_back(name, "-> " + target);
        } else {
            // A hard link can't be told from any other regular file here, so in.txt and hard.txt
            // are recorded separately with the same bytes. If one were cut short, both entries
            // would change.
            all.emplace_back(name, dir.read(name));
        }
    }
    // Moving an entry is enough to make two snapshots unequal, since vectors are compared element
    // by element.
    return all;
}

// "{dir}" in a text stands for the folder's absolute path.
std::string in_folder(const TempDir& dir, std::string text) {
    // Also gives the length to replace, so that search and replacement can't drift apart.
    const std::string kFolder = "{dir}";
    // The search goes on from the place where the path was put in, so every placeholder in the
    // text is replaced. It relies on the folder's path not holding "{dir}" itself, or the loop
    // would find it again each time.
    for (std::size_t at = text.find(kFolder); at != std::string::npos; at = text.find(kFolder, at))
        text.replace(at, kFolder.size(), dir.path());
    // A text without the placeholder comes back unchanged, which is why each row can be sent
    // through here, with or without an absolute path.
    return text;
}

// The overload for a whole argument list. It takes the list by value, so the placeholders in the
// shared table stay as they are for the next use.
std::vector<std::string> in_folder(const TempDir& dir, std::vector<std::string> args) {
    for (std::string& a : args) a = in_folder(dir, a);
    return args;
}

// One refused run. The expected status is no field because it is 1 in every row, and there is no
// list of files because all rows start from the folder that set_up_refused makes.
struct RefusedCase {
    const char* name;
    // The operands as typed, including spellings such as "./in.txt" and "sub/../in.txt", since the
    // message has to repeat the name in the same form.
    std::vector<std::string> args;
    std::string message;  // with "{dir}" as in the arguments
    bool linux_only;      // the emulated binary can't take the names
};

// Does for RefusedCase what the overload above does for Case; GoogleTest chooses between them by
// the type of the parameter.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The folder every refused run starts in: a document, the table, a second
// table, a tag table, a subfolder, and links to the document and the table.
void set_up_refused(const TempDir& dir) {
    // This has to come before the links below: a hard link can be made only to a file that exists.
    dir.write("codevals", kCodevals);
    // The document holds a tag and a code on purpose. Converted, it would read "keep me", so a run
    // that wrote over it would leave other bytes and not the same text by chance.
    dir.write("in.txt", "@BODY = keep <B>me\r\n");
    // A complete table under another name. The rows with -t try to use it as the output as well,
    // which shows that the check isn't tied to the name "codevals".
    dir.write("mytable", "Q\r\nq\r\n");
    // One pair, the tag BODY and its kind "#", so the tag table itself is valid and gives the run
    // no other reason to stop.
    dir.write("mytags", "BODY\r\n#\r\n");
    // ASSERT_ macros return from the function they stand in, and so need one that returns void.
    // Only this function is left that way; the caller has to check for the failure itself.
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    // A second name for the same file, with nothing in the name to show it. Comparing paths can't
    // find this; the identity of the file has to be compared.
    ASSERT_EQ(::link(dir.file("in.txt").c_str(), dir.file("hard.txt").c_str()), 0);
    ASSERT_EQ(::link(dir.file("codevals").c_str(), dir.file("table-hard").c_str()), 0);
    // A relative target is resolved from the folder that holds the link, so this one leads to
    // in.txt wherever the temporary folder is.
    ASSERT_EQ(::symlink("in.txt", dir.file("sym.txt").c_str()), 0);
    // The same document reached through an absolute target. Its row is marked linux_only, unlike
    // the row for the relative link.
    ASSERT_EQ(::symlink(dir.file("in.txt").c_str(), dir.file("abs-sym.txt").c_str()), 0);
}

// Shared by the SameFile and CannotOpen tables: whatever the reason for the refusal, the promise
// to leave the folder untouched is checked in the same way.
class Refused : public ::testing::TestWithParam<RefusedCase> {};

// A refused run says why, ends with status 1, changes nothing and leaves
// nothing behind: no output, no temporary file, every file as it was.
TEST_P(Refused, SaysWhyAndWritesNothing) {
    const RefusedCase& c = GetParam();
    // Comes before the folder is made, as there is nothing to set up for a row that won't run.
    // GTEST_SKIP leaves the test at once and has it reported as skipped, not as passed.
    if (c.linux_only && under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    TempDir dir;
    // A failed ASSERT in the helper ends only the helper. This wrapper ends the test too;
    // otherwise a missing link could make a row fail, or pass, for the wrong reason.
    ASSERT_NO_FATAL_FAILURE(set_up_refused(dir));
    // Taken after the set-up and before the run, so that the run is the only thing that can make a
    // difference.
    const Snapshot before = snapshot(dir);
    // The placeholder is filled in here and in the expected message from the same folder, so a row
    // with an absolute path expects the very path that it passed.
    RunResult r = run_tamrel(dir.path(), in_folder(dir, c.args));
    // Compares status and text together, so any word beyond the expected message fails the row.
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces for the next macro argument.
    EXPECT_EQ(r, (RunResult{1, in_folder(dir, c.message)}));
    // A leftover file adds an entry, and an output opened too early shows as an empty in.txt,
    // codevals or other file.
    EXPECT_EQ(snapshot(dir), before);
}

// Opening the output would cut the input or the table to nothing, by
// whatever name it is given. On Windows the guard compares volume and file
// index, so the links are refused under the emulator too.
const RefusedCase kSameFileCases[] = {
    {"own_name", {"in.txt", "in.txt"}, same_file("in.txt"), false},
    {"dot_slash", {"in.txt", "./in.txt"}, same_file("./in.txt"), false},
    {"through_a_folder_and_back", {"in.txt", "sub/../in.txt"}, same_file("sub/../in.txt"), false},
    {"absolute_path", {"in.txt", "{dir}/in.txt"}, same_file("{dir}/in.txt"), true},
    {"hard_link", {"in.txt", "hard.txt"}, same_file("hard.txt"), false},
    {"symbolic_link", {"in.txt", "sym.txt"}, same_file("sym.txt"), false},
    {"symbolic_link_to_an_absolute_path", {"in.txt", "abs-sym.txt"}, same_file("abs-sym.txt"), true},
    {"input_through_the_symbolic_link", {"sym.txt", "in.txt"}, same_file("in.txt"), false},
    {"the_table", {"in.txt", "./codevals"}, same_file("./codevals"), false},
    {"the_table_through_a_hard_link", {"in.txt", "table-hard"}, same_file("table-hard"), false},
    {"the_table_of_t", {"-t", "mytable", "in.txt", "./mytable"}, same_file("./mytable"), false},
    {"the_tag_table", {"-m", "--tags=mytags", "in.txt", "mytags"}, same_file("mytags"), false},
    // Refused even though the table can't be opened: the input comes first.
    {"input_with_the_table_missing", {"-t", "none", "in.txt", "in.txt"}, same_file("in.txt"), false},
};

// In each of these rows the message names the last argument, the output, just as it was typed. For
// {"sym.txt", "in.txt"} that is in.txt, although the link was given as the input.
INSTANTIATE_TEST_SUITE_P(SameFile, Refused, ::testing::ValuesIn(kSameFileCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) { return i.param.name; });

// A file that can't be opened ends the run before the output is made.

const RefusedCase kCannotOpenCases[] = {
    {"missing_input", {"missing.txt", "out.txt"}, could_not_open("missing.txt", kNoSuchFile), false},
    {"a_folder_as_the_input", {"sub", "out.txt"}, could_not_open("sub", kIsAFolder), false},
    {"the_current_folder_as_the_input", {".", "out.txt"}, could_not_open(".", kIsAFolder), false},
    {"a_folder_as_the_output", {"in.txt", "sub"}, could_not_open("sub", kIsAFolder), false},
    {"the_current_folder_as_the_output", {"in.txt", "."}, could_not_open(".", kIsAFolder), false},
    {"output_in_a_missing_folder",
     {"in.txt", "nodir/out.txt"},
     could_not_open("nodir/out.txt", kNoSuchFile),
     false},
    {"the_table_of_t_missing",
     {"-t", "none", "in.txt", "out.txt"},
     could_not_open_table("none", kNoSuchFile),
     false},
    {"the_table_a_folder",
     {"-t", "sub", "in.txt", "out.txt"},
     could_not_open_table("sub", kIsAFolder),
     false},
    {"the_table_the_current_folder",
     {"-t", ".", "in.txt", "out.txt"},
     could_not_open_table(".", kIsAFolder),
     false},
};

// Here the message names whichever file could not be opened, with a wording of its own for the
// table. The full suite name is CannotOpen/Refused, so it doesn't clash with the plain suite
// CannotOpen below.
INSTANTIATE_TEST_SUITE_P(CannotOpen, Refused, ::testing::ValuesIn(kCannotOpenCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) { return i.param.name; });

// The table is looked for as "codevals" in the current folder: missing or
// a folder, it is named so, and no output is made.
TEST(CannotOpen, CodevalsOfTheCurrentFolder) {
    // Two ways for the default table to be unusable, with one expectation: the same message apart
    // from its reason, and no output.
    for (bool as_folder : {false, true}) {
        // Made anew on each pass, so the folder named codevals exists only in the second.
        TempDir dir;
        dir.write("in.txt", "x\r\n");
        // Both the expected listing and, after the change below, proof that the folder codevals is
        // neither removed nor replaced.
        std::vector<std::string> names{"in.txt"};
        if (as_folder) {
            ASSERT_EQ(::mkdir(dir.file("codevals").c_str(), 0755), 0);
            // Put in front because the comparison below depends on order and "codevals" sorts
            // before "in.txt".
            names.insert(names.begin(), "codevals");
        }
        // No -t is given, so the run has to fall back on the default name, and the message must
        // show that name although nobody typed it.
        RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
        // The reason follows the pass: no such file in the first, a folder in the second. The
        // parentheses again keep the commas away from the macro.
        EXPECT_EQ(r, (RunResult{1, could_not_open_table("codevals", as_folder ? kIsAFolder : kNoSuchFile)}))
            << visible(r.out);
        // The input is readable in both passes, so the failure lies with the table alone, and
        // still no out.txt may have been made. The text behind it tells which pass failed.
        EXPECT_EQ(dir.names(), names) << (as_folder ? "a folder" : "missing");
    }
}

// ---- Each code page on a document in its own language ------------------------

// The text, then a blank-making byte between x and y where the set has a
// no-break space, a decimal code from 128 on, and a byte that the set
// leaves undefined where it has one. The decimal code is the text's first
// letter in the set, but in the DOS code pages, where it is the format's
// own character of that number. Expected bytes from Python's codecs of the
// same names. This file is UTF-8.
struct CodePageCase {
    // Serves twice: as the argument of -c, in this spelling and in capitals, and, with its hyphens
    // replaced, as the test's name.
    const char* name;
    // Bytes of the named set. Decimal codes are plain digits between angle brackets, so they look
    // the same in every set.
    std::string document;
    // The whole output in UTF-8, without the tag, which is dropped.
    std::string expected;
};

// The cp858 row shows the two ways of reading a number: the byte 0xD5 in the text is the euro sign
// of that page, while <213>, the same number, gives Ù from the format's own set. In koi8-r both
// 0xF3 and <243> are С. Strings are broken after some escapes because \x takes in every hex digit
// that follows: "\x80" and "a" joined would be read as one number, 80a.
const std::vector<CodePageCase> kCodePageCases = {
    {"cp437",
     "@BODY TEXT = \x80"
     "a co\x96te 5 \x9C, na\x8Bve \x8Fngstr\x94m \xAB x\xFFy <128>\r\n",
     "Ça coûte 5 £, naïve Ångström ½ x y Ç"
     "\r\n"},
    {"cp737",
     "@BODY TEXT = \x8D\x9C\xA9\xA1\x9C\xA7\xE1\x9D\xE0 \xAB\x9E\xA4 \xAF\xAC\xAE\xA6\xAD\x9F\xE6\xA8\x98 "
     "\x99\x9B\x9C\xA2\xAC\x9A\xA3\xE5\x98 x\xFFy <141>\r\n",
     "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία x y ì"
     "\r\n"},
    {"cp775",
     "@BODY TEXT = \xBDlinkdama fechtuotojo \xD5paga sublyk\xD1iojusi pragr\xD2\xD8\xD3 apval\xD6 "
     "arb\xD7z\xD0 x\xFFy <189>\r\n",
     "Įlinkdama fechtuotojo špaga sublykčiojusi pragręžė apvalų arbūzą x y ©"
     "\r\n"},
    {"cp850",
     "@BODY TEXT = Gr\x94\xE1"
     "e, \x92r\x9B, se\xA4or, \x87"
     "a, \x9D, \x98 x\xFFy <148>\r\n",
     "Größe, Ærø, señor, ça, Ø, ÿ x y ö"
     "\r\n"},
    {"cp852",
     "@BODY TEXT = P\xFD\xA1li\xE7 \xA7lu\x9Cou\x9Fk\xEC k\x85\xE5 \xA3p\xD8l \xD4\xA0"
     "belsk\x82 \xA2"
     "dy; za\xBE\xA2\x88\x86 g\xA9\x98l\xA5 ja\xAB\xE4 x\xFFy <169>\r\n",
     "Příliš žluťoučký kůň úpěl ďábelské ódy; zażółć gęślą jaźń x y “"
     "\r\n"},
    {"cp855",
     "@BODY TEXT = \x91\xE7\xA2\xA0\xF3\xD4\xB7 \xAA\xA8\x92\xA8\xE1\x9A\xB7\x8E\xA0 "
     "\xFB\xA0\x80\xA0\xEB\xD6\xAC \xD0\xB7\xA4\xA0 \xB5\xD6\x94\xA8 \xA6\xA0 \xD2\xB7 "
     "\xD8\xD6\xC6\xA0\xE9\xA8 \xF5\xE5\xD6\xE3 x\xFFy <145>\r\n",
     "Љубазни фењерџија чађавог лица хоће да ми покаже штос x y æ"
     "\r\n"},
    {"cp857",
     "@BODY TEXT = Pijamal\x8D hasta ya\xA7\x8Dz \x9Fof\x94re \x87"
     "abucak g\x81vendi x\xFFy <141>\xD5\r\n",
     "Pijamalı hasta yağız şoföre çabucak güvendi x y ì"
     "\xEF\xBF\xBD\r\n"},
    {"cp858",
     "@BODY TEXT = 5 \xD5 f\x81r Gr\x94\xE1"
     "e, \x92r\x9B x\xFFy <213>\r\n",
     "5 € für Größe, Ærø x y Ù"
     "\r\n"},
    {"cp860",
     "@BODY TEXT = \x91 noite, vov\x93 v\x88 o \xA1m\x84; vov\xA2 p\x94"
     "e a\x87\xA3"
     "car no ch\xA0 x\xFFy <145>\r\n",
     "À noite, vovô vê o ímã; vovó põe açúcar no chá x y æ"
     "\r\n"},
    {"cp861",
     "@BODY TEXT = K\x91mi n\x98 \x94xi h\x82r, ykist \x95j\xA2"
     "fum n\xA3 b\x91\x8Ci v\xA1l og \xA0"
     "drepa x\xFFy <145>\r\n",
     "Kæmi ný öxi hér, ykist þjófum nú bæði víl og ádrepa x y æ"
     "\r\n"},
    {"cp862",
     "@BODY TEXT = \x83\x82 \x91\x97\x98\x8F \x99\x88 \x81\x89\x8D \x8E\x80\x85\x8B\x86\x81 x\xFFy <131>\r\n",
     "דג סקרן שט בים מאוכזב x y â"
     "\r\n"},
    {"cp863",
     "@BODY TEXT = O\x97 es-tu, gar\x87on? \x80"
     "a, c'est l'\x82t\x82 \x85 Qu\x82"
     "bec x\xFFy <151>\r\n",
     "Où es-tu, garçon? Ça, c'est l'été à Québec x y ù"
     "\r\n"},
    // The percent sign stays ASCII (the code page has an Arabic one there).
    {"cp864", "@BODY TEXT = \xC7\xE1\xDA\xD1\xC8\xEA\xC9 50% x\xA0y <199>\x9B\r\n",
     "ﺍﻓﻏﺭﺑﻳﺓ 50% x y Á"
     "\xEF\xBF\xBD\r\n"},
    {"cp865",
     "@BODY TEXT = H\x9Bj b\x9Br, \x91"
     "ble og bl\x86"
     "b\x91r x\xFFy <155>\r\n",
     "Høj bør, æble og blåbær x y ¢"
     "\r\n"},
    {"cp866",
     "@BODY TEXT = \x91\xEA\xA5\xE8\xEC \xA6\xA5 \xA5\xE9\xF1 \xED\xE2\xA8\xE5 \xAC\xEF\xA3\xAA\xA8\xE5 "
     "\xE4\xE0\xA0\xAD\xE6\xE3\xA7\xE1\xAA\xA8\xE5 \xA1\xE3\xAB\xAE\xAA x\xFFy <145>\r\n",
     "Съешь же ещё этих мягких французских булок x y æ"
     "\r\n"},
    {"cp869",
     "@BODY TEXT = \xBD\xDE\xEC\xE4\xDE\xEA\x9B\xE0\xFA \xEE\xE1\xE7 \xF6\xF2\xF4\xE9\xF3\xE2\xA2\xEB\xD6 "
     "\xD7\xDD\xDE\xE5\xF2\xD8\xE6\x9F\xD6 x\xFFy <189>\x80\r\n",
     "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία x y ©"
     "\xEF\xBF\xBD\r\n"},
    {"cp874",
     "@BODY TEXT = "
     "\xE0\xBB\xE7\xB9\xC1\xB9\xD8\xC9\xC2\xEC\xCA\xD8\xB4\xBB\xC3\xD0\xE0\xCA\xC3\xD4\xB0\xE0\xC5\xD4\xC8"
     "\xA4\xD8\xB3\xA4\xE8\xD2 x\xA0y <224>\x81\r\n",
     "เป็นมนุษย์สุดประเสริฐเลิศคุณค่า x y เ"
     "\xEF\xBF\xBD\r\n"},
    {"cp1250",
     "@BODY TEXT = Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1; P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD "
     "k\xF9\xF2 x\xA0y <191>\x81\r\n",
     "Zażółć gęślą jaźń; Příliš žluťoučký kůň x y ż"
     "\xEF\xBF\xBD\r\n"},
    {"cp1251",
     "@BODY TEXT = \xD7\xF3\xBA\xF8 \xBF\xF5, \xE4\xEE\xF6\xFE, \xE3\xE0? \xA5\xE0\xED\xEE\xEA; "
     "\xC1\xE5\xEB\xE0\xF0\xF3\xF1\xFC, \xA2 x\xA0y <215>\x98\r\n",
     "Чуєш їх, доцю, га? Ґанок; Беларусь, ў x y Ч"
     "\xEF\xBF\xBD\r\n"},
    {"cp1252", "@BODY TEXT = \x8Cuvre \x97 \x93na\xEFve\x94 caf\xE9, 5 \x80 x\xA0y <140>\x81\r\n",
     "Œuvre — “naïve” café, 5 € x y Œ"
     "\xEF\xBF\xBD\r\n"},
    {"cp1253",
     "@BODY TEXT = \xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9 \xF4\xE7\xED \xF8\xF5\xF7\xEF\xF6\xE8\xFC\xF1\xE1 "
     "\xE2\xE4\xE5\xEB\xF5\xE3\xEC\xDF\xE1 x\xA0y <206>\x81\r\n",
     "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία x y Ξ"
     "\xEF\xBF\xBD\r\n"},
    {"cp1254",
     "@BODY TEXT = Pijamal\xFD hasta ya\xF0\xFDz \xFEof\xF6re \xE7"
     "abucak g\xFCvendi x\xA0y <253>\x81\r\n",
     "Pijamalı hasta yağız şoföre çabucak güvendi x y ı"
     "\xEF\xBF\xBD\r\n"},
    {"cp1255",
     "@BODY TEXT = \xE3\xE2 \xF1\xF7\xF8\xEF \xF9\xE8 \xE1\xE9\xED \xEE\xE0\xE5\xEB\xE6\xE1 \xA4 x\xA0y "
     "<227>\x81\r\n",
     "דג סקרן שט בים מאוכזב ₪ x y ד"
     "\xEF\xBF\xBD\r\n"},
    {"cp1256", "@BODY TEXT = \xE4\xD5 \xCD\xDF\xED\xE3 \xE1\xE5 \xD3\xD1 \xDE\xC7\xD8\xDA x\xA0y <228>\r\n",
     "نص حكيم له سر قاطع x y ن"
     "\r\n"},
    {"cp1257",
     "@BODY TEXT = Gl\xE2\xFE\xF0\xED\xFB\xF2"
     "a r\xFB\xED\xEE\xF0i dz\xE7rum\xE2 \xE8iepj x\xA0y <226>\x81\r\n",
     "Glāžšķūņa rūķīši dzērumā čiepj x y ā"
     "\xEF\xBF\xBD\r\n"},
    // Vietnamese tone marks are separate combining characters here.
    {"cp1258", "@BODY TEXT = Ti\xEA\xECng Vi\xEA\xF2t, \xD0\xE0 La\xF2t x\xA0y <234>\x81\r\n",
     "Tiếng Việt, Đà Lạt x y ê"
     "\xEF\xBF\xBD\r\n"},
    {"koi8-r",
     "@BODY TEXT = \xF3\xDF\xC5\xDB\xD8 \xD6\xC5 \xC5\xDD\xA3 \xDC\xD4\xC9\xC8 \xCD\xD1\xC7\xCB\xC9\xC8 "
     "\xC6\xD2\xC1\xCE\xC3\xD5\xDA\xD3\xCB\xC9\xC8 \xC2\xD5\xCC\xCF\xCB x\x9Ay <243>\r\n",
     "Съешь же ещё этих мягких французских булок x y С"
     "\r\n"},
    {"koi8-u",
     "@BODY TEXT = \xFE\xD5\xA4\xDB \xA7\xC8, \xC4\xCF\xC3\xC0, \xC7\xC1? \xBD\xC1\xCE\xCF\xCB x\x9Ay "
     "<254>\r\n",
     "Чуєш їх, доцю, га? Ґанок x y Ч"
     "\r\n"},
    {"mac-roman", "@BODY TEXT = Caf\x8E \xD2na\x95ve\xD3 \xD1 \xAA \xDEn x\xCAy <142>\r\n",
     "Café “naïve” — ™ ﬁn x y é"
     "\r\n"},
    {"iso-8859-1",
     "@BODY TEXT = Gr\xF6\xDF"
     "e, se\xF1or, \xE7"
     "a, \xC6r\xF8 x\xA0y <246>\r\n",
     "Größe, señor, ça, Ærø x y ö"
     "\r\n"},
    {"iso-8859-2", "@BODY TEXT = \xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p x\xA0y <193>\r\n",
     "Árvíztűrő tükörfúrógép x y Á"
     "\r\n"},
    {"iso-8859-3",
     "@BODY TEXT = E\xB6o\xFE"
     "an\xF8o \xE6iu\xBC"
     "a\xFD"
     "de; \xA1 \xF5 \xBF x\xA0y <182>\xA5\r\n",
     "Eĥoŝanĝo ĉiuĵaŭde; Ħ ġ ż x y ĥ"
     "\xEF\xBF\xBD\r\n"},
    {"iso-8859-4",
     "@BODY TEXT = \xD3\xBA\xF3is \xB6"
     "auj \xF1"
     "emt \xB3 \xFE \xEF \xE0 x\xA0y <211>\r\n",
     "Ķēķis ļauj ņemt ŗ ū ī ā x y Ķ"
     "\r\n"},
    {"iso-8859-5",
     "@BODY TEXT = \xC1\xEA\xD5\xE8\xEC \xD6\xD5 \xD5\xE9\xF1 \xED\xE2\xD8\xE5 \xDC\xEF\xD3\xDA\xD8\xE5 "
     "\xE4\xE0\xD0\xDD\xE6\xE3\xD7\xE1\xDA\xD8\xE5 \xD1\xE3\xDB\xDE\xDA x\xA0y <193>\r\n",
     "Съешь же ещё этих мягких французских булок x y С"
     "\r\n"},
    {"iso-8859-6",
     "@BODY TEXT = \xE6\xD5 \xCD\xE3\xEA\xE5 \xE4\xE7 \xD3\xD1 \xE2\xC7\xD7\xD9 x\xA0y <230>\xA1\r\n",
     "نص حكيم له سر قاطع x y ن"
     "\xEF\xBF\xBD\r\n"},
    {"iso-8859-7",
     "@BODY TEXT = \xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9 \xF4\xE7\xED \xF8\xF5\xF7\xEF\xF6\xE8\xFC\xF1\xE1 "
     "\xE2\xE4\xE5\xEB\xF5\xE3\xEC\xDF\xE1 x\xA0y <206>\xAE\r\n",
     "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία x y Ξ"
     "\xEF\xBF\xBD\r\n"},
    {"iso-8859-8",
     "@BODY TEXT = \xE3\xE2 \xF1\xF7\xF8\xEF \xF9\xE8 \xE1\xE9\xED \xEE\xE0\xE5\xEB\xE6\xE1 x\xA0y "
     "<227>\xA1\r\n",
     "דג סקרן שט בים מאוכזב x y ד"
     "\xEF\xBF\xBD\r\n"},
    {"iso-8859-9",
     "@BODY TEXT = Pijamal\xFD hasta ya\xF0\xFDz \xFEof\xF6re \xE7"
     "abucak g\xFCvendi x\xA0y <253>\r\n",
     "Pijamalı hasta yağız şoföre çabucak güvendi x y ı"
     "\r\n"},
    {"iso-8859-10", "@BODY TEXT = \xAF \xBB \xB9; \xDEingvellir x\xA0y <175>\r\n",
     "Ŋ ŧ đ; Þingvellir x y Ŋ"
     "\r\n"},
    {"iso-8859-11",
     "@BODY TEXT = "
     "\xE0\xBB\xE7\xB9\xC1\xB9\xD8\xC9\xC2\xEC\xCA\xD8\xB4\xBB\xC3\xD0\xE0\xCA\xC3\xD4\xB0\xE0\xC5\xD4\xC8"
     "\xA4\xD8\xB3\xA4\xE8\xD2 x\xA0y <224>\xDB\r\n",
     "เป็นมนุษย์สุดประเสริฐเลิศคุณค่า x y เ"
     "\xEF\xBF\xBD\r\n"},
    {"iso-8859-13",
     "@BODY TEXT = \xC1linkdama fechtuotojo \xF0paga; Gl\xE2\xFE\xF0\xED\xFB\xF2"
     "a x\xA0y <193>\r\n",
     "Įlinkdama fechtuotojo špaga; Glāžšķūņa x y Į"
     "\r\n"},
    {"iso-8859-14", "@BODY TEXT = Parciais fy jac codi baw hud llawn d\xF0r ger t\xFE Mabon x\xA0y <240>\r\n",
     "Parciais fy jac codi baw hud llawn dŵr ger tŷ Mabon x y ŵ"
     "\r\n"},
    {"iso-8859-15", "@BODY TEXT = 5 \xA4 pour l'\xBCuvre, \xA6\xA8 \xB4\xB8 \xBE x\xA0y <164>\r\n",
     "5 € pour l'Œuvre, Šš Žž Ÿ x y €"
     "\r\n"},
    {"iso-8859-16",
     "@BODY TEXT = \xCEn\xBAir\xE3-te m\xE3rg\xE3rite; \xDE"
     "ar\xE3 x\xA0y <206>\r\n",
     "Înșiră-te mărgărite; Țară x y Î"
     "\r\n"},

};

// Keeps the long document bytes out of a failure report; the name of the set is enough to find the
// row.
void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name; }

// Separate from EndToEnd because a row here is run twice and needs no status, arguments or
// messages of its own: those are the same for every set.
class CodePage : public ::testing::TestWithParam<CodePageCase> {};

// Converts the row's document with the name of its set as written and again in capitals, and
// expects the same bytes both times. The check of the messages matters as much as that of the
// text, as it shows that the decimal code found a character.
TEST_P(CodePage, DocumentInItsLanguage) {
    const CodePageCase& c = GetParam();
    std::string upper = c.name;
    // Changes only a to z and so doesn't depend on the locale. Digits and hyphens pass through:
    // "koi8-r" becomes "KOI8-R".
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; });
    for (const std::string& name : {std::string(c.name), upper}) {
        // The two passes share their checks, so without this a failure wouldn't tell which
        // spelling was refused or misread.
        SCOPED_TRACE(name);
        // Inside the loop on purpose: if the second run wrote nothing, an out.txt left by the
        // first would hide it.
        TempDir dir;
        // An empty table, so no code can be matched by a key and each decimal code has to be
        // resolved by the character set. With kCodevals a code such as <196> would be replaced
        // from the table and prove nothing about the set.
        dir.write("codevals", "");
        dir.write("in.txt", c.document);
        RunResult r = run_tamrel(dir.path(), {"-c", name, "in.txt", "out.txt"});
        EXPECT_EQ(r.status, 0);
        // A decimal code without a character would be written as "~" and bring the tilde notice,
        // so silence is part of the expectation. It also shows that an empty table is no cause for
        // a warning.
        EXPECT_EQ(visible(r.out), "");
        EXPECT_EQ(visible(dir.read("out.txt")), visible(c.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Charsets, CodePage, ::testing::ValuesIn(kCodePageCases),
                         [](const ::testing::TestParamInfo<CodePageCase>& i) {
                             // A copy, since the parameter is const and the -c option needs the
                             // name with its hyphens.
                             std::string name = i.param.name;
                             // Hyphens aren't allowed in test names, so "iso-8859-1" is listed as
                             // iso_8859_1. The names stay distinct, as no two sets differ only in
                             // a hyphen and an underscore.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A script reads messages line by line: a Linux binary ends them in LF, a
// Windows one in CR LF, while a document's text keeps its CR LF wherever
// it goes.
TEST(LineEnds, MessagesAsTheSystemsTextTheDocumentsCrLf) {
    // The expected messages are built with the system's line end, so this first makes sure that
    // kNl suits the binary under test. If it didn't, the comparisons below would fail for a reason
    // that has nothing to do with the program.
    EXPECT_EQ(kNl, binary_is_windows() ? "\r\n" : "\n");
    TempDir dir;
    dir.write("codevals", kCodevals);
    // The first line ends in CR LF and the second in a bare LF; both must come out as CR LF. <Q>
    // has no pair in the table, which provides a message to look at beside the text.
    dir.write("in.txt", "a<Q>\r\nb\n");
    // With "-" as the output the document goes to standard output, so this needs the runner that
    // keeps the two streams apart. In one stream the two kinds of line end could not be assigned
    // to their source.
    FullRun r = run_tamrel_full(dir.path(), {"--unmatched", "in.txt", "-"});
    EXPECT_EQ(r, (FullRun{0, "a~\r\nb\r\n", tilde_notice("-") + unmatched_code("Q", 1, 1)}))
        << visible(r.err);
    // The same document into a named file. Without --unmatched only the notice remains, and it now
    // names out.txt.
    RunResult file = run_tamrel(dir.path(), {"in.txt", "out.txt"});
    EXPECT_EQ(file, (RunResult{0, tilde_notice("out.txt")}));
    // The same bytes as on standard output, so where the text goes makes no difference to its line
    // ends, on either system.
    EXPECT_EQ(dir.read("out.txt"), "a~\r\nb\r\n");
    // A failed run is checked as well, because its message takes another way through the program
    // than the notices of a finished one.
    RunResult missing = run_tamrel(dir.path(), {"gone.txt", "out.txt"});
    // Neither the file name nor the wording brings in a CR, so one found here belongs to the line
    // end. It must be there for a Windows binary and absent for a Linux one; a comparison of two
    // bools tests both directions.
    EXPECT_EQ(missing.out.find('\r') != std::string::npos, binary_is_windows()) << visible(missing.out);
}

}  // namespace
