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

// Stands for a file that doesn't exist, so that a run that made no output differs from one that
// made an empty output: "empty_input" expects "", the refused runs expect this.
const char kMissing[] = "<missing>";

// Lines go in pairs, a code and then what replaces it: B, D and MI vanish, 196 becomes "-". A code
// such as <Q> has no pair here, which is why the cases using it expect "~" and the notice.
const char kCodevals[] = "B\r\n\r\nD\r\n\r\n196\r\n-\r\nMI\r\n\r\n";

std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "K" + std::to_string(i) + "\r\nv" + std::to_string(i) + "\r\n";
    return s;
}

// One run of the binary: the files it starts with, its arguments, and everything it must produce.
struct Case {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    // Written before the run. Each must still hold the same bytes afterwards, except out.txt,
    // which a case may list to start with an old output.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    int status;
    // Compared as a whole, so an empty string demands a run that prints nothing, and several
    // messages must be joined in the order they are printed.
    std::string out;
    std::string outfile;  // bytes of out.txt afterwards, or kMissing
};

using Files = std::vector<std::pair<std::string, std::string>>;

// Gives the usual starting folder, with no out.txt in it: any output found afterwards was made by
// the run. Cases that need an older output or another table list their files themselves.
Files with_table(const std::string& input) { return {{"codevals", kCodevals}, {"in.txt", input}}; }

// Used on both sides of <196> in "long_line_whole", giving a single line of over 10,000 bytes. It
// must stay above kCases, whose initializer joins it to other text: objects of one source file are
// initialized in the order they are defined.
const std::string kLongRun(5000, 'x');

// Accented letters, the blank-making bytes, an undefined byte of each set,
// and decimal codes: defined, undefined, and one that the table matches.
const char kAccented[] =
    "Hern\xA0ndez caf\x82 \x9B\xD5 <130><164><160> <B>x_y\xAC\xFF\x81 <129><200> <250> <196>\r\n";
// Byte A0 gives á, 82 gives é, and the undefined FF gives the replacement character EF BF BD.
// Decimal codes are read in the same set, so <130> is é too, but the undefined <250> becomes "~".
// <196> gives "-" because the table's own entry goes before the set.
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
     {"--charset=latin1", "in.txt", "out.txt"},
     2,
     unknown_charset("latin1"),
     kMissing},
    {"table_without_name", with_table("a"), {"-t"}, 2, needs_argument("-t"), kMissing},
    {"table_with_empty_name",
     with_table("a"),
     {"--table=", "in.txt", "out.txt"},
     2,
     needs_argument("--table"),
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
     tilde_notice("out.txt"),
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
     tilde_notice("out.txt") + "<Q>\t3\t1\r\n<Rx y>\t1\t2\r\n<Z>\t1\t5\r\n",
     "~a~\r\nb ~ ~\r\n\r\n~\r\n"},
    {"unmatched_none", with_table("<B>a\r\n"), {"--unmatched", "in.txt", "out.txt"}, 0, "", "a\r\n"},
    {"unmatched_with_charset",
     with_table("<250><130>\r\n<250>\r\n"),
     {"--unmatched", "-u", "in.txt", "out.txt"},
     0,
     tilde_notice("out.txt") + "<250>\t2\t1\r\n",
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
    {"dash_is_a_file_name", {{"codevals", kCodevals}, {"-", "<B>a\r\n"}}, {"-", "out.txt"}, 0, "", "a\r\n"},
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
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of Case.
// Without it, a failure would show the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state: what a case needs is made in the test body, so cases can run alone or in any
// order.
class EndToEnd : public ::testing::TestWithParam<Case> {};

// Checks use EXPECT, not ASSERT, so one failing run reports its status, messages, output and
// leftover files together.
TEST_P(EndToEnd, OutputMessagesAndStatus) {
    const Case& c = GetParam();
    TempDir dir;
    for (const auto& f : c.files) dir.write(f.first, f.second);
    // The run takes place in the case's own folder, which is what lets the arguments use bare
    // names such as in.txt.
    RunResult r = run_tamrel(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(visible(r.out), visible(c.out));
    // Relies on read() giving the text of kMissing for an absent file, so this one line checks
    // both the bytes of an output and that none was made.
    EXPECT_EQ(visible(dir.read("out.txt")), visible(c.outfile));
    // out.txt has to come first: when no output is expected, the first element is the one erased
    // below.
    std::vector<std::string> names{"out.txt"};
    for (const auto& f : c.files) {
        names.push_back(f.first);
        // An out.txt listed among the files may be replaced by the run, and its bytes were
        // compared with c.outfile above.
        if (f.first == "out.txt") continue;
        // Inputs and tables are only read, so a run that writes to one fails here even if its
        // output is right.
        EXPECT_EQ(dir.read(f.first), f.second) << f.first << " was changed";
    }
    // Nothing else is left behind, a temporary output least of all.
    if (c.outfile == kMissing) names.erase(names.begin());
    // Sorting puts equal names side by side, which unique needs, and gives the order in which the
    // folder's names are compared.
    std::sort(names.begin(), names.end());
    // A case that starts with an old out.txt has the name twice. For "existing_output_replaced"
    // the sorted list codevals, in.txt, out.txt, out.txt is cut to three names.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(dir.names(), names);
}

// The lambda makes tests selectable by case, as in
// Cases/EndToEnd.OutputMessagesAndStatus/lf_line_ends; the default would be a bare index, which
// shifts when a case is inserted.
INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// A table with bare LF line ends reads like one with CR LF.
TEST(Table, BareLineEndsReadLikeCrLf) {
    TempDir dir;
    // Six lines, three full pairs. The second and fourth are empty replacements, so empty lines
    // have to count as lines here as well.
    dir.write("codevals", "B\n\nD\n\n196\n-\n");
    dir.write("in.txt", "<B>a<196>b<D>\r\n");
    RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
    EXPECT_EQ(r.status, 0);
    // Silence shows that the pairs came out even and that each code in the document was matched.
    EXPECT_EQ(r.out, "");
    // B and D vanish and 196 becomes "-". The line end is still CR LF: it comes from the document,
    // not from the table.
    EXPECT_EQ(dir.read("out.txt"), "a-b\r\n");
}

// ---- Runs refused before anything is written -----------------------------------

// Every file of `dir` with its bytes, folders as "/", links as "-> target".
using Snapshot = std::vector<std::pair<std::string, std::string>>;

// Taken before and after a run and compared whole, so a new, lost or altered entry makes the two
// lists differ. It looks one level down into folders and no deeper.
Snapshot snapshot(const TempDir& dir) {
    Snapshot all;
    for (const std::string& name : dir.names()) {
        struct stat st {};
        // lstat looks at the link itself. With stat, a symbolic link would be recorded as the file
        // it points to, and a link replaced by a plain copy would go unnoticed.
        if (::lstat(dir.file(name).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Only the names inside a folder are kept, not their bytes. That is enough for "sub",
            // which starts empty: whatever appears in it is a change.
            for (const std::string& inner : dir.names(name)) all.emplace_back(name + "/" + inner, "");
            all.emplace_back(name, "/");
        } else if (S_ISLNK(st.st_mode)) {
            std::string target(256, '\0');
            ssize_t n = ::readlink(dir.file(name).c_str(), target.data(), target.size());
            // readlink adds no ending zero and returns the length, so the buffer is cut to it: a
            // link to in.txt gives 6 and is recorded as "-> in.txt". A failure returns -1 and
            // leaves the target empty.
            target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            all.emplace_back(name, "-> " + target);
        } else {
            // A file with two hard links is listed under both names, so writing through one of
            // them changes two entries.
            all.emplace_back(name, dir.read(name));
        }
    }
    return all;
}

// "{dir}" in a text stands for the folder's absolute path.
std::string in_folder(const TempDir& dir, std::string text) {
    // The case tables are built before any temporary folder exists, so they carry this mark until
    // the test knows the path. With the folder /tmp/ab, "{dir}/in.txt" becomes "/tmp/ab/in.txt"; a
    // text without the mark comes back unchanged.
    const std::string kFolder = "{dir}";
    // Each search resumes where the path was just put in, so the path itself must not contain the
    // mark.
    for (std::size_t at = text.find(kFolder); at != std::string::npos; at = text.find(kFolder, at))
        text.replace(at, kFolder.size(), dir.path());
    return text;
}

// Works on its own copy, leaving the shared case table with its marks for the next test.
std::vector<std::string> in_folder(const TempDir& dir, std::vector<std::string> args) {
    for (std::string& a : args) a = in_folder(dir, a);
    return args;
}

// Holds neither files nor a status, because all refused runs start from the folder made by
// set_up_refused and must end with status 1.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // with "{dir}" as in the arguments
    bool linux_only;      // the emulated binary can't take the names
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The folder every refused run starts in: a document, the table, a second
// table, a subfolder, and links to the document and the table.
void set_up_refused(const TempDir& dir) {
    dir.write("codevals", kCodevals);
    // Converting this text would change it, since the tag and <B> would go. A run that wrote its
    // result over the input would therefore show in the snapshot.
    dir.write("in.txt", "@BODY = keep <B>me\r\n");
    dir.write("mytable", "Q\r\nq\r\n");
    // ASSERT macros return from the function they stand in, so this one must return void, and its
    // caller has to check for the failure itself.
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    // A hard link is a second name for the same file, with no target to follow: comparing paths,
    // even resolved ones, can't tell that the two are one.
    ASSERT_EQ(::link(dir.file("in.txt").c_str(), dir.file("hard.txt").c_str()), 0);
    ASSERT_EQ(::link(dir.file("codevals").c_str(), dir.file("table-hard").c_str()), 0);
    // A relative target is looked up from the folder that holds the link, so this reaches the
    // in.txt beside it wherever the run starts.
    ASSERT_EQ(::symlink("in.txt", dir.file("sym.txt").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("in.txt").c_str(), dir.file("abs-sym.txt").c_str()), 0);
}

// One test body serves two groups of cases, SameFile and CannotOpen, because both kinds of refusal
// promise the same things.
class Refused : public ::testing::TestWithParam<RefusedCase> {};

// A refused run says why, ends with status 1, changes nothing and leaves
// nothing behind: no output, no temporary file, every file as it was.
TEST_P(Refused, SaysWhyAndWritesNothing) {
    const RefusedCase& c = GetParam();
    // Skipping comes before the folder is made. The cases marked this way are the two that depend
    // on an absolute path, one as an argument and one as a link's target.
    if (c.linux_only && under_emulator()) GTEST_SKIP() << kNeedsLinuxBinary;
    TempDir dir;
    // A failed ASSERT inside the helper ends only the helper. This wrapper ends the test too, so
    // that no run is judged on a half-made folder.
    ASSERT_NO_FATAL_FAILURE(set_up_refused(dir));
    // Must come after the set-up and before the run, or the files just made would count as
    // changes.
    const Snapshot before = snapshot(dir);
    RunResult r = run_tamrel(dir.path(), in_folder(dir, c.args));
    // Status and message are compared as one value. The outer parentheses are needed because the
    // macro would otherwise split its arguments at the comma inside the braces. The message names
    // the file as it was typed, so its "{dir}" is filled in the same way as in the arguments.
    EXPECT_EQ(r, (RunResult{1, in_folder(dir, c.message)}));
    // A temporary file left behind counts as a new entry, so it fails here just as a changed byte
    // does.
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
    // Refused even though the table can't be opened: the input comes first.
    {"input_with_the_table_missing", {"-t", "none", "in.txt", "in.txt"}, same_file("in.txt"), false},
};

// The prefix keeps these tests apart from the other group run through the same body:
// SameFile/Refused.SaysWhyAndWritesNothing/hard_link, for one.
INSTANTIATE_TEST_SUITE_P(SameFile, Refused, ::testing::ValuesIn(kSameFileCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) { return i.param.name; });

// A file that can't be opened ends the run before the output is made.

const RefusedCase kCannotOpenCases[] = {
    {"missing_input", {"missing.txt", "out.txt"}, could_not_open("missing.txt"), false},
    {"a_folder_as_the_input", {"sub", "out.txt"}, could_not_open("sub"), false},
    {"the_current_folder_as_the_input", {".", "out.txt"}, could_not_open("."), false},
    {"a_folder_as_the_output", {"in.txt", "sub"}, could_not_open("sub"), false},
    {"the_current_folder_as_the_output", {"in.txt", "."}, could_not_open("."), false},
    {"output_in_a_missing_folder", {"in.txt", "nodir/out.txt"}, could_not_open("nodir/out.txt"), false},
    {"the_table_of_t_missing", {"-t", "none", "in.txt", "out.txt"}, could_not_open("none"), false},
    {"the_table_a_folder", {"-t", "sub", "in.txt", "out.txt"}, could_not_open("sub"), false},
    {"the_table_the_current_folder", {"-t", ".", "in.txt", "out.txt"}, could_not_open("."), false},
};

// The expected message names the one file that failed, whether input, output or table, so these
// cases also show which file was blamed.
INSTANTIATE_TEST_SUITE_P(CannotOpen, Refused, ::testing::ValuesIn(kCannotOpenCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) { return i.param.name; });

// The table is looked for as "codevals" in the current folder: missing or
// a folder, it is named so, and no output is made.
TEST(CannotOpen, CodevalsOfTheCurrentFolder) {
    // Each round gets a folder of its own, so the codevals folder of the second can't affect the
    // first.
    for (bool as_folder : {false, true}) {
        TempDir dir;
        dir.write("in.txt", "x\r\n");
        std::vector<std::string> names{"in.txt"};
        if (as_folder) {
            ASSERT_EQ(::mkdir(dir.file("codevals").c_str(), 0755), 0);
            // Goes in front because the lists are compared in order, and "codevals" sorts before
            // "in.txt".
            names.insert(names.begin(), "codevals");
        }
        RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
        // The table is named without any folder in front, though the user never typed its name.
        EXPECT_EQ(r, (RunResult{1, could_not_open("codevals")})) << visible(r.out);
        // The list has no out.txt, so an output made before the table was tried would fail here.
        // The text after it tells which round went wrong.
        EXPECT_EQ(dir.names(), names) << (as_folder ? "a folder" : "missing");
    }
}

}  // namespace
