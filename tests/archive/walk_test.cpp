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

// Many subfolders are listed at once: what is found and left out comes in
// the same order as when they are listed one at a time, the files between
// the folders in their place ("d00", "d00.txt", "d01"), and the slice's
// count adds up the same.
TEST(Walk, ManyFoldersListedAtOnceGiveTheSameOrder) {
    TempDir dir;
    for (int i = 0; i < 50; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        for (const std::string& name :
             {"top/d" + n + "/a.txt", "top/d" + n + "/x.doc", "top/d" + n + "/in/b.TXT", "top/d" + n + ".txt",
              "top/d" + n + ".doc"}) {
            fs::create_directories(fs::path(dir.file(name)).parent_path());
            dir.write(name, "x\r\n");
        }
    }
    fs::create_directory(dir.file("top/d07/empty"));
    struct Walked {
        std::vector<std::string> found;
        std::vector<std::string> left_out;
        std::size_t count = 0;
        std::size_t in_slice = 0;
    };
    auto walk = [&](std::size_t threads) {
        Walked w;
        LeftOut left_out;
        left_out.names = &w.left_out;
        left_out.in_slice = [](const std::string& below) { return below.find('1') != std::string::npos; };
        for (const Found& f : find_documents({dir.file("top")}, NameFilter({}), "", &left_out, threads))
            w.found.push_back(f.below);
        w.count = left_out.count;
        w.in_slice = left_out.in_slice_count;
        return w;
    };
    const Walked one = walk(1);
    ASSERT_EQ(one.found.size(), 150u);
    EXPECT_EQ(one.found[0], "d00/a.txt");
    EXPECT_EQ(one.found[1], "d00/in/b.TXT");
    EXPECT_EQ(one.found[2], "d00.txt");
    EXPECT_EQ(one.left_out.size(), 100u);
    for (std::size_t threads : {2, 4, 16}) {
        const Walked many = walk(threads);
        EXPECT_EQ(many.found, one.found) << threads;
        EXPECT_EQ(many.left_out, one.left_out) << threads;
        EXPECT_EQ(many.count, one.count) << threads;
        EXPECT_EQ(many.in_slice, one.in_slice) << threads;
    }
}

}  // namespace
}  // namespace tamrel
