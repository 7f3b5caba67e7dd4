// Files looked at one after another through their folders held open: each
// look gives what a look by the whole path gives, whatever came before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run_binary.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using tamrel_test::TempDir;

// What a look by the whole path says: the state and who the file is, or
// nothing.
struct Looked {
    bool found = false;
    FileState state;
    FileIdentity id;
};

bool operator==(const Looked& a, const Looked& b) {
    return a.found == b.found && (!a.found || (a.state == b.state && a.id == b.id));
}

bool operator!=(const Looked& a, const Looked& b) { return !(a == b); }

void PrintTo(const Looked& l, std::ostream* os) {
    if (!l.found) {
        *os << "nothing";
        return;
    }
    *os << "size " << l.state.size << ", inode " << l.id.inode;
}

Looked by_path(const std::string& path) {
    Looked l;
    l.found = state_of_file(path, l.state) && file_identity(path, l.id);
    return l;
}

void put(const TempDir& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    dir.write(name, bytes);
}

// Two files of one name in two folders, one in a folder below, links to a
// file and to a folder; each row is a run of looks with one looker, so
// that each look comes after others in the same or another folder.
const std::vector<std::vector<std::string>> kRunsOfLooks = {
    {"d1/a.txt", "d2/a.txt", "d1/a.txt", "d1/sub/a.txt", "d1/a.txt"},
    {"d1/a.txt", "d1/b.txt", "d1/missing.txt", "d1/a.txt"},
    {"d1/a.txt", "missing/a.txt", "d1/a.txt", "d2/a.txt"},
    {"dlink/a.txt", "d2/a.txt", "link.txt", "d1/a.txt", "dlink/a.txt"},
    {"d1/sub", "d1/a.txt", "d1"},
};

class FileLooks : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FileLooks, EachLookIsThatOfTheWholePath) {
    TempDir dir;
    put(dir, "d1/a.txt", "one\r\n");
    put(dir, "d1/b.txt", "one b\r\n");
    put(dir, "d2/a.txt", "two two\r\n");
    put(dir, "d1/sub/a.txt", "below\r\n\r\n");
#ifndef _WIN32
    fs::create_symlink("d1/a.txt", dir.file("link.txt"));
    fs::create_directory_symlink("d2", dir.file("dlink"));
#endif
    ASSERT_NE(by_path(dir.file("d1/a.txt")), by_path(dir.file("d2/a.txt")));
    FileLooker looker;
    for (const std::string& name : GetParam()) {
#ifdef _WIN32
        if (name.find("link") != std::string::npos) continue;
#endif
        const std::string path = dir.file(name);
        Looked l;
        l.found = looker.look(path, l.state, l.id);
        EXPECT_EQ(l, by_path(path)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FileLooks, ::testing::ValuesIn(kRunsOfLooks));

// The folder held open keeps no file's state: a file changed between two
// looks is seen as it is now, and a file put in a missing one's place is
// found.
TEST(FileLooker, SeesEachFileAsItIsNow) {
    TempDir dir;
    put(dir, "d/a.txt", "one\r\n");
    FileLooker looker;
    Looked first;
    ASSERT_TRUE(looker.look(dir.file("d/a.txt"), first.state, first.id));
    Looked missing;
    EXPECT_FALSE(looker.look(dir.file("d/b.txt"), missing.state, missing.id));
    put(dir, "d/a.txt", "one, and more\r\n");
    put(dir, "d/b.txt", "b\r\n");
    for (const char* name : {"d/a.txt", "d/b.txt"}) {
        Looked now;
        now.found = looker.look(dir.file(name), now.state, now.id);
        EXPECT_EQ(now, by_path(dir.file(name))) << name;
    }
    Looked again;
    ASSERT_TRUE(looker.look(dir.file("d/a.txt"), again.state, again.id));
    EXPECT_NE(again.state.size, first.state.size);
}

}  // namespace
}  // namespace tamrel
