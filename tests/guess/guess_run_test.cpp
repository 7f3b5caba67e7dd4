// -c auto end to end: each document read in the set guessed from its own
// text, the unsure ones named, the sets counted in the summary.
#include <gtest/gtest.h>

#include <chrono>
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

constexpr char kCodevals[] = "B\r\n\r\nD\r\n\r\n";

// "Привет, мир! Как дела?" in cp866, and the same words in UTF-8.
constexpr char kRussianCp866[] =
    "@BODY = \x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0! \x8A\xA0\xAA \xA4\xA5\xAB\xA0?\r\n";
constexpr char kRussian[] = "Привет, мир! Как дела?\r\n";
// German in cp1252, its umlauts in a tag and a code too.
constexpr char kGermanCp1252[] =
    "@\xDC\x62\x65rschrift = F\xFCr die Gr\xFC\xDF\x65 <B>aus<D> der Stra\xDF\x65<$I\xC4rger>\r\n";
// The index entry is set off on lines of its own.
constexpr char kGerman[] = "Für die Grüße aus der Straße\r\n\r\n$IÄrger\r\n\r\n\r\n";
// Two letters, which cp1250 reads as well (ď for ï): unsure.
constexpr char kFrenchCp1252[] = "@BODY = caf\xE9 na\xEFve\r\n";
constexpr char kFrench[] = "café naïve\r\n";

void put_files(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        dir.write(name, bytes);
    }
}

const Files kTree = {
    {"codevals", kCodevals},        {"docs/ascii.txt", "@BODY = plain <B>text<D>\r\n"},
    {"docs/de.txt", kGermanCp1252}, {"docs/fr.txt", kFrenchCp1252},
    {"docs/ru.txt", kRussianCp866}, {"docs/utf8.txt", std::string("@BODY = ") + kRussian},
};

TEST(GuessRun, EachDocumentInItsOwnSet) {
    TempDir dir;
    put_files(dir, kTree);
    const RunResult r = run_tamrel(dir.path(), {"-c", "auto", "-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, unsure_notice("docs/fr.txt", "cp1252", "cp1250") +
                                   summary_with_sets(5, 0, 0, 0, 1, "ascii 1, utf-8 1, cp866 1, cp1252 2")}))
        << visible(r.out);
    EXPECT_EQ(dir.read("out/ascii.txt"), "plain text\r\n");
    EXPECT_EQ(dir.read("out/de.txt"), kGerman);
    EXPECT_EQ(dir.read("out/fr.txt"), kFrench);
    EXPECT_EQ(dir.read("out/ru.txt"), kRussian);
    EXPECT_EQ(dir.read("out/utf8.txt"), kRussian);
}

TEST(GuessRun, UnmatchedCountsTheUnsure) {
    TempDir dir;
    put_files(dir, kTree);
    const RunResult r = run_tamrel(dir.path(), {"-c", "auto", "--unmatched", "-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, unsure_notice("docs/fr.txt", "cp1252", "cp1250") +
                                   summary_with_sets(5, 0, 0, 0, 1, "ascii 1, utf-8 1, cp866 1, cp1252 2") +
                                   unsure_count(1)}))
        << visible(r.out);
}

// Results made from the format's own set are not those of -c auto: --update
// makes them again.
TEST(GuessRun, UpdateAfterAnotherSetMakesTheResultsAgain) {
    TempDir dir;
    put_files(dir, kTree);
    // Back in time, so that no file is taken as changed in the clock tick in
    // which it was read; whole seconds, which every system's file times hold.
    const auto when = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                         std::chrono::seconds(100));
    for (const auto& f : kTree) fs::last_write_time(dir.file(f.first), when);
    const RunResult first = run_tamrel(dir.path(), {"-u", "-o", "out", "docs"});
    ASSERT_EQ(first.status, 0) << visible(first.out);
    const RunResult again = run_tamrel(dir.path(), {"-u", "--update", "-o", "out", "docs"});
    ASSERT_EQ(again, (RunResult{0, summary(0, 0, 5, 0)})) << visible(again.out);
    const RunResult r = run_tamrel(dir.path(), {"-c", "auto", "--update", "-o", "out", "docs"});
    EXPECT_EQ(r, (RunResult{0, unsure_notice("docs/fr.txt", "cp1252", "cp1250") +
                                   summary_with_sets(5, 0, 0, 0, 1, "ascii 1, utf-8 1, cp866 1, cp1252 2")}))
        << visible(r.out);
    EXPECT_EQ(dir.read("out/ru.txt"), kRussian);
}

struct OneCase {
    const char* name;
    std::vector<std::string> args;
    std::string doc;
    std::string out;       // the result
    std::string messages;  // standard error, in order
};

const OneCase kOneCases[] = {
    {"Russian", {"-c", "auto", "in.txt", "out.txt"}, kRussianCp866, kRussian, ""},
    {"GermanTagAndCodeLeftOut", {"-c", "auto", "in.txt", "out.txt"}, kGermanCp1252, kGerman, ""},
    {"Unsure",
     {"-c", "auto", "in.txt", "out.txt"},
     kFrenchCp1252,
     kFrench,
     unsure_notice("in.txt", "cp1252", "cp1250")},
    {"UnsureCounted",
     {"-c", "auto", "--unmatched", "in.txt", "out.txt"},
     kFrenchCp1252,
     kFrench,
     unsure_notice("in.txt", "cp1252", "cp1250") + unsure_count(1)},
    {"SureCounted",
     {"-c", "auto", "--unmatched", "in.txt", "out.txt"},
     kRussianCp866,
     kRussian,
     unsure_count(0)},
    {"Markdown", {"-m", "-c", "auto", "in.txt", "out.txt"}, kRussianCp866, "Привет, мир! Как дела?\r\n", ""},
    // Named after -c auto, a set is what it names.
    {"LastWins",
     {"-c", "auto", "-c", "cp437", "in.txt", "out.txt"},
     kRussianCp866,
     "Åα¿óÑΓ, ¼¿α! èá¬ ñÑ½á?\r\n",
     ""},
};

class GuessOne : public ::testing::TestWithParam<OneCase> {};

TEST_P(GuessOne, ResultAndMessages) {
    const OneCase& c = GetParam();
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", c.doc);
    const RunResult r = run_tamrel(dir.path(), c.args);
    EXPECT_EQ(r, (RunResult{0, c.messages})) << visible(r.out);
    EXPECT_EQ(dir.read("out.txt"), c.out) << visible(dir.read("out.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, GuessOne, ::testing::ValuesIn(kOneCases),
                         [](const ::testing::TestParamInfo<OneCase>& info) {
                             return std::string(info.param.name);
                         });

// Standard input is read ahead for the guess and then converted whole.
TEST(GuessRun, StandardInputReadAheadAndGivenAgain) {
    TempDir dir;
    dir.write("codevals", kCodevals);
    std::string doc;
    for (int i = 0; i < 3000; ++i) doc += kRussianCp866;  // past one read
    const RunResult r = run_tamrel(dir.path(), {"-c", "auto", "-", "out.txt"}, Stdin::text, doc);
    EXPECT_EQ(r, (RunResult{0, ""})) << visible(r.out);
    std::string want;
    for (int i = 0; i < 3000; ++i) want += kRussian;
    EXPECT_EQ(dir.read("out.txt"), want);
}

}  // namespace
