// End to end: the archive mode follows no link below DIR, takes a walked
// document's link only from this user or the folder's owner, reads only
// regular files there without ever waiting, opens no result wider than its
// document, and runs no more jobs than it may hold files for.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/record.h"
#include "messages.h"
#include "run_binary.h"

using namespace tamrel_test;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kDaemon = 1;

constexpr char kCodevals[] = "B\r\n\r\n";
constexpr char kSecret[] = "only root may read this\r\n";

using Files = std::vector<std::pair<std::string, std::string>>;

#define SKIP_UNLESS_LINUX_BINARY()                                        \
    if (under_emulator()) {                                               \
        GTEST_SKIP() << "needs a Linux binary: links, FIFOs, file modes"; \
    }

#define SKIP_UNLESS_ROOT(why)                    \
    if (::geteuid() != 0) {                      \
        GTEST_SKIP() << "needs root: " << (why); \
    }

void put_files(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        dir.write(name, bytes);
    }
}

// Every entry below `sub`, links not followed: "name = bytes" for a file,
// "name/" for a folder, "name -> where" for a link; one a line, sorted.
// The record of results is left out.
std::string listing(const TempDir& dir, const std::string& sub) {
    const fs::path root(dir.file(sub));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return "<missing>";
    std::vector<std::string> lines;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename() == tamrel::kRecordName) continue;
        const std::string name = e.path().lexically_relative(root).generic_string();
        if (e.is_symlink()) {
            lines.push_back(name + " -> " + fs::read_symlink(e.path()).string());
        } else if (e.is_directory()) {
            lines.push_back(name + "/");
        } else {
            lines.push_back(name + " = " + visible(dir.read(sub + "/" + name)));
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs `job` in a child with another user's rights; true when it exited 0.
bool as_user(uid_t uid, gid_t gid, const std::function<bool()>& job) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(126);
        _exit(job() ? 0 : 1);
    }
    int st = 0;
    return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The child's status, or -1 when it had not ended within `seconds`: it is
// killed then.
int wait_at_most(pid_t pid, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int st = 0;
        const pid_t got = ::waitpid(pid, &st, WNOHANG);
        if (got == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (got < 0) return -1;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- Links below DIR -----------------------------------------------------------

// A tree of three documents, and a folder of the user's that no run may
// write into.
const Files kTree = {
    {"codevals", kCodevals}, {"tree/sub/deep/z.txt", "z<B>\r\n"}, {"tree/sub/y.txt", "y\r\n"},
    {"tree/x.txt", "x\r\n"}, {"vault/secret", kSecret},
};
const char kVault[] = "secret = only root may read this\\r\\n\n";
const char kVaultY[] = "y.txt = only root may read this\\r\\n\n";

struct LinkRow {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link in the test folder -> where
    std::string dir;                                         // -o DIR
    int status;
    std::string out;
    std::string results;  // listing of `listed`
    std::string listed;
};

void PrintTo(const LinkRow& r, std::ostream* os) { *os << r.name; }

const std::vector<LinkRow> kLinkRows = {
    {"link_at_a_result",
     {{"out/x.txt", "VAULT/secret"}},
     "out",
     1,
     link_in_the_way("out/x.txt") + summary(2, 0, 0, 1),
     "sub/\nsub/deep/\nsub/deep/z.txt = z\\r\\n\nsub/y.txt = y\\r\\n\nx.txt -> VAULT/secret\n",
     "out"},
    {"dangling_link_at_a_result",
     {{"out/x.txt", "VAULT/made"}},
     "out",
     1,
     link_in_the_way("out/x.txt") + summary(2, 0, 0, 1),
     "sub/\nsub/deep/\nsub/deep/z.txt = z\\r\\n\nsub/y.txt = y\\r\\n\nx.txt -> VAULT/made\n",
     "out"},
    {"link_at_a_folder",
     {{"out/sub", "VAULT"}},
     "out",
     1,
     link_in_the_way_of("out/sub", 2) + summary(1, 0, 0, 2),
     "sub -> VAULT\nx.txt = x\\r\\n\n",
     "out"},
    {"link_at_a_folder_further_down",
     {{"out/sub/deep", "VAULT"}},
     "out",
     1,
     link_in_the_way_of("out/sub/deep", 1) + summary(2, 0, 0, 1),
     "sub/\nsub/deep -> VAULT\nsub/y.txt = y\\r\\n\nx.txt = x\\r\\n\n",
     "out"},
    {"dangling_link_at_a_folder_that_would_be_made",
     {{"out/sub", "VAULT/made"}},
     "out",
     1,
     link_in_the_way_of("out/sub", 2) + summary(1, 0, 0, 2),
     "sub -> VAULT/made\nx.txt = x\\r\\n\n",
     "out"},
    {"dir_itself_a_link",
     {{"real/.keep", ""}, {"out", "real"}},
     "out",
     0,
     summary(3, 0, 0, 0),
     ".keep = \nsub/\nsub/deep/\nsub/deep/z.txt = z\\r\\n\nsub/y.txt = y\\r\\n\nx.txt = x\\r\\n\n",
     "real"},
};

class ArchiveLinks : public ::testing::TestWithParam<LinkRow> {};

// Nothing is made or written through the link, the other documents are
// converted, and what the link points to is as it was.
TEST_P(ArchiveLinks, NoLinkBelowDirIsFollowed) {
    SKIP_UNLESS_LINUX_BINARY();
    const LinkRow& row = GetParam();
    TempDir dir;
    put_files(dir, kTree);
    const auto in_test_folder = [&](std::string where) {
        const std::string mark = "VAULT";
        if (where.compare(0, mark.size(), mark) == 0) where = dir.file("vault") + where.substr(mark.size());
        return where;
    };
    std::string results = row.results;
    for (const auto& [link, where] : row.links) {
        if (where.empty()) {
            put_files(dir, {{link, ""}});
            continue;
        }
        fs::create_directories(fs::path(dir.file(link)).parent_path());
        fs::create_symlink(in_test_folder(where), dir.file(link));
        for (std::size_t at; (at = results.find("VAULT")) != std::string::npos;)
            results.replace(at, 5, dir.file("vault"));
    }
    RunResult r = run_tamrel(dir.path(), {"-o", row.dir, "tree"});
    EXPECT_EQ(r, (RunResult{row.status, row.out})) << visible(r.out);
    EXPECT_EQ(listing(dir, row.listed), results);
    EXPECT_EQ(listing(dir, "vault"), kVault);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveLinks, ::testing::ValuesIn(kLinkRows),
                         [](const ::testing::TestParamInfo<LinkRow>& i) {
                             return std::string(i.param.name);
                         });

// The attack as it came: another user owns the output folder's parts and
// plants links there; root's run writes nothing through them.
TEST(ArchiveLinks, RootWritesNothingThroughAnotherUsersLinks) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the links are planted by nobody, and root runs tamrel");
    TempDir dir;
    put_files(dir, kTree);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("vault").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.file("vault/secret").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.file("out").c_str(), kNobody, kNogroup), 0);
    const std::string vault = dir.file("vault");
    ASSERT_TRUE(as_user(kNobody, kNogroup, [&] {
        return ::symlink((vault + "/secret").c_str(), dir.file("out/x.txt").c_str()) == 0 &&
               ::symlink(vault.c_str(), dir.file("out/sub").c_str()) == 0;
    }));
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "tree"});
    EXPECT_EQ(r, (RunResult{1, link_in_the_way("out/x.txt") + link_in_the_way_of("out/sub", 2) +
                                   summary(0, 0, 0, 3)}))
        << visible(r.out);
    EXPECT_EQ(listing(dir, "vault"), kVault);
    EXPECT_EQ(mode_of(dir.file("vault/secret")), 0600u);
}

// Nor does the plan look through such a link: whether or not a file is at
// its target, nothing is refused for it (which would tell), and the
// documents below it fail under the link rule.
TEST(ArchiveLinks, PlanLooksThroughNoLinkBelowDir) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the link is planted by nobody, and root runs tamrel");
    for (const bool target_there : {false, true}) {
        SCOPED_TRACE(target_there ? "a file at the link's target" : "none there");
        TempDir dir;
        put_files(dir, {{"codevals", kCodevals}, {"tree/a.txt", "a\r\n"}, {"tree/olk/sub/y.txt", "y\r\n"}});
        ASSERT_EQ(::mkdir(dir.file("vlt").c_str(), 0700), 0);
        if (target_there) dir.write("vlt/y.txt", kSecret);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        ASSERT_EQ(::chown(dir.file("out").c_str(), kNobody, kNogroup), 0);
        const std::string vault = dir.file("vlt");
        ASSERT_TRUE(as_user(kNobody, kNogroup, [&] {
            return ::mkdir(dir.file("out/olk").c_str(), 0755) == 0 &&
                   ::symlink(vault.c_str(), dir.file("out/olk/sub").c_str()) == 0;
        }));
        RunResult r = run_tamrel(dir.path(), {"-o", "out", "tree"});
        EXPECT_EQ(r, (RunResult{1, link_in_the_way_of("out/olk/sub", 1) + summary(1, 0, 0, 1)}))
            << visible(r.out);
        EXPECT_EQ(listing(dir, "vlt"), target_there ? kVaultY : "");
    }
}

// DIR's own missing folders are made through no link that another user
// planted on its way in a sticky folder: the link is refused, and nothing
// is made where it points.
TEST(ArchiveLinks, DirNotMadeThroughAnotherUsersLinkInAStickyFolder) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the link is nobody's, and root runs tamrel");
    TempDir dir;
    put_files(dir, kTree);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("vault").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("shared").c_str(), 01777), 0);
    const std::string vault = dir.file("vault");
    const std::string link = dir.file("shared/sub");
    ASSERT_TRUE(as_user(kNobody, kNogroup, [&] { return ::symlink(vault.c_str(), link.c_str()) == 0; }));
    RunResult r = run_tamrel(dir.path(), {"-o", "shared/sub/deep/er", "tree"});
    EXPECT_EQ(r, (RunResult{1, could_not_make_folder("shared/sub/deep/er", kPermissionDenied, 3) +
                                   summary(0, 0, 0, 3)}))
        << visible(r.out);
    EXPECT_EQ(listing(dir, "vault"), kVault);
}

// DIR's missing folders are made as the path names them, "." and ".."
// parts included.
TEST(ArchiveLinks, DirMadeWithDotParts) {
    SKIP_UNLESS_LINUX_BINARY();
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"tree/x.txt", "x\r\n"}});
    RunResult r = run_tamrel(dir.path(), {"-o", "made/./a/../b//c/", "tree"});
    EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "made"), "a/\nb/\nb/c/\nb/c/x.txt = x\\r\\n\n");
}

// ---- Links and modes in the walked tree ------------------------------------------

struct WalkedLinkRow {
    const char* name;
    uid_t folder_owner;
    mode_t folder_mode;
    uid_t link_owner;
    bool followed;
};

// Root converts a tree in which a link leads to a file only root may read:
// the link is taken only when root or the folder's owner made it, and the
// result is then as closed as the file itself.
TEST(ArchiveWalkedLinks, FollowedOnlyFromThisUserOrTheFoldersOwner) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the links are another user's, and root runs tamrel");
    const WalkedLinkRow rows[] = {
        {"root's shared folder, nobody's link", 0, 0777, kNobody, false},
        {"root's sticky folder, nobody's link", 0, 01777, kNobody, false},
        {"root's folder, root's link", 0, 0755, 0, true},
        {"nobody's folder, nobody's link", kNobody, 0755, kNobody, true},
        {"nobody's sticky folder, daemon's link", kNobody, 01777, kDaemon, false},
    };
    for (const WalkedLinkRow& row : rows) {
        TempDir dir;
        put_files(dir, {{"codevals", kCodevals}, {"tree/a.txt", "a\r\n"}, {"vault/secret", kSecret}});
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.file("vault").c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.file("vault/secret").c_str(), 0600), 0);
        ASSERT_EQ(::chmod(dir.file("tree").c_str(), row.folder_mode), 0);
        ASSERT_EQ(::chown(dir.file("tree").c_str(), row.folder_owner, kNogroup), 0);
        const std::string secret = dir.file("vault/secret");
        const std::string link = dir.file("tree/s.txt");
        ASSERT_TRUE(as_user(row.link_owner, row.link_owner == 0 ? 0 : kNogroup, [&] {
            return ::symlink(secret.c_str(), link.c_str()) == 0;
        })) << row.name;
        RunResult r = run_tamrel(dir.path(), {"-o", "out", "tree"});
        if (row.followed) {
            EXPECT_EQ(r, (RunResult{0, summary(2, 0, 0, 0)})) << row.name << ": " << visible(r.out);
            EXPECT_EQ(dir.read("out/s.txt"), kSecret) << row.name;
            EXPECT_EQ(mode_of(dir.file("out/s.txt")), 0600u) << row.name;
        } else {
            EXPECT_EQ(r,
                      (RunResult{1, could_not_open("tree/s.txt", kPermissionDenied) + summary(1, 0, 0, 1)}))
                << row.name << ": " << visible(r.out);
            EXPECT_FALSE(dir.exists("out/s.txt")) << row.name;
        }
    }
}

// After the walk, another user puts a link to a folder only root may read
// in place of a walked folder: the documents are not read through it.
TEST(ArchiveWalkedLinks, AFolderSwappedForAnotherUsersLinkAfterTheWalk) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the link is nobody's, and root runs tamrel");
    TempDir dir;
    put_files(dir, {{"tree/a.txt", "a\r\n"}, {"tree/sub/s.txt", "s\r\n"}, {"vault/s.txt", kSecret}});
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("vault").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.file("tree").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.file("tree/sub").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo(dir.file("table").c_str(), 0600), 0);
    StartOptions options;
    options.out_file = dir.file("run.log");
    const pid_t pid = start_in(dir.path(), tamrel_command({"-t", "table", "-o", "out", "tree"}), options);
    ASSERT_GT(pid, 0);
    const int table = ::open(dir.file("table").c_str(), O_WRONLY);
    ASSERT_GE(table, 0);
    const std::string sub = dir.file("tree/sub");
    const std::string vault = dir.file("vault");
    EXPECT_TRUE(as_user(kNobody, kNogroup, [&] {
        return ::rename(sub.c_str(), (sub + ".old").c_str()) == 0 &&
               ::symlink(vault.c_str(), sub.c_str()) == 0;
    }));
    ASSERT_EQ(::write(table, kCodevals, sizeof kCodevals - 1), static_cast<ssize_t>(sizeof kCodevals - 1));
    ::close(table);
    EXPECT_EQ(wait_at_most(pid, 20), 1);
    EXPECT_EQ(dir.read("run.log"), could_not_open("tree/sub/s.txt", kPermissionDenied) + summary(1, 0, 0, 1));
    EXPECT_EQ(listing(dir, "out"), "a.txt = a\\r\\n\n");
}

// The folder operand itself may be reached through a link that neither
// this user nor the folder's owner made (root's, in the user's own
// folder): the user named it, and the walk went through it, so its
// documents are read through it too.
TEST(ArchiveWalkedLinks, AFolderOperandThroughRootsLinkInTheUsersFolder) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("root makes the link, and nobody runs tamrel");
    AsNobody nobody;
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"tree/a.txt", "a\r\n"}, {"tree/sub/b.txt", "b\r\n"}});
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("codevals").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(dir.file("home").c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.file("home").c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::symlink(dir.file("tree").c_str(), dir.file("home/data").c_str()), 0);
    RunResult r = run_tamrel(dir.file("home"), {"-t", "../codevals", "-o", "out", "data"});
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "could not run the binary as nobody";
    EXPECT_EQ(r, (RunResult{0, summary(2, 0, 0, 0)})) << visible(r.out);
    EXPECT_EQ(listing(dir, "home/out"), "a.txt = a\\r\\n\nsub/\nsub/b.txt = b\\r\\n\n");
}

// But not through another user's link in a sticky folder, as for an
// output's folder, whether or not the system's own rule is switched on.
TEST(ArchiveWalkedLinks, AFolderOperandThroughAnotherUsersLinkInAStickyFolder) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the link is nobody's, and root runs tamrel");
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"tree/a.txt", "a\r\n"}, {"tree/sub/b.txt", "b\r\n"}});
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("tree").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("shared").c_str(), 01777), 0);
    const std::string tree = dir.file("tree");
    const std::string link = dir.file("shared/data");
    ASSERT_TRUE(as_user(kNobody, kNogroup, [&] { return ::symlink(tree.c_str(), link.c_str()) == 0; }));
    RunResult r = run_tamrel(dir.path(), {"-o", "out", "shared/data"});
    EXPECT_EQ(r, (RunResult{1, could_not_open("shared/data/a.txt", kPermissionDenied) +
                                   could_not_open("shared/data/sub/b.txt", kPermissionDenied) +
                                   summary(0, 0, 0, 2)}))
        << visible(r.out);
    EXPECT_FALSE(dir.exists("out/a.txt"));
}

// A listed document is opened as a walked one: find lists every name, so
// a FIFO in the list fails without waiting, and another user's link to a
// file only root may read is not followed.
TEST(ArchiveListedDocuments, OpenedAsWalkedOnes) {
    SKIP_UNLESS_LINUX_BINARY();
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals}, {"tree/a.txt", "a\r\n"}, {"list", "tree/a.txt\ntree/f.txt\n"}});
    ASSERT_EQ(::mkfifo(dir.file("tree/f.txt").c_str(), 0600), 0);
    StartOptions options;
    options.out_file = dir.file("run.log");
    const pid_t pid = start_in(dir.path(), tamrel_command({"--files-from=list", "-o", "out"}), options);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_at_most(pid, 20), 1) << "ended with this status, or -1 for still running";
    EXPECT_EQ(dir.read("run.log"), could_not_open("tree/f.txt", kNotARegularFile) + summary(1, 0, 0, 1));
    EXPECT_EQ(listing(dir, "out"), "tree/\ntree/a.txt = a\\r\\n\n");
}

TEST(ArchiveListedDocuments, AnotherUsersLinkNotFollowed) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the link is nobody's, and root runs tamrel");
    TempDir dir;
    put_files(dir, {{"codevals", kCodevals},
                    {"tree/a.txt", "a\r\n"},
                    {"vault/secret", kSecret},
                    {"list", "tree/a.txt\ntree/s.txt\n"}});
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("vault").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.file("tree").c_str(), 0777), 0);
    const std::string secret = dir.file("vault/secret");
    const std::string link = dir.file("tree/s.txt");
    ASSERT_TRUE(as_user(kNobody, kNogroup, [&] { return ::symlink(secret.c_str(), link.c_str()) == 0; }));
    RunResult r = run_tamrel(dir.path(), {"--files-from=list", "-o", "out"});
    EXPECT_EQ(r, (RunResult{1, could_not_open("tree/s.txt", kPermissionDenied) + summary(1, 0, 0, 1)}))
        << visible(r.out);
    EXPECT_EQ(listing(dir, "out"), "tree/\ntree/a.txt = a\\r\\n\n");
}

// A result is no wider open than its document: new, or replacing a result
// that was open to more.
TEST(ArchiveModes, NoResultWiderThanItsDocument) {
    SKIP_UNLESS_LINUX_BINARY();
    struct Row {
        const char* name;
        mode_t document;
        mode_t old_result;  // 0: none
        mode_t result;      // with the umask 022
    };
    const Row rows[] = {
        {"a document only its owner may read", 0600, 0, 0600},
        {"one its group may read", 0640, 0, 0640},
        {"one all may read", 0644, 0, 0644},
        {"one all may run", 0755, 0, 0644},
        {"one no one may write", 0444, 0, 0444},
        {"a result open to all, replaced", 0600, 0666, 0600},
        {"a result closed further than its document", 0644, 0600, 0600},
    };
    const mode_t old_mask = ::umask(022);
    for (const Row& row : rows) {
        TempDir dir;
        put_files(dir, {{"codevals", kCodevals}, {"tree/private/doc.txt", "d\r\n"}});
        ASSERT_EQ(::chmod(dir.file("tree/private").c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.file("tree/private/doc.txt").c_str(), row.document), 0);
        if (row.old_result != 0) {
            put_files(dir, {{"out/private/doc.txt", "old\r\n"}});
            ASSERT_EQ(::chmod(dir.file("out/private/doc.txt").c_str(), row.old_result), 0);
        }
        // An old result of none of tamrel's runs is replaced only with --force.
        RunResult r = run_tamrel(dir.path(), {"--force", "-o", "out", "tree"});
        EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << row.name << ": " << visible(r.out);
        EXPECT_EQ(dir.read("out/private/doc.txt"), "d\r\n") << row.name;
        EXPECT_EQ(mode_of(dir.file("out/private/doc.txt")), static_cast<unsigned>(row.result)) << row.name;
    }
    ::umask(old_mask);
}

// A result written where it is (its folder takes no new file) is narrowed
// to its document's mode as a replaced one is.
TEST(ArchiveModes, ResultWrittenInPlaceNoWiderThanItsDocument) {
    SKIP_UNLESS_LINUX_BINARY();
    struct Row {
        const char* name;
        mode_t document;
        mode_t old_result;
        mode_t result;
    };
    const Row rows[] = {
        {"a result open to all, a document only its owner may read", 0600, 0666, 0600},
        {"a result open to all, a document its group may read", 0640, 0666, 0640},
        {"a result closed further than its document", 0644, 0600, 0600},
    };
    AsNobody nobody;
    const mode_t old_mask = ::umask(022);
    for (const Row& row : rows) {
        TempDir dir;
        put_files(dir, {{"codevals", kCodevals}, {"d/sub/doc.txt", "old\r\n"}});
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // where out/ is made, by whoever runs it
        RunResult r = run_tamrel(dir.path(), {"-o", "out", "d"});
        if (r.status == 126 || r.status == 127) {
            GTEST_SKIP() << "could not run the binary as nobody";
        }
        ASSERT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << row.name << ": " << visible(r.out);
        dir.write("d/sub/doc.txt", "d\r\n");
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(dir.file("d/sub/doc.txt").c_str(), kNobody, kNogroup), 0);
        }
        ASSERT_EQ(::chmod(dir.file("d/sub/doc.txt").c_str(), row.document), 0);
        ASSERT_EQ(::chmod(dir.file("out/sub/doc.txt").c_str(), row.old_result), 0);
        ASSERT_EQ(::chmod(dir.file("out/sub").c_str(), 0555), 0);
        if (::geteuid() != 0 && ::access(dir.file("out/sub").c_str(), W_OK) == 0) {
            GTEST_SKIP() << "needs root: a folder that takes no new file";
        }
        r = run_tamrel(dir.path(), {"-o", "out", "d"});
        EXPECT_EQ(r, (RunResult{0, summary(1, 0, 0, 0)})) << row.name << ": " << visible(r.out);
        EXPECT_EQ(dir.read("out/sub/doc.txt"), "d\r\n") << row.name;
        EXPECT_EQ(mode_of(dir.file("out/sub/doc.txt")), static_cast<unsigned>(row.result)) << row.name;
        ::chmod(dir.file("out/sub").c_str(), 0755);
    }
    ::umask(old_mask);
}

// A folder tamrel makes for results is no wider open than the folder of
// documents it stands for (as `cp -r` makes it, the umask applied too), so
// that no document shows through its result's folder; the owner keeps all
// of its bits, to write there again. DIR stands for the single folder whose
// contents it gets, else for none; folders already there keep their modes.
TEST(ArchiveModes, FoldersMadeNoWiderThanTheDocumentsFolders) {
    SKIP_UNLESS_LINUX_BINARY();
    using Modes = std::vector<std::pair<std::string, mode_t>>;
    struct Row {
        const char* name;
        mode_t umask;
        Modes before;  // folders given these modes first (out's made)
        std::vector<std::string> args;
        std::string list;  // standard input, when not empty
        Modes after;
    };
    const Row rows[] = {
        {"one_folder_gives_dir_its_mode",
         022,
         {{"tree", 0700}, {"tree/sub", 0750}, {"tree/pub", 0777}},
         {"-o", "out", "tree"},
         "",
         {{"out", 0700}, {"out/sub", 0750}, {"out/pub", 0755}}},
        {"the_umask_narrows_further",
         027,
         {{"tree", 0755}, {"tree/sub", 0750}, {"tree/pub", 0777}},
         {"-o", "out", "tree"},
         "",
         {{"out", 0750}, {"out/sub", 0750}, {"out/pub", 0750}}},
        {"several_folders_keep_theirs_dir_the_umasks",
         022,
         {{"W", 0700}, {"C", 0755}},
         {"-o", "out", "W", "C"},
         "",
         {{"out", 0755}, {"out/W", 0700}, {"out/C", 0755}}},
        {"listed_documents_folders_the_owner_keeping_all",
         022,
         {{"priv", 0711}, {"priv/a", 0500}},
         {"-o", "out", "--files-from=-"},
         "./priv//a/x.txt\n",
         {{"out", 0755}, {"out/priv", 0711}, {"out/priv/a", 0700}}},
        {"a_document_named_dir_stands_for_no_folder",
         022,
         {{"priv", 0700}, {"priv/a", 0700}},
         {"-o", "out", "priv/a/x.txt"},
         "",
         {{"out", 0755}}},
        {"folders_there_keep_their_modes",
         022,
         {{"tree", 0700}, {"tree/sub", 0750}, {"out", 0775}, {"out/sub", 0777}},
         {"-o", "out", "tree"},
         "",
         {{"out", 0775}, {"out/sub", 0777}, {"out/pub", 0755}}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        put_files(dir, {{"codevals", kCodevals},
                        {"tree/a.txt", "a\r\n"},
                        {"tree/sub/b.txt", "b\r\n"},
                        {"tree/pub/c.txt", "c\r\n"},
                        {"W/w.txt", "w\r\n"},
                        {"C/c.txt", "c\r\n"},
                        {"priv/a/x.txt", "x\r\n"}});
        for (const auto& [folder, mode] : row.before) {
            fs::create_directories(dir.file(folder));
            ASSERT_EQ(::chmod(dir.file(folder).c_str(), mode), 0) << folder;
        }
        const mode_t old_mask = ::umask(row.umask);
        const RunResult r = row.list.empty() ? run_tamrel(dir.path(), row.args)
                                             : run_tamrel(dir.path(), row.args, Stdin::text, row.list);
        ::umask(old_mask);
        EXPECT_EQ(r.status, 0) << row.name << ": " << visible(r.out);
        for (const auto& [folder, mode] : row.after)
            EXPECT_EQ(mode_of(dir.file(folder)), static_cast<unsigned>(mode)) << row.name << ": " << folder;
        // Folders that the owner may not write to, made removable.
        for (const auto& [folder, mode] : row.before) ::chmod(dir.file(folder).c_str(), 0700);
    }
}

// ---- A document swapped after the walk -------------------------------------------

// The table is a FIFO: once the run has opened it, the walk is done, and
// the test swaps a document before it writes the table. A document that is
// no regular file then fails; nothing waits.
TEST(ArchiveSwapped, NoRegularFileAfterTheWalkFailsWithoutWaiting) {
    SKIP_UNLESS_LINUX_BINARY();
    struct Row {
        const char* name;
        std::function<bool(const std::string&)> swap;  // given the document's path
        std::string reason;
    };
    const Row rows[] = {
        {"a FIFO",
         [](const std::string& p) { return ::unlink(p.c_str()) == 0 && ::mkfifo(p.c_str(), 0600) == 0; },
         kNotARegularFile},
        {"a link to a device",
         [](const std::string& p) {
             return ::unlink(p.c_str()) == 0 && ::symlink("/dev/null", p.c_str()) == 0;
         },
         kNotARegularFile},
        {"a folder",
         [](const std::string& p) { return ::unlink(p.c_str()) == 0 && ::mkdir(p.c_str(), 0700) == 0; },
         kIsAFolder},
    };
    for (const Row& row : rows) {
        TempDir dir;
        put_files(dir, {{"tree/a.txt", "a\r\n"}, {"tree/b.txt", "b\r\n"}, {"tree/c.txt", "c\r\n"}});
        ASSERT_EQ(::mkfifo(dir.file("table").c_str(), 0600), 0);
        StartOptions options;
        options.out_file = dir.file("run.log");
        const pid_t pid = start_in(dir.path(), tamrel_command({"-t", "table", "-o", "out", "tree"}), options);
        ASSERT_GT(pid, 0);
        const int table = ::open(dir.file("table").c_str(), O_WRONLY);
        ASSERT_GE(table, 0);
        ASSERT_TRUE(row.swap(dir.file("tree/b.txt"))) << row.name;
        ASSERT_EQ(::write(table, kCodevals, sizeof kCodevals - 1),
                  static_cast<ssize_t>(sizeof kCodevals - 1));
        ::close(table);
        EXPECT_EQ(wait_at_most(pid, 20), 1)
            << row.name << ": ended with this status, or -1 for still running";
        EXPECT_EQ(dir.read("run.log"), could_not_open("tree/b.txt", row.reason) + summary(2, 0, 0, 1))
            << row.name;
        EXPECT_EQ(listing(dir, "out"), "a.txt = a\\r\\n\nc.txt = c\\r\\n\n") << row.name;
    }
}

// Whatever stands at the record's name is never waited on nor written
// into: a FIFO or a folder there is said, and nothing is written.
TEST(ArchiveRecordName, NoRegularFileThereIsRefusedWithoutWaiting) {
    SKIP_UNLESS_LINUX_BINARY();
    struct Row {
        const char* name;
        std::function<bool(const std::string&)> make;  // given the record's path
        std::string reason;
    };
    const Row rows[] = {
        {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, kNotARegularFile},
        {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, kIsAFolder},
    };
    for (const Row& row : rows) {
        TempDir dir;
        put_files(dir, {{"codevals", kCodevals}, {"tree/a.txt", "a\r\n"}});
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0700), 0);
        ASSERT_TRUE(row.make(dir.file("out/.tamrel.record"))) << row.name;
        StartOptions options;
        options.out_file = dir.file("run.log");
        const pid_t pid = start_in(dir.path(), tamrel_command({"-o", "out", "tree"}), options);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_at_most(pid, 20), 1)
            << row.name << ": ended with this status, or -1 for still running";
        EXPECT_EQ(dir.read("run.log"), could_not_read("out/.tamrel.record", row.reason)) << row.name;
        EXPECT_EQ(dir.names("out"), std::vector<std::string>{}) << row.name;
    }
}

// ---- Open files ---------------------------------------------------------------------

// The soft limit reaches the hard one at the start: the run's own limits,
// read while it waits for its table.
TEST(ArchiveOpenFiles, SoftLimitRaisedToTheHardOne) {
    SKIP_UNLESS_LINUX_BINARY();
    struct rlimit lim {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= 64)
        GTEST_SKIP() << "a hard limit of 64 files or fewer";
    TempDir dir;
    put_files(dir, {{"tree/a.txt", "a\r\n"}});
    ASSERT_EQ(::mkfifo(dir.file("table").c_str(), 0600), 0);
    std::vector<std::string> cmd = {"/bin/sh", "-c", "ulimit -S -n 64 && exec \"$@\"", "sh"};
    for (const std::string& a : tamrel_command({"-t", "table", "-o", "out", "tree"})) cmd.push_back(a);
    const pid_t pid = start_in(dir.path(), cmd);
    ASSERT_GT(pid, 0);
    const int table = ::open(dir.file("table").c_str(), O_WRONLY);
    ASSERT_GE(table, 0);
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    std::string soft;
    std::string hard;
    while (std::getline(limits, line)) {
        const std::string name = "Max open files";
        if (line.rfind(name, 0) == 0) std::istringstream(line.substr(name.size())) >> soft >> hard;
    }
    ASSERT_EQ(::write(table, kCodevals, sizeof kCodevals - 1), static_cast<ssize_t>(sizeof kCodevals - 1));
    ::close(table);
    EXPECT_EQ(wait_at_most(pid, 20), 0);
    EXPECT_EQ(soft, hard);
    EXPECT_NE(soft, "64");
}

// 256 jobs where the process may hold 64 files: fewer run at once, and
// none fails for want of a file.
TEST(ArchiveOpenFiles, ManyJobsUnderALowLimitFailNone) {
    SKIP_UNLESS_LINUX_BINARY();
    TempDir dir;
    Files files = {{"codevals", kCodevals}};
    const std::string line = std::string(2000, 'x') + "\r\n";
    for (int i = 0; i < 600; ++i)
        files.push_back({"tree/f" + std::to_string(i % 30) + "/" + std::to_string(i) + ".txt", line});
    put_files(dir, files);
    std::vector<std::string> cmd = {"/bin/sh", "-c", "ulimit -n 64 && exec \"$@\"", "sh"};
    for (const std::string& a : tamrel_command({"-j", "256", "-o", "out", "tree"})) cmd.push_back(a);
    StartOptions options;
    options.out_file = dir.file("run.log");
    EXPECT_EQ(wait_at_most(start_in(dir.path(), cmd, options), 60), 0);
    EXPECT_EQ(dir.read("run.log"), summary(600, 0, 0, 0));
}

}  // namespace
