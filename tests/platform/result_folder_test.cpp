// A result removed through the folders below DIR (--delete): only while it
// is still the file looked at; one gone meanwhile, as when another run
// removed it first, is no failure but no removal of this run's either.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "run_binary.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using tamrel_test::TempDir;

TEST(ResultFolderRemove, OnlyTheFileLookedAtAndAFileGoneIsNoFailure) {
    struct Row {
        const char* name;
        std::function<void(const TempDir&)> meanwhile;  // between the look and the removal
        int result;
        bool file_left;
        bool folder_left;
    };
    const Row rows[] = {
        {"still_the_file", [](const TempDir&) {}, kNoReason, false, false},
        {"removed_by_another_run", [](const TempDir& d) { fs::remove(d.file("out/sub/r.txt")); },
         kReplacedDuringTheRun, false, true},
        {"its_folder_removed_too", [](const TempDir& d) { fs::remove_all(d.file("out/sub")); },
         kReplacedDuringTheRun, false, false},
        {"another_file_in_its_place",
         [](const TempDir& d) {
             fs::remove(d.file("out/sub/r.txt"));
             d.write("out/sub/r.txt", "someone else's, of another size\n");
         },
         kReplacedDuringTheRun, true, true},
        {"a_link_in_place_of_its_folder",
         [](const TempDir& d) {
             fs::rename(d.file("out/sub"), d.file("elsewhere"));
             fs::create_directory_symlink(d.file("elsewhere"), d.file("out/sub"));
         },
         kReplacedDuringTheRun, true, true},
    };
    for (const Row& row : rows) {
        TempDir dir;
        fs::create_directories(dir.file("out/sub"));
        dir.write("out/sub/r.txt", "result\n");
        ResultFolder top;
        ASSERT_TRUE(top.open_top(dir.file("out").c_str(), false)) << row.name;
        FileState looked;
        ASSERT_EQ(top.look_below("sub/r.txt", looked), PathKind::regular) << row.name;
        row.meanwhile(dir);
        EXPECT_EQ(top.remove_below("sub/r.txt", looked), row.result) << row.name;
        EXPECT_EQ(fs::exists(dir.file("out/sub/r.txt")), row.file_left) << row.name;
        EXPECT_EQ(fs::exists(fs::symlink_status(dir.file("out/sub"))), row.folder_left) << row.name;
    }
}

}  // namespace
}  // namespace tamrel
