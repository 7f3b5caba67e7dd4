// The archive mode's plan, row by row: which names a glob takes, where each
// result goes, which plans are refused, and the order jobs are taken in.
#include "archive/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tamrel {
namespace {

// Two tables of rows drive the glob and plan tests, one test per row, while the filter and the job
// order are tested by direct calls. A plan is flattened by plan() into one string, either the
// pairs or the refusal, so one comparison covers paths, order and error together. The job order is
// walked turn by turn over a grid of job and lane counts, and must yield each job once.
struct GlobRow {
    const char* glob;
    const char* name;
    bool matches;
};

// The empty glob takes only the empty name, while "*" takes that too. A "[" that is never closed
// stands for itself, and a "]" straight after "[" is a member of the set. In the byte rows, a hex
// escape swallows any hex digits after it, so the next character must not be one.
const std::vector<GlobRow> kGlobs = {
    {"*.txt", "a.txt", true},
    {"*.txt", "A.TXT", true},
    {"*.TXT", "ch03.txt", true},
    {"*.txt", "a.txt.bak", false},
    {"*.txt", ".txt", true},
    {"*.txt", "atxt", false},
    {"*", "", true},
    {"*", "anything", true},
    {"", "", true},
    {"", "a", false},
    {"a*b*c", "abc", true},
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYcZ", false},
    {"???", "abc", true},
    {"???", "ab", false},
    {"???", "abcd", false},
    {"ch??.*", "CH03.TXT", true},
    {"[ab].txt", "a.txt", true},
    {"[ab].txt", "B.txt", true},
    {"[ab].txt", "c.txt", false},
    {"[a-c]*", "Bravo", true},
    {"[a-c]*", "delta", false},
    {"[!a]*", "alpha", false},
    {"[!a]*", "beta", true},
    {"[^a]*", "beta", true},
    {"[]]", "]", true},
    {"[", "[", true},
    {"a[", "a[", true},
    {"*[0-9]", "doc7", true},
    {"*[0-9]", "doc", false},
    {"**a", "bba", true},
    {"\xE4*", "\xC4x", false},  // only ASCII letters have a case
    {"\xE4*", "\xE4x", true},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GlobRow; otherwise a failing row is printed as raw bytes.
void PrintTo(const GlobRow& r, std::ostream* os) { *os << r.glob << " ~ " << r.name; }

class Glob : public ::testing::TestWithParam<GlobRow> {};

TEST_P(Glob, Matches) {
    EXPECT_EQ(glob_matches(GetParam().glob, GetParam().name), GetParam().matches)
        << GetParam().glob << " ~ " << GetParam().name;
}

// No name generator is given, so tests are numbered by position, and a row put in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Rows, Glob, ::testing::ValuesIn(kGlobs));

TEST(NameFilterTest, TxtInAnyCaseUnlessGlobsAreGiven) {
    // With no globs the filter falls back to .txt in any case; the dot is required, so "txt" is
    // refused.
    const NameFilter txt({});
    EXPECT_TRUE(txt.takes("a.txt"));
    EXPECT_TRUE(txt.takes("CH03.TXT"));
    EXPECT_TRUE(txt.takes("b.Txt"));
    EXPECT_FALSE(txt.takes("a.txt~"));
    EXPECT_FALSE(txt.takes("txt"));
    // Given globs replace the default rather than add to it, which is why a.txt is refused below,
    // and matching one of them is enough.
    const NameFilter two({"*.doc", "read*"});
    EXPECT_TRUE(two.takes("x.DOC"));
    EXPECT_TRUE(two.takes("README"));
    EXPECT_FALSE(two.takes("a.txt"));
}

// "document>below" pairs in, "document>result" pairs out, or the error.
std::string plan(const std::vector<Found>& found, const std::string& dir, const std::string& suffix) {
    const Plan p = plan_results(found, dir, suffix);
    // A refusal returns before the jobs are read, so a refused row compares only the kind of error
    // and the result path at fault.
    if (p.error == PlanError::same_result) return "same result: " + p.name;
    if (p.error == PlanError::result_is_folder) return "result is a folder: " + p.name;
    std::string s;
    // Each pair ends in a space, the last included, so the wanted strings do too; a plan without
    // jobs gives "".
    for (const ArchiveJob& j : p.jobs) s += j.document + ">" + j.result + " ";
    return s;
}

struct PlanRow {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<Found> found;
    std::string dir;
    std::string suffix;
    std::string want;
};

void PrintTo(const PlanRow& r, std::ostream* os) { *os << r.name; }

// A suffix replaces the last extension only: a.tar.txt with .md gives a.tar.md. A dot in a folder
// (s.v/b) or at the start of a name is no extension, and a suffix without a dot gets one. Clashes
// are judged on finished result paths, so x.txt and x.TXT collide once both become x.md. Folders
// are compared by whole parts: out/a does not clash with out/ab/c.txt.
const std::vector<PlanRow> kPlans = {
    {"below_the_folder",
     {{"d/a.txt", "a.txt"}, {"d/s/b.txt", "s/b.txt"}},
     "out",
     "",
     "d/a.txt>out/a.txt d/s/b.txt>out/s/b.txt "},
    {"folder_with_separator", {{"d/a.txt", "a.txt"}}, "out/", "", "d/a.txt>out/a.txt "},
    {"suffix_replaces_the_extension",
     {{"d/a.TXT", "a.TXT"}, {"d/s.v/b", "s.v/b"}},
     "o",
     ".md",
     "d/a.TXT>o/a.md d/s.v/b>o/s.v/b.md "},
    {"suffix_without_dot", {{"a.txt", "a.txt"}}, "o", "text", "a.txt>o/a.text "},
    {"suffix_of_a_dot_file", {{".profile", ".profile"}}, "o", ".md", ".profile>o/.profile.md "},
    {"suffix_of_two_extensions", {{"a.tar.txt", "a.tar.txt"}}, "o", ".md", "a.tar.txt>o/a.tar.md "},
    {"two_documents_one_result",
     {{"a/x.txt", "x.txt"}, {"b/x.txt", "x.txt"}},
     "out",
     "",
     "same result: out/x.txt"},
    {"suffix_makes_one_result",
     {{"d/x.txt", "x.txt"}, {"d/x.TXT", "x.TXT"}},
     "out",
     ".md",
     "same result: out/x.md"},
    {"result_is_the_folder_of_another",
     {{"d/a.txt", "a.txt"}, {"d/a.md/b.txt", "a.md/b.txt"}},
     "out",
     ".md",
     "result is a folder: out/a.md"},
    {"result_is_a_folder_further_up",
     {{"d/x/y/z.txt", "x/y/z.txt"}, {"e/x", "x"}},
     "out",
     "",
     "result is a folder: out/x"},
    {"a_name_that_only_begins_like_a_folder",
     {{"d/ab/c.txt", "ab/c.txt"}, {"e/a", "a"}, {"f/ab.txt", "ab.txt"}},
     "out",
     "",
     "d/ab/c.txt>out/ab/c.txt e/a>out/a f/ab.txt>out/ab.txt "},
#ifndef _WIN32
    {"names_in_two_cases_are_two",
     {{"d/x.txt", "x.txt"}, {"d/X.txt", "X.txt"}},
     "o",
     "",
     "d/x.txt>o/x.txt d/X.txt>o/X.txt "},
#endif
    {"nothing", {}, "out", "", ""},
};

class PlanResults : public ::testing::TestWithParam<PlanRow> {};

TEST_P(PlanResults, Rows) {
    const PlanRow& r = GetParam();
    EXPECT_EQ(plan(r.found, r.dir, r.suffix), r.want);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlanResults, ::testing::ValuesIn(kPlans),
                         [](const ::testing::TestParamInfo<PlanRow>& i) {
                             return std::string(i.param.name);
                         });

// Every job exactly once, whatever the numbers; with one lane, in order.
TEST(JobOrderTest, EveryJobOnceAndJobsAtWorkFarApart) {
    // Zero jobs, fewer jobs than lanes, and counts on both sides of 4096 are all covered.
    for (std::size_t jobs : {0, 1, 2, 15, 100, 2000, 4096, 4097, 10000}) {
        for (std::size_t lanes : {1, 2, 3, 8, 15, 16, 256}) {
            const JobOrder order(jobs, lanes);
            std::vector<std::size_t> taken;
            // A turn may have no job; kNone marks it and the walk goes on to the next turn.
            for (std::size_t t = 0; t < order.turns(); ++t)
                if (order.job(t) != JobOrder::kNone) taken.push_back(order.job(t));
            // Has to come before the sort below, which destroys the order checked here.
            if (lanes == 1) {
                std::vector<std::size_t> in_order(jobs);
                for (std::size_t i = 0; i < jobs; ++i) in_order[i] = i;
                EXPECT_EQ(taken, in_order) << jobs;
            }
            std::sort(taken.begin(), taken.end());
            // An assertion that stops the test, because the loop below indexes taken up to jobs.
            ASSERT_EQ(taken.size(), jobs) << jobs << " jobs, " << lanes << " lanes";
            for (std::size_t i = 0; i < jobs; ++i)
                ASSERT_EQ(taken[i], i) << jobs << " jobs, " << lanes << " lanes";
            // Asking one turn past the end is allowed and gives no job.
            EXPECT_EQ(order.job(order.turns()), JobOrder::kNone);
        }
    }
    // The first turns of 2,000 jobs on 15 lanes start 134 jobs apart.
    const JobOrder order(2000, 15);
    EXPECT_EQ(order.job(0), 0u);
    EXPECT_EQ(order.job(1), 134u);
    // 2000 / 15 is 133.3, rounded up to 134, so the fifteenth turn starts at job 1876. Turn 15
    // then returns to the first stretch and takes its second job.
    EXPECT_EQ(order.job(14), 14u * 134);
    EXPECT_EQ(order.job(15), 1u);
}

}  // namespace
}  // namespace tamrel
