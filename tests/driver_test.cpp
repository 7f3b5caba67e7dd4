// End-to-end tests of the real binary: files in a temporary folder, exact
// bytes of the output file, standard output and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "run_binary.h"

using namespace tamrel_test;

namespace {

const char kUsage[] =
    "usage: tamrel infile outfile\r\n"
    "where infile is the Ventura file to be rewritten\r\n"
    "and outfile is the file to be created\r\n";
const char kHelp[] =
    "usage: tamrel infile outfile\r\n"
    "where infile is the Ventura file to be rewritten\r\n"
    "and outfile is the file to be created\r\n"
    "  -t FILE, --table=FILE    read the code-value table from FILE, not codevals\r\n"
    "  -u, --utf8               write UTF-8 from the Ventura character set\r\n"
    "  -c NAME, --charset=NAME  write UTF-8 from NAME: ventura cp1252 cp437 cp850\r\n"
    "  --lf                     end the output's lines with LF alone, not CR LF\r\n"
    "  --unmatched              list the codes written as ~, how often, first line\r\n"
    "  -h, --help               show this help\r\n"
    "  --version                show the version\r\n"
    "  droplist, after outfile  drop the codes that begin with one of its bytes\r\n";
const char kOddWarning[] =
    "Improper number of entries;\r\n"
    "Ignoring last incomplete pair\r\n"
    "Press any key to continue\r\n";
const char kSizeWarning[] =
    "Number of entries in CODEVALS exceeds maximum allowed\r\n"
    "Press any key to continue\r\n";
const char kNotice[] =
    "Some Ventura codes (material between angle brackets) could\r\n"
    "not be converted, and have been replaced by the tilde ~ in ";
const char kMissing[] = "<missing>";

const char kCodevals[] = "B\r\n\r\nD\r\n\r\n196\r\n-\r\nMI\r\n\r\n";

std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "K" + std::to_string(i) + "\r\nv" + std::to_string(i) + "\r\n";
    return s;
}

struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string outfile;  // bytes of out.txt afterwards, or kMissing
    Stdin in = Stdin::null;
    std::string stdin_bytes = "";
};

using Files = std::vector<std::pair<std::string, std::string>>;

Files with_table(const std::string& input) { return {{"codevals", kCodevals}, {"in.txt", input}}; }

const std::string kLongRun(5000, 'x');

// Accented letters, the blank-making bytes, an undefined byte of each set,
// and decimal codes: defined, undefined, and one that the table matches.
const char kAccented[] =
    "Hern\xA0ndez caf\x82 \x9B\xD5 <130><164><160> <B>x_y\xAC\xFF\x81 <129><200> <250> <196>\r\n";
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
    {"version", {}, {"--version"}, 0, "tamrel 1.0.0\r\n", kMissing},
    {"four_operands", with_table("<F1>x\r\n"), {"in.txt", "out.txt", "F", "extra"}, 2, kUsage, kMissing},
    {"unknown_option",
     with_table("a"),
     {"--utf", "in.txt", "out.txt"},
     2,
     std::string("Unknown option: --utf\r\n") + kUsage,
     kMissing},
    {"unknown_short_option",
     with_table("a"),
     {"-x", "in.txt", "out.txt"},
     2,
     std::string("Unknown option: -x\r\n") + kUsage,
     kMissing},
    {"option_after_the_files",
     with_table("a"),
     {"in.txt", "out.txt", "--utf8"},
     2,
     std::string("Options go before the file names: --utf8\r\n") + kUsage,
     kMissing},
    {"option_as_second_operand",
     with_table("a"),
     {"in.txt", "--lf", "out.txt"},
     2,
     std::string("Options go before the file names: --lf\r\n") + kUsage,
     kMissing},
    {"unknown_charset",
     with_table("a"),
     {"--charset=latin1", "in.txt", "out.txt"},
     2,
     std::string("Unknown character set: latin1\r\n") + kUsage,
     kMissing},
    {"table_without_name",
     with_table("a"),
     {"-t"},
     2,
     std::string("Option needs an argument: -t\r\n") + kUsage,
     kMissing},
    {"table_with_empty_name",
     with_table("a"),
     {"--table=", "in.txt", "out.txt"},
     2,
     std::string("Option needs an argument: --table\r\n") + kUsage,
     kMissing},
    {"short_option_after_the_files_is_a_drop_list",
     with_table("<c1>a<-x>\r\n"),
     {"in.txt", "out.txt", "-c"},
     0,
     "",
     "a\r\n"},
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
    // LF line ends
    {"lf_line_ends",
     with_table("@BODY = a<F1>b\rc\r\n<Q>\r\n\r\nend"),
     {"--lf", "in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n",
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
     kOddWarning,
     "a\n"},
    // Character sets: the same document read in each
    {"utf8_short",
     with_table(kAccented),
     {"-u", "in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n",
     kAccentedVentura},
    {"utf8_long",
     with_table(kAccented),
     {"--utf8", "in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n",
     kAccentedVentura},
    {"charset_ventura",
     with_table(kAccented),
     {"-c", "ventura", "in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n",
     kAccentedVentura},
    {"charset_cp1252",
     with_table(kAccented),
     {"--charset=CP1252", "in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n",
     "Hern ndez caf\xE2\x80\x9A \xE2\x80\xBA\xC3\x95 \xE2\x80\x9A\xC2\xA4\xC2\xA0 x "
     "y\xC2\xAC\xC3\xBF\xEF\xBF\xBD ~\xC3\x88 \xC3\xBA -\r\n"},
    {"charset_cp437",
     with_table(kAccented),
     {"-c", "cp437", "in.txt", "out.txt"},
     0,
     "",
     "Hern\xC3\xA1ndez caf\xC3\xA9 \xC2\xA2\xE2\x95\x92 \xC3\xA9\xC3\xB1\xC3\xA1 x y\xC2\xBC \xC3\xBC "
     "\xC3\xBC\xE2\x95\x9A \xC2\xB7 -\r\n"},
    {"charset_cp850",
     with_table(kAccented),
     {"-ccp850", "in.txt", "out.txt"},
     0,
     "",
     "Hern\xC3\xA1ndez caf\xC3\xA9 \xC3\xB8\xC4\xB1 \xC3\xA9\xC3\xB1\xC3\xA1 x y\xC2\xBC \xC3\xBC "
     "\xC3\xBC\xE2\x95\x9A \xC2\xB7 -\r\n"},
    {"no_charset_bytes_as_ever",
     with_table(kAccented),
     {"in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n",
     "Hern ndez caf\x82 \x9B\xD5 ~~~ x y \xFF\x81 ~~ ~ -\r\n"},
    {"charset_with_lf",
     with_table("caf\x82\r\n"),
     {"-u", "--lf", "in.txt", "out.txt"},
     0,
     "",
     "caf\xC3\xA9\n"},
    // The codes written as "~", listed
    {"unmatched_listed",
     with_table("<Q>a<Q>\r\nb <Rx\r\ny> <Q>\r\n\r\n<Z><B>\r\n"),
     {"--unmatched", "in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n<Q>\t3\t1\r\n<Rx y>\t1\t2\r\n<Z>\t1\t5\r\n",
     "~a~\r\nb ~ ~\r\n\r\n~\r\n"},
    {"unmatched_none", with_table("<B>a\r\n"), {"--unmatched", "in.txt", "out.txt"}, 0, "", "a\r\n"},
    {"unmatched_with_charset",
     with_table("<250><130>\r\n<250>\r\n"),
     {"--unmatched", "-u", "in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n<250>\t2\t1\r\n",
     "~\xC3\xA9\r\n~\r\n"},
    // A table of another name
    {"table_option",
     {{"mytable", "Q\r\nq\r\n"}, {"in.txt", "<Q>a<B>\r\n"}},
     {"-t", "mytable", "in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n",
     "qa~\r\n"},
    {"table_option_long",
     {{"codevals", kCodevals}, {"my table", "Q\r\nq\r\n"}, {"in.txt", "<Q>a<B>\r\n"}},
     {"--table=my table", "in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n",
     "qa~\r\n"},
    {"table_option_long_separate",
     {{"mytable", "Q\r\nq\r\n"}, {"in.txt", "<Q>a\r\n"}},
     {"--table", "mytable", "in.txt", "out.txt"},
     0,
     "",
     "qa\r\n"},
    {"table_option_missing_file",
     with_table("a"),
     {"-t", "nosuch", "in.txt", "out.txt"},
     1,
     "Could not open nosuch\r\n",
     kMissing},
    {"table_option_a_folder",
     with_table("a"),
     {"-t", ".", "in.txt", "out.txt"},
     1,
     "Could not open .\r\n",
     kMissing},
    {"table_option_odd_lines",
     {{"t", "Q\r\nq\r\nR\r\n"}, {"in.txt", "<Q>a\r\n"}},
     {"-tt", "in.txt", "out.txt"},
     0,
     kOddWarning,
     "qa\r\n"},
    {"table_option_named_as_output",
     {{"mytable", "Q\r\nq\r\n"}, {"in.txt", "<Q>a\r\n"}},
     {"-t", "mytable", "in.txt", "./mytable"},
     1,
     "Input and output are the same file: ./mytable\r\n",
     kMissing},
    {"dash_drop_list", with_table("<-x><B>a\r\n"), {"in.txt", "out.txt", "-"}, 0, "", "a\r\n"},
    {"dashes_end_the_options",
     {{"codevals", kCodevals}, {"--lf", "<B>a\r\n"}},
     {"--", "--lf", "out.txt"},
     0,
     "",
     "a\r\n"},
    {"dash_is_a_file_name", {{"codevals", kCodevals}, {"-", "<B>a\r\n"}}, {"-", "out.txt"}, 0, "", "a\r\n"},
    // Conversion
    {"paragraphs",
     with_table(
         "@HEAD 1 = Title<B^>\r\n\r\n@BODY TEXT = A <B>bold<D> word_here<196>\xA0x\r\nmore text \r\n\r\n"),
     {"in.txt", "out.txt"},
     0,
     std::string(kNotice) + "out.txt\r\n",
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
     std::string(kNotice) + "./out.txt\r\n",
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
    // Failures
    {"missing_input", with_table("x"), {"nofile", "out.txt"}, 1, "Could not open nofile\r\n", kMissing},
    {"missing_codevals",
     {{"in.txt", "x\r\n"}},
     {"in.txt", "out.txt"},
     1,
     "Could not open codevals\r\n",
     kMissing},
    {"output_folder_missing",
     with_table("x"),
     {"in.txt", "nodir/out.txt"},
     1,
     "Could not open nodir/out.txt\r\n",
     kMissing},
    {"directory_as_input", with_table("x"), {".", "out.txt"}, 1, "Could not open .\r\n", kMissing},
    {"directory_as_output", with_table("x"), {"in.txt", "."}, 1, "Could not open .\r\n", kMissing},
    // Warnings of the table and the key wait
    {"odd_table_at_end_of_input",
     {{"codevals", "B\r\n\r\nD\r\n"}, {"in.txt", "<B>a<D>\r\n"}},
     {"in.txt", "out.txt"},
     0,
     std::string(kOddWarning) + kNotice + "out.txt\r\n",
     "a~\r\n"},
    {"odd_table_key_given",
     {{"codevals", "B\r\n\r\nD\r\n"}, {"in.txt", "<B>a\r\n"}},
     {"in.txt", "out.txt"},
     0,
     kOddWarning,
     "a\r\n",
     Stdin::text,
     "y"},
    {"odd_table_stdin_closed",
     {{"codevals", "B\r\n\r\nD"}, {"in.txt", "<B>a\r\n"}},
     {"in.txt", "out.txt"},
     0,
     kOddWarning,
     "a\r\n",
     Stdin::closed},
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
     std::string(kSizeWarning) + kNotice + "out.txt\r\n",
     "v49~\r\n",
     Stdin::text,
     "\n"},
    {"odd_and_more_than_one_hundred_lines",
     {{"codevals", lines(50) + "K50\r\n"}, {"in.txt", "<K49><K50>\r\n"}},
     {"in.txt", "out.txt"},
     0,
     std::string(kOddWarning) + kNotice + "out.txt\r\n",
     "v49~\r\n"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, OutputMessagesAndStatus) {
    const Case& c = GetParam();
    TempDir dir;
    for (const auto& f : c.files) dir.write(f.first, f.second);
    RunResult r = run_tamrel(dir.path(), c.args, c.in, c.stdin_bytes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(visible(r.out), visible(c.out));
    EXPECT_EQ(visible(dir.read("out.txt")), visible(c.outfile));
    std::vector<std::string> names{"out.txt"};
    for (const auto& f : c.files) {
        names.push_back(f.first);
        if (f.first == "out.txt") continue;
        EXPECT_EQ(dir.read(f.first), f.second) << f.first << " was changed";
    }
    // Nothing else is left behind, a temporary output least of all.
    if (c.outfile == kMissing) names.erase(names.begin());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(dir.names(), names);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// Opening the output would cut the input to nothing, by whatever name.
TEST(SameFile, RefusedAndInputUntouched) {
    const std::string input = "@BODY = keep <B>me\r\n";
    for (const std::string& out_name :
         {std::string("in.txt"), std::string("./in.txt"), std::string("sub/../in.txt")}) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", input);
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        RunResult r = run_tamrel(dir.path(), {"in.txt", out_name});
        EXPECT_EQ(r.status, 1) << out_name;
        EXPECT_EQ(r.out, "Input and output are the same file: " + out_name + "\r\n");
        EXPECT_EQ(dir.read("in.txt"), input) << out_name;
    }
}

// A table with bare LF line ends reads like one with CR LF.
TEST(Table, BareLineEndsReadLikeCrLf) {
    TempDir dir;
    dir.write("codevals", "B\n\nD\n\n196\n-\n");
    dir.write("in.txt", "<B>a<196>b<D>\r\n");
    RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("out.txt"), "a-b\r\n");
}

// Opening the output must not cut the table either.
TEST(SameFile, OutputNamingTheTableRefused) {
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", "<B>x\r\n");
    RunResult r = run_tamrel(dir.path(), {"in.txt", "./codevals"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Input and output are the same file: ./codevals\r\n");
    EXPECT_EQ(dir.read("codevals"), kCodevals);
}

// With the input read from standard input, the key wait must not take a
// byte of it.
TEST(KeyWait, InputOnStandardInputLosesNothing) {
    if (under_emulator()) GTEST_SKIP() << "needs a Linux binary";
    TempDir dir;
    dir.write("codevals", "B\r\n\r\nD\r\n");
    RunResult r = run_tamrel(dir.path(), {"/dev/stdin", "out.txt"}, Stdin::text, "hello <B>world\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kOddWarning);
    EXPECT_EQ(dir.read("out.txt"), "hello world\r\n");
}

}  // namespace
