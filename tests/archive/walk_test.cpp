// The walk of a folder: what it takes, in which order, and what it leaves
// out (names the filter leaves, links to folders, broken links, FIFOs) or
// does not walk at all (the output folder).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "run_binary.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using tamrel_test::TempDir;

struct WalkRow {
    const char* name;
    const char* output_dir;          // below the test's folder; "" for none
    std::vector<std::string> found;  // document, then its path below the operand
    std::vector<std::string> left_out;
};

void PrintTo(const WalkRow& r, std::ostream* os) { *os << r.name; }

const std::vector<WalkRow> kWalks = {
    {"output_folder_inside_not_walked",
     "docs/out",
     {"docs/B.TXT", "B.TXT", "docs/a.txt", "a.txt", "docs/link.txt", "link.txt", "docs/sub/c.txt",
      "sub/c.txt"},
     {"docs/broken.txt", "docs/dlink", "docs/fifo.txt", "docs/notes.doc"}},
    {"output_folder_elsewhere",
     "elsewhere",
     {"docs/B.TXT", "B.TXT", "docs/a.txt", "a.txt", "docs/link.txt", "link.txt", "docs/out/x.txt",
      "out/x.txt", "docs/sub/c.txt", "sub/c.txt"},
     {"docs/broken.txt", "docs/dlink", "docs/fifo.txt", "docs/notes.doc"}},
};

class Walk : public ::testing::TestWithParam<WalkRow> {};

TEST_P(Walk, TakesRegularFilesInTheOrderOfTheirNames) {
    const WalkRow& row = GetParam();
    TempDir dir;
    for (const char* name :
         {"docs/a.txt", "docs/B.TXT", "docs/notes.doc", "docs/sub/c.txt", "docs/out/x.txt"}) {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        dir.write(name, "x\r\n");
    }
    fs::create_directory(dir.file("docs/empty"));
    fs::create_symlink("a.txt", dir.file("docs/link.txt"));
    fs::create_directory_symlink("sub", dir.file("docs/dlink"));
    fs::create_symlink("missing.txt", dir.file("docs/broken.txt"));
    ASSERT_EQ(::mkfifo(dir.file("docs/fifo.txt").c_str(), 0600), 0);
    std::vector<std::string> names;
    LeftOut left_out;
    left_out.names = &names;
    const std::string out = *row.output_dir == '\0' ? "" : dir.file(row.output_dir);
    const std::vector<Found> found = find_documents({dir.file("docs")}, NameFilter({}), out, &left_out);
    std::vector<std::string> got;
    for (const Found& f : found) {
        EXPECT_TRUE(f.walked) << f.document;
        got.push_back(f.document);
        got.push_back(f.below);
    }
    std::vector<std::string> want;
    for (std::size_t i = 0; i < row.found.size(); ++i)
        want.push_back(i % 2 == 0 ? dir.file(row.found[i]) : row.found[i]);
    EXPECT_EQ(got, want);
    std::vector<std::string> want_left_out;
    for (const std::string& name : row.left_out) want_left_out.push_back(dir.file(name));
    EXPECT_EQ(names, want_left_out);
    EXPECT_EQ(left_out.count, row.left_out.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, Walk, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<WalkRow>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace tamrel
