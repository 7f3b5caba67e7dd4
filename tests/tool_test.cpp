// The bundled example, arguments taken as typed, and the same-file guard
// through links: the parts of the tool that differ most between platforms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    {"star_not_expanded", {"*.txt", "out.txt"}, 1, "Could not open *.txt\r\n", "<missing>"},
    {"question_mark_not_expanded", {"?n.txt", "out.txt"}, 1, "Could not open ?n.txt\r\n", "<missing>"},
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

// A link is another name for the same file; on Windows the guard compares
// volume and file index, so this runs under the emulator too.
TEST(SameFile, ThroughLinks) {
    const std::string input = "@BODY = keep <B>me\r\n";
    TempDir dir;
    dir.write("codevals", "B\r\n\r\n");
    dir.write("in.txt", input);
    ASSERT_EQ(link(dir.file("in.txt").c_str(), dir.file("hard.txt").c_str()), 0);
    ASSERT_EQ(symlink("in.txt", dir.file("soft.txt").c_str()), 0);
    for (const char* out_name : {"hard.txt", "soft.txt"}) {
        RunResult r = run_tamrel(dir.path(), {"in.txt", out_name});
        EXPECT_EQ(r.status, 1) << out_name;
        EXPECT_EQ(r.out, std::string("Input and output are the same file: ") + out_name + "\r\n");
        EXPECT_EQ(dir.read("in.txt"), input) << out_name;
    }
    // The other way round: the link as the input.
    RunResult r = run_tamrel(dir.path(), {"soft.txt", "in.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Input and output are the same file: in.txt\r\n");
    EXPECT_EQ(dir.read("in.txt"), input);
}

}  // namespace
