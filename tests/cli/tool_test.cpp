// The bundled example, arguments taken as typed, and batch use from a
// shell: the parts of the tool that differ most between platforms.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "messages.h"
#include "run_binary.h"

namespace {

using namespace tamrel_test;

std::string read_example(const std::string& name) {
    std::ifstream f(std::string(TAMREL_EXAMPLES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Example, ConvertsToTheExpectedText) {
    TempDir dir;
    dir.write("codevals", read_example("codevals"));
    dir.write("sample.txt", read_example("sample.txt"));
    RunResult r = run_tamrel(dir.path(), {"sample.txt", "sample.out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(visible(r.out), "");
    EXPECT_EQ(visible(dir.read("sample.out")), visible(read_example("sample.expected")));
}

// The document with accented letters in the format's own character set,
// written as UTF-8 with the table for UTF-8 output, from another folder.
TEST(Example, AccentedLettersConvertToTheExpectedUtf8) {
    TempDir dir;
    dir.write("codevals-utf8", read_example("codevals-utf8"));
    dir.write("accents.txt", read_example("accents.txt"));
    RunResult r = run_tamrel(dir.path(), {"-u", "-t", "codevals-utf8", "accents.txt", "accents.out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(visible(r.out), "");
    EXPECT_EQ(visible(dir.read("accents.out")), visible(read_example("accents.expected")));
}

// The example with headings, lists, emphasis, footnotes and both table
// forms as Markdown; the bundled tag table gives the same as the built-in
// rule.
TEST(Example, MarkdownAsExpected) {
    const std::string expected = read_example("report.md");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-m"}, std::vector<std::string>{"--markdown", "--tags=tags"}}) {
        TempDir dir;
        dir.write("codevals", read_example("codevals"));
        dir.write("tags", read_example("tags"));
        dir.write("report.txt", read_example("report.txt"));
        std::vector<std::string> args = options;
        args.insert(args.end(), {"report.txt", "report.md"});
        RunResult r = run_tamrel(dir.path(), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(visible(r.out), "");
        EXPECT_EQ(visible(dir.read("report.md")), visible(expected)) << args[0];
    }
}

// The later versions' style codes write nothing with either bundled
// table, in plain text and in UTF-8, and both tables load without a
// warning.
TEST(Example, TablesTakeTheLaterStyleCodes) {
    const std::string document = "<I>a<I*> <U>b<U*> <B>c<B*><W0> H<V>2<V*>O x<^>2<^*>\r\n";
    const std::string text = "a b c H2O x2\r\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-t", "codevals"},
                                                 std::vector<std::string>{"-u", "-t", "codevals-utf8"}}) {
        TempDir dir;
        dir.write("codevals", read_example("codevals"));
        dir.write("codevals-utf8", read_example("codevals-utf8"));
        dir.write("in.txt", document);
        std::vector<std::string> run = args;
        run.insert(run.end(), {"in.txt", "out.txt"});
        RunResult r = run_tamrel(dir.path(), run);
        EXPECT_EQ(r.status, 0) << args[1];
        EXPECT_EQ(visible(r.out), "") << args[1];
        EXPECT_EQ(visible(dir.read("out.txt")), visible(text)) << args[1];
    }
}

// The man page's example with the UTF-8 table: the decimal codes are the
// format's own characters whichever DOS code page the text is in.
TEST(Example, DecimalCodesOfDosDocumentsWithTheUtf8Table) {
    const std::string document = "<169>Oprava<170> 1988<196>1991<193>\r\n";
    const std::string text =
        "\xE2\x80\x9COprava\xE2\x80\x9D 1988\xE2\x80\x93"
        "1991\xE2\x80\xA6\r\n";
    for (const char* set : {"cp850", "cp852", "cp866", "cp737"}) {
        TempDir dir;
        dir.write("codevals-utf8", read_example("codevals-utf8"));
        dir.write("in.txt", document);
        RunResult r = run_tamrel(dir.path(), {"-c", set, "-t", "codevals-utf8", "in.txt", "out.txt"});
        EXPECT_EQ(r.status, 0) << set;
        EXPECT_EQ(visible(r.out), "") << set;
        EXPECT_EQ(visible(dir.read("out.txt")), visible(text)) << set;
    }
}

// The expected text is DOS text: every LF after one CR, never two.
TEST(Example, ExpectedTextHasSingleCrLf) {
    const std::string expected = read_example("sample.expected");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.find("\r\r"), std::string::npos);
    for (std::size_t i = expected.find('\n'); i != std::string::npos; i = expected.find('\n', i + 1))
        ASSERT_TRUE(i > 0 && expected[i - 1] == '\r') << "bare LF at byte " << i;
}

struct ArgCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string out_file;  // the file "out.txt" afterwards
};

// Wildcards reach the program as typed, on every platform, and are file
// names like any other; a blank inside an argument stays in it.
const ArgCase kArgCases[] = {
    {"star_not_expanded", {"*.txt", "out.txt"}, 1, could_not_open("*.txt", kNoSuchFile), "<missing>"},
    {"question_mark_not_expanded",
     {"?n.txt", "out.txt"},
     1,
     could_not_open("?n.txt", kNoSuchFile),
     "<missing>"},
    {"star_drop_list_taken_as_is", {"in.txt", "out.txt", "*"}, 0, "", "a|b\r\n"},
    {"blank_in_name", {"two words.txt", "out.txt"}, 0, "", "two words\r\n"},
};

void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class Arguments : public ::testing::TestWithParam<ArgCase> {};

TEST_P(Arguments, TakenAsGiven) {
    const ArgCase& c = GetParam();
    TempDir dir;
    dir.write("codevals", "B\r\n\r\n");
    dir.write("in.txt", "a<*.txt>|<B>b\r\n");
    dir.write("two words.txt", "@BODY = two<B> words\r\n");
    RunResult r = run_tamrel(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(visible(r.out), visible(c.out));
    EXPECT_EQ(visible(dir.read("out.txt")), visible(c.out_file));
}

INSTANTIATE_TEST_SUITE_P(Cases, Arguments, ::testing::ValuesIn(kArgCases),
                         [](const ::testing::TestParamInfo<ArgCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- Batch use from a shell ---------------------------------------------------

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `script` under bash in `dir`, with `tamrel` a function that runs the
// binary under test; standard output as the run's.
RunResult run_script(const std::string& dir, const std::string& script) {
    std::string fn = "tamrel() {";
    for (const std::string& w : tamrel_command()) fn += " " + quoted(w);
    fn += " \"$@\"; }\n";
    std::string cmd =
        "cd " + quoted(dir) + " && bash -c " + quoted(fn + script) + " > .script-out 2>&1 < /dev/null";
    int st = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream f(dir + "/.script-out", std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    r.out = o.str();
    std::remove((dir + "/.script-out").c_str());
    return r;
}

// "tamrel *.txt" in a folder of three documents: the third is no drop
// list, and the second must not be overwritten.
TEST(Batch, WildcardOverThreeDocumentsIsRefused) {
    TempDir dir;
    dir.write("codevals", "B\r\n\r\n");
    const std::string docs[] = {"<B>one\r\n", "<B>two\r\n", "<B>three\r\n"};
    dir.write("a.txt", docs[0]);
    dir.write("b.txt", docs[1]);
    dir.write("c.txt", docs[2]);
    RunResult r = run_script(dir.path(), "tamrel *.txt; echo \"status $?\"");
    EXPECT_EQ(visible(r.out), visible(kUsage + "status 2\n"));
    EXPECT_EQ(dir.read("a.txt"), docs[0]);
    EXPECT_EQ(dir.read("b.txt"), docs[1]);
    EXPECT_EQ(dir.read("c.txt"), docs[2]);
    // Two documents: the usual run.
    r = run_script(dir.path(), "rm c.txt; tamrel *.txt; echo \"status $?\"");
    EXPECT_EQ(visible(r.out), "status 0\\n");
    EXPECT_EQ(dir.read("b.txt"), "one\r\n");
}

// A loop that reads file names from standard input: the warning of an odd
// table must not take a byte of the list.
TEST(Batch, WhileReadLoopWithAnOddTableLosesNoName) {
    TempDir dir;
    dir.write("codevals", "B\r\n\r\nD\r\n");
    dir.write("f1.txt", "<B>first\r\n");
    dir.write("f2.txt", "<B>second\r\n");
    dir.write("f3.txt", "<B>third\r\n");
    RunResult r =
        run_script(dir.path(),
                   "printf 'f1.txt\\nf2.txt\\nf3.txt\\n' | while read f; do tamrel \"$f\" \"$f.out\" || echo "
                   "\"failed $f\"; done");
    EXPECT_EQ(visible(r.out), visible(kIncompletePair + kIncompletePair + kIncompletePair));
    EXPECT_EQ(dir.read("f1.txt.out"), "first\r\n");
    EXPECT_EQ(dir.read("f2.txt.out"), "second\r\n");
    EXPECT_EQ(dir.read("f3.txt.out"), "third\r\n");
}

}  // namespace
