// End to end: how the output is put in place when others share its folder,
// when it is standard output's own file, when memory runs out and when its
// folder or its name change under the run.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "messages.h"
#include "platform/platform.h"
#include "run_binary.h"

using namespace tamrel_test;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kDaemon = 1;  // a second user that owns files here
constexpr gid_t kUsers = 100;

constexpr char kCodevals[] = "B\r\n\r\n";
constexpr char kDoc[] = "@BODY TEXT = The <B>quick<X> fox_jumps.\r\n";
constexpr char kDocOut[] = "The quick~ fox jumps.\r\n";
constexpr char kOld[] = "the good output of an earlier run\r\n";

using Names = std::vector<std::string>;

#define SKIP_UNLESS_LINUX_BINARY()                                 \
    if (under_emulator()) {                                        \
        GTEST_SKIP() << "needs a Linux binary: file modes, /proc"; \
    }

#define SKIP_UNLESS_ROOT(why)                    \
    if (::geteuid() != 0) {                      \
        GTEST_SKIP() << "needs root: " << (why); \
    }

void make_dir(const std::string& path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owner& o) const { return uid == o.uid && gid == o.gid && mode == o.mode; }
};

::std::ostream& operator<<(::std::ostream& os, const Owner& o) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(o.mode));
    return os << o.uid << ":" << o.gid << " " << mode;
}

Owner owner_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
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

// Runs `cmd` in `dir` with standard output in `out_file` (/dev/null when
// empty); the exit status, or 128 + the signal.
int run_in(const std::string& dir, const std::vector<std::string>& cmd, const std::string& out_file = "") {
    StartOptions options;
    options.out_file = out_file;
    return wait_status(start_in(dir, cmd, options));
}

// A copy of the binary that other users may run, in a folder open to all:
// the build may lie where only root may go.
class BinaryForAll {
public:
    BinaryForAll() {
        std::error_code failed;
        std::filesystem::copy_file(tamrel_binary(), dir_.file("tamrel"), failed);
        ok_ = !failed && ::chmod(dir_.path().c_str(), 0755) == 0 &&
              ::chmod(dir_.file("tamrel").c_str(), 0755) == 0;
    }
    bool ok() const { return ok_; }
    // The command that runs it with `args` as `uid` (with the group of the
    // same number, and the supplementary `groups`).
    std::vector<std::string> as(uid_t uid, const std::vector<std::string>& args,
                                const std::string& groups = "") const {
        std::vector<std::string> cmd;
        if (uid != 0) {
            cmd = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid)};
            cmd.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
        }
        cmd.push_back(dir_.file("tamrel"));
        cmd.insert(cmd.end(), args.begin(), args.end());
        return cmd;
    }

private:
    TempDir dir_;
    bool ok_ = false;
};

// A folder that other users may enter, with the table and the document
// readable by all.
void open_to_others(const TempDir& dir) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    dir.write("codevals", kCodevals);
    dir.write("in.txt", kDoc);
    ASSERT_EQ(::chmod(dir.file("codevals").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.file("in.txt").c_str(), 0644), 0);
}

// ---- Another user who can rename entries in the output's folder --------------

// What the other user keeps in their two names: a link to the victim and
// a file of their own open to all, whatever the runs have made of them.
void keep_a_link_and_a_file(const std::string& a, const std::string& b, const std::string& victim) {
    struct stat sa {};
    struct stat sb {};
    bool a_is_link = ::lstat(a.c_str(), &sa) == 0 && S_ISLNK(sa.st_mode);
    bool b_is_link = ::lstat(b.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode);
    if (!a_is_link && !b_is_link) {
        ::unlink(b.c_str());
        if (::symlink(victim.c_str(), b.c_str()) == 0) b_is_link = true;
    }
    const std::string& file = b_is_link ? a : b;
    struct stat f {};
    if (::lstat(file.c_str(), &f) == 0 && f.st_uid == ::getuid() && (f.st_mode & 0777) == 0666) return;
    ::unlink(file.c_str());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        ::fchmod(fd, 0666);
        ::close(fd);
    }
}

// The victim is a root-only file in a root-only folder that already holds
// what the runs write, so that a run that replaces it through the link, as
// asked, leaves it as it was: only a run that hands it to the other user,
// or opens it to all, changes it.
TEST(ReplaceRace, SwappingALinkAndAFileNeverHandsAFileToAnotherUser) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the second user swaps names in a loop as nobody, and runs go as root and as daemon");
    struct Row {
        const char* what;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t runner;  // who runs tamrel and owns the victim: root or daemon
    };
    const Row rows[] = {
        {"root, the other user's own folder", 0755, kNobody, 0},
        {"root, a sticky folder open to all", 01777, 0, 0},
        {"an ordinary user, the other user's own folder", 0755, kNobody, kDaemon},
        {"an ordinary user, a sticky folder open to all", 01777, 0, kDaemon},
    };
    constexpr int kRuns = 400;
    constexpr int kAtOnce = 4;
    BinaryForAll binary;
    ASSERT_TRUE(binary.ok());
    for (const Row& row : rows) {
        TempDir dir;
        open_to_others(dir);
        const Owner victim_owner{row.runner, row.runner, 0600};  // daemon's group is 1 too
        const std::vector<std::string> cmd = binary.as(row.runner, {"in.txt", "attic/report.out"});
        if (run_in(dir.path(), binary.as(row.runner, {"--version"})) != 0)
            GTEST_SKIP() << "could not run the binary as " << row.runner;
        make_dir(dir.file("vault"), 0700);
        dir.write("vault/passwd", kDocOut);
        ASSERT_EQ(::chmod(dir.file("vault/passwd").c_str(), 0600), 0);
        ASSERT_EQ(::chown(dir.file("vault").c_str(), row.runner, row.runner), 0);
        ASSERT_EQ(::chown(dir.file("vault/passwd").c_str(), row.runner, row.runner), 0);
        make_dir(dir.file("attic"), row.folder_mode);
        ASSERT_EQ(::chown(dir.file("attic").c_str(), row.folder_owner, kNogroup), 0);
        const std::string out = dir.file("attic/report.out");
        const std::string spare = dir.file("attic/spare");
        const std::string victim = dir.file("vault/passwd");
        bool set_up = as_user(kNobody, kNogroup, [&] {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0 &&
                   ::symlink(victim.c_str(), spare.c_str()) == 0 &&
                   ::syscall(SYS_renameat2, AT_FDCWD, out.c_str(), AT_FDCWD, spare.c_str(),
                             2 /* exchange */) == 0;
        });
        if (!set_up) GTEST_SKIP() << "no second user, or no exchange of names on this file system";
        // Swaps until the pipe is closed, between swaps, so that it never
        // stops half way through putting its names back.
        int stop[2];
        ASSERT_EQ(::pipe(stop), 0);
        pid_t swapper = ::fork();
        if (swapper == 0) {
            ::close(stop[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) _exit(126);
            for (unsigned n = 0;; ++n) {
                ::syscall(SYS_renameat2, AT_FDCWD, out.c_str(), AT_FDCWD, spare.c_str(), 2);
                if (n % 16 != 0) continue;
                keep_a_link_and_a_file(out, spare, victim);
                struct pollfd p {
                    stop[0], POLLIN, 0
                };
                if (::poll(&p, 1, 0) != 0) _exit(0);
            }
        }
        ::close(stop[0]);
        ASSERT_GT(swapper, 0);
        // Four at a time, until the first run that gives the victim away.
        int ran = 0;
        int done = 0;
        while (done < kRuns && owner_of(victim) == victim_owner) {
            std::vector<pid_t> runs;
            for (int i = 0; i < kAtOnce; ++i) runs.push_back(start_in(dir.path(), cmd));
            for (pid_t pid : runs) {
                int status = wait_status(pid);
                ran += status == 0 || status == 1;
                ++done;
            }
            // A file that a run left root's can't be moved by the other user
            // in the sticky folder; they would have waited for another chance.
            ::lchown(out.c_str(), kNobody, kNogroup);
            ::lchown(spare.c_str(), kNobody, kNogroup);
        }
        ::close(stop[1]);
        // Killed, it may have stopped half way through putting its names
        // back, and what the folder holds then says nothing of the runs.
        EXPECT_EQ(wait_status(swapper), 0) << row.what << ": the other user's swaps did not end between two";
        EXPECT_EQ(ran, done) << row.what << ": runs that did not end with status 0 or 1";
        EXPECT_EQ(dir.read("vault/passwd"), kDocOut) << row.what;
        EXPECT_EQ(owner_of(victim), victim_owner) << row.what;
        EXPECT_EQ(dir.names("vault"), (Names{"passwd"})) << row.what;
        EXPECT_EQ(dir.names("attic"), (Names{"report.out", "spare"})) << row.what;
    }
}

// A link that another user planted in a sticky folder open to all is not
// followed by anyone but that user and the folder's owner, as the system
// itself would have it; elsewhere links are followed as ever.
TEST(ReplaceLinks, LinksPlantedInAStickyFolderAreRefused) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the link is planted as nobody");
    struct Row {
        const char* what;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        const char* dest;  // in the test folder
        RunResult want;
        const char* dest_after;  // nullptr: not there
    };
    const Row rows[] = {
        {"another's link to a file",
         01777,
         0,
         kNobody,
         "victim.txt",
         {1, could_not_open("pub/report.out", kPermissionDenied)},
         kOld},
        {"another's dangling link",
         01777,
         0,
         kNobody,
         "made.txt",
         {1, could_not_open("pub/report.out", kPermissionDenied)},
         nullptr},
        {"one's own link", 01777, 0, 0, "victim.txt", {0, tilde_notice("pub/report.out")}, kDocOut},
        {"the folder owner's link",
         01777,
         kNobody,
         kNobody,
         "victim.txt",
         {0, tilde_notice("pub/report.out")},
         kDocOut},
        {"another's link where the folder is not sticky",
         0777,
         0,
         kNobody,
         "victim.txt",
         {0, tilde_notice("pub/report.out")},
         kDocOut},
        {"another's link where the sticky folder is not open to all",
         01775,
         0,
         kNobody,
         "victim.txt",
         {0, tilde_notice("pub/report.out")},
         kDocOut},
        {"one's own link in another's folder",
         01777,
         kDaemon,
         0,
         "victim.txt",
         {0, tilde_notice("pub/report.out")},
         kDocOut},
    };
    for (const Row& row : rows) {
        TempDir dir;
        open_to_others(dir);
        dir.write("victim.txt", kOld);
        make_dir(dir.file("pub"), row.folder_mode);
        ASSERT_EQ(::chown(dir.file("pub").c_str(), row.folder_owner, kNogroup), 0);
        const std::string dest = dir.file(row.dest);
        const std::string link = dir.file("pub/report.out");
        // Made here and given away: not every owner may write the folder.
        ASSERT_EQ(::symlink(dest.c_str(), link.c_str()), 0) << row.what;
        ASSERT_EQ(::lchown(link.c_str(), row.link_owner, row.link_owner == 0 ? 0 : kNogroup), 0) << row.what;
        RunResult r = run_tamrel(dir.path(), {"in.txt", "pub/report.out"});
        EXPECT_EQ(r, row.want) << row.what << ": " << visible(r.out);
        EXPECT_EQ(dir.read(row.dest), row.dest_after ? row.dest_after : "<missing>") << row.what;
        EXPECT_EQ(dir.names("pub"), (Names{"report.out"})) << row.what;
    }
}

// The same rule for a link to a folder on the way to the output: another
// user's link in a sticky folder open to all leads nowhere, whether it is
// named in the path or met through another link.
TEST(ReplaceLinks, LinksToFoldersOnTheWayAreHeldToTheSameRule) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the link is planted as nobody");
    struct Row {
        const char* what;
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t link_owner;
        const char* output;
        RunResult want;
        bool followed;  // the output made in the folder the link points to
    };
    const Row rows[] = {
        {"another's link",
         01777,
         0,
         kNobody,
         "pub/way/out.txt",
         {1, could_not_open("pub/way/out.txt", kPermissionDenied)},
         false},
        {"another's link, through a link of one's own",
         01777,
         0,
         kNobody,
         "mine/way/out.txt",
         {1, could_not_open("mine/way/out.txt", kPermissionDenied)},
         false},
        {"another's link, further on",
         01777,
         0,
         kNobody,
         "pub/way/../vault/out.txt",
         {1, could_not_open("pub/way/../vault/out.txt", kPermissionDenied)},
         false},
        {"one's own link", 01777, 0, 0, "pub/way/out.txt", {0, tilde_notice("pub/way/out.txt")}, true},
        {"the folder owner's link",
         01777,
         kNobody,
         kNobody,
         "pub/way/out.txt",
         {0, tilde_notice("pub/way/out.txt")},
         true},
        {"another's link where the folder is not sticky",
         0777,
         0,
         kNobody,
         "pub/way/out.txt",
         {0, tilde_notice("pub/way/out.txt")},
         true},
    };
    for (const Row& row : rows) {
        TempDir dir;
        open_to_others(dir);
        make_dir(dir.file("vault"), 0700);
        make_dir(dir.file("pub"), row.folder_mode);
        ASSERT_EQ(::chown(dir.file("pub").c_str(), row.folder_owner, kNogroup), 0);
        ASSERT_EQ(::symlink("pub", dir.file("mine").c_str()), 0);
        const std::string dest = dir.file("vault");
        const std::string link = dir.file("pub/way");
        ASSERT_TRUE(as_user(row.link_owner, row.link_owner == 0 ? 0 : kNogroup, [&] {
            return ::symlink(dest.c_str(), link.c_str()) == 0;
        })) << row.what;
        RunResult r = run_tamrel(dir.path(), {"in.txt", row.output});
        EXPECT_EQ(r, row.want) << row.what << ": " << visible(r.out);
        EXPECT_EQ(dir.names("vault"), row.followed ? Names{"out.txt"} : Names{}) << row.what;
        EXPECT_EQ(dir.names("pub"), (Names{"way"})) << row.what;
    }
}

// ---- Standard output's own file ----------------------------------------------

// Named as the output, the file that standard output (or standard error)
// already is gets the text through that stream, where the stream is: ">"
// and ">>" keep what they should, and the notice follows the text.
TEST(ReplaceStandardOutput, ItsOwnFileIsWrittenThroughItAtItsPosition) {
    SKIP_UNLESS_LINUX_BINARY();
    struct Row {
        const char* what;
        const char* output;
        const char* redirect;  // how the shell opens log.txt
        std::string want;
    };
    const std::string before = "earlier lines\r\n";
    const Row rows[] = {
        {"/dev/stdout, >", "/dev/stdout", ">", kDocOut + tilde_notice("/dev/stdout")},
        {"/dev/stdout, >>", "/dev/stdout", ">>", before + kDocOut + tilde_notice("/dev/stdout")},
        {"/proc/self/fd/1, >>", "/proc/self/fd/1", ">>", before + kDocOut + tilde_notice("/proc/self/fd/1")},
        {"its own name, >", "log.txt", ">", kDocOut + tilde_notice("log.txt")},
        {"its own name, >>", "log.txt", ">>", before + kDocOut + tilde_notice("log.txt")},
        {"a link to it, >>", "link.txt", ">>", before + kDocOut + tilde_notice("link.txt")},
        {"/dev/stderr, 2>>", "/dev/stderr", "2>>", before + kDocOut},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        dir.write("log.txt", before);
        ASSERT_EQ(::symlink("log.txt", dir.file("link.txt").c_str()), 0);
        std::vector<std::string> cmd = {"/bin/sh", "-c",
                                        "exec \"$@\" " + std::string(row.redirect) + " log.txt", "sh"};
        for (const std::string& a : tamrel_command({"in.txt", row.output})) cmd.push_back(a);
        EXPECT_EQ(run_in(dir.path(), cmd), 0) << row.what;
        EXPECT_EQ(visible(dir.read("log.txt")), visible(row.want)) << row.what;
        EXPECT_EQ(dir.names(), (Names{"codevals", "in.txt", "link.txt", "log.txt"})) << row.what;
    }
}

// ---- Another user's file in a folder shared with a group ----------------------

// nobody converts into a file whose owner or group a new file of theirs
// could not have: daemon's file in a folder shared with the group users,
// or nobody's own file that has a group nobody is not in. The file keeps
// both: it is written directly.
TEST(ReplaceOwner, AnExistingOutputKeepsItsOwnerAndGroup) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the files are daemon's and nobody's, with the group users, and the run is nobody's");
    struct Row {
        const char* what;
        uid_t folder_owner;
        gid_t folder_group;
        mode_t folder_mode;
        Owner file;
        const char* groups;  // nobody's supplementary groups; "" for none
    };
    const Row rows[] = {
        {"another member's file in a group folder", 0, kUsers, 0770, {kDaemon, kUsers, 0660}, "100"},
        {"one's own file with a group one is not in", kNobody, kNogroup, 0755, {kNobody, kUsers, 0640}, ""},
    };
    BinaryForAll binary;
    ASSERT_TRUE(binary.ok());
    for (const Row& row : rows) {
        TempDir dir;
        open_to_others(dir);
        make_dir(dir.file("team"), row.folder_mode);
        ASSERT_EQ(::chown(dir.file("team").c_str(), row.folder_owner, row.folder_group), 0);
        dir.write("team/out.txt", kOld);
        ASSERT_EQ(::chown(dir.file("team/out.txt").c_str(), row.file.uid, row.file.gid), 0);
        ASSERT_EQ(::chmod(dir.file("team/out.txt").c_str(), row.file.mode), 0);
        int status = run_in(dir.path(), binary.as(kNobody, {"in.txt", "team/out.txt"}, row.groups),
                            dir.file("run.log"));
        if (status == 126 || status == 127) GTEST_SKIP() << "could not run the binary as nobody";
        EXPECT_EQ(status, 0) << row.what;
        EXPECT_EQ(dir.read("run.log"), tilde_notice("team/out.txt")) << row.what;
        EXPECT_EQ(dir.read("team/out.txt"), kDocOut) << row.what;
        EXPECT_EQ(owner_of(dir.file("team/out.txt")), row.file) << row.what;
        EXPECT_EQ(dir.names("team"), (Names{"out.txt"})) << row.what;
    }
}

// Root converts into other users' files: each is replaced by a new file
// with the old one's owner, group and mode, so that a second name of the
// old file still holds what it held.
TEST(ReplaceOwner, RootReplacesAnotherUsersFileByOneOfTheirs) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("the files are daemon's and nobody's");
    struct Row {
        const char* what;
        Owner folder;
        Owner file;
    };
    const Row rows[] = {
        {"daemon's file in root's folder", {0, 0, 0755}, {kDaemon, kUsers, 0640}},
        {"nobody's file in nobody's folder", {kNobody, kNogroup, 0700}, {kNobody, kNogroup, 0600}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        make_dir(dir.file("team"), row.folder.mode);
        ASSERT_EQ(::chown(dir.file("team").c_str(), row.folder.uid, row.folder.gid), 0);
        dir.write("team/out.txt", kOld);
        ASSERT_EQ(::chown(dir.file("team/out.txt").c_str(), row.file.uid, row.file.gid), 0);
        ASSERT_EQ(::chmod(dir.file("team/out.txt").c_str(), row.file.mode), 0);
        ASSERT_EQ(::link(dir.file("team/out.txt").c_str(), dir.file("old.txt").c_str()), 0);
        EXPECT_EQ(run_in(dir.path(), tamrel_command({"in.txt", "team/out.txt"}), dir.file("run.log")), 0)
            << row.what;
        EXPECT_EQ(dir.read("run.log"), tilde_notice("team/out.txt")) << row.what;
        EXPECT_EQ(dir.read("team/out.txt"), kDocOut) << row.what;
        EXPECT_EQ(owner_of(dir.file("team/out.txt")), row.file) << row.what;
        EXPECT_EQ(dir.read("old.txt"), kOld) << row.what;
        EXPECT_EQ(dir.names("team"), (Names{"out.txt"})) << row.what;
    }
}

// An access control list as the system stores it: a version, then entries
// of a tag, the rights and the user or group they name.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t rights;
    std::uint32_t id;
};

std::string acl_bytes(const std::vector<AclEntry>& entries) {
    auto put = [](std::string& out, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    std::string out;
    put(out, 2, 4);
    for (const AclEntry& e : entries) {
        put(out, e.tag, 2);
        put(out, e.rights, 2);
        put(out, e.id, 4);
    }
    return out;
}

std::string acl_of(const std::string& path) {
    char buf[1024];
    ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
    return n < 0 ? "<none>" : std::string(buf, static_cast<std::size_t>(n));
}

// A file whose list keeps its own group out while the permission bits show
// the list's mask: the new file has the same list, not bits that would let
// the group in.
TEST(ReplaceOwner, AnAccessControlListIsKept) {
    SKIP_UNLESS_LINUX_BINARY();
    constexpr std::uint16_t kOwnerTag = 0x01, kUserTag = 0x02, kGroupTag = 0x04, kNamedGroupTag = 0x08,
                            kMaskTag = 0x10, kOtherTag = 0x20;
    constexpr std::uint32_t kNoId = 0xffffffff;
    struct Row {
        const char* what;
        std::vector<AclEntry> list;
        mode_t mode;  // as the list shows it
    };
    const Row rows[] = {
        {"a second user may write, the group nothing",
         {{kOwnerTag, 6, kNoId},
          {kUserTag, 6, kDaemon},
          {kGroupTag, 0, kNoId},
          {kMaskTag, 6, kNoId},
          {kOtherTag, 0, kNoId}},
         0660},
        {"a second group may read, the group nothing",
         {{kOwnerTag, 6, kNoId},
          {kGroupTag, 0, kNoId},
          {kNamedGroupTag, 4, kUsers},
          {kMaskTag, 4, kNoId},
          {kOtherTag, 0, kNoId}},
         0640},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        dir.write("out.txt", kOld);
        const std::string list = acl_bytes(row.list);
        if (::setxattr(dir.file("out.txt").c_str(), "system.posix_acl_access", list.data(), list.size(), 0) !=
            0)
            GTEST_SKIP() << "needs a file system with access control lists";
        ASSERT_EQ(owner_of(dir.file("out.txt")).mode, row.mode) << row.what;
        RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
        EXPECT_EQ(r, (RunResult{0, tilde_notice("out.txt")})) << row.what << ": " << visible(r.out);
        EXPECT_EQ(dir.read("out.txt"), kDocOut) << row.what;
        EXPECT_EQ(owner_of(dir.file("out.txt")).mode, row.mode) << row.what;
        EXPECT_EQ(visible(acl_of(dir.file("out.txt"))), visible(list)) << row.what;
        EXPECT_EQ(dir.names(), (Names{"codevals", "in.txt", "out.txt"})) << row.what;
    }
}

// ---- Out of memory -------------------------------------------------------------

// Under a limit on address space, a line without end or a code left open
// over a long paragraph can't be held: the run says so and fails, and the
// old output stays.
TEST(ReplaceMemory, RunningOutIsAFailureThatKeepsTheOldOutput) {
    SKIP_UNLESS_LINUX_BINARY();
#ifdef TAMREL_SANITIZED
    // The sanitizers' allocator reserves far more address space than a
    // memory limit leaves, and does not throw when it runs out.
    GTEST_SKIP()
        << "needs a build without AddressSanitizer: its allocator does not throw under a memory limit";
#endif
    constexpr long kLimitKib = 48 * 1024;
    struct Row {
        const char* what;
        std::vector<std::string> args;
        const char* named;
    };
    const Row rows[] = {
        {"/dev/zero as the input", {"/dev/zero", "out.txt"}, "/dev/zero"},
        {"a sparse file of 64 GiB", {"sparse.bin", "out.txt"}, "sparse.bin"},
        {"/dev/zero as the table", {"-t", "/dev/zero", "in.txt", "out.txt"}, "/dev/zero"},
        {"/dev/zero as the tag table", {"-m", "--tags", "/dev/zero", "in.txt", "out.txt"}, "/dev/zero"},
        {"/dev/zero as the tag table of many documents",
         {"-m", "--tags=/dev/zero", "-o", "results", "in.txt"},
         "/dev/zero"},
        {"a code left open over 64 MiB of lines", {"open.txt", "out.txt"}, "open.txt"},
    };
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", kDoc);
    int fd = ::open(dir.file("sparse.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
    ::close(fd);
    {
        std::string open_code = "@BODY TEXT = <B\r\n";
        const std::string line = std::string(1000, 'x') + "\r\n";
        std::FILE* f = std::fopen(dir.file("open.txt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(open_code.data(), 1, open_code.size(), f);
        for (int i = 0; i < 64 * 1024; ++i) std::fwrite(line.data(), 1, line.size(), f);
        ASSERT_EQ(std::fclose(f), 0);
    }
    for (const Row& row : rows) {
        dir.write("out.txt", kOld);
        std::vector<std::string> cmd = {"/bin/sh", "-c",
                                        "ulimit -v " + std::to_string(kLimitKib) + " && exec \"$@\"", "sh"};
        for (const std::string& a : tamrel_command(row.args)) cmd.push_back(a);
        int status = run_in(dir.path(), cmd, dir.file("run.log"));
        EXPECT_EQ(status, 1) << row.what;
        EXPECT_EQ(dir.read("run.log"), not_enough_memory(row.named)) << row.what;
        EXPECT_EQ(dir.read("out.txt"), kOld) << row.what;
        EXPECT_EQ(dir.names(), (Names{"codevals", "in.txt", "open.txt", "out.txt", "run.log", "sparse.bin"}))
            << row.what;
    }
}

// ---- The folder or the name changing under the run ----------------------------

// The input comes through a FIFO, so that the run waits, its temporary
// file made, while the test changes things; then the input ends, or a
// signal ends the run.
class SlowRun {
public:
    SlowRun(const TempDir& dir, const std::vector<std::string>& args) {
        ::signal(SIGPIPE, SIG_IGN);
        fifo_path_ = dir.file("in.fifo");
        if (::mkfifo(fifo_path_.c_str(), 0600) != 0) return;
        StartOptions options;
        options.out_file = dir.file("run.log");
        pid_ = start_in(dir.path(), tamrel_command(args), options);
        fifo_ = ::open(fifo_path_.c_str(), O_WRONLY);
        const std::string piece = std::string(kDoc) + std::string(4000, 'y') + "\r\n";
        for (int i = 0; i < 300 && fifo_ >= 0; ++i) {
            if (::write(fifo_, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
        }
    }
    ~SlowRun() { finish(SIGKILL); }
    SlowRun(const SlowRun&) = delete;
    SlowRun& operator=(const SlowRun&) = delete;

    bool started() const { return pid_ > 0 && fifo_ >= 0; }
    // Ends the input, or sends `sig` first; the exit status, or 128 + signal.
    int finish(int sig = 0) {
        if (pid_ <= 0) return -1;
        if (sig != 0) ::kill(pid_, sig);
        if (fifo_ >= 0) ::close(fifo_);
        fifo_ = -1;
        const int status = wait_status(pid_);
        pid_ = -1;
        return status;
    }

private:
    std::string fifo_path_;
    pid_t pid_ = -1;
    int fifo_ = -1;
};

bool wait_for_names(const TempDir& dir, const std::string& sub, std::size_t count) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (dir.names(sub).size() >= count) return true;
        ::usleep(10000);
    }
    return false;
}

std::string slow_run_text() {
    std::string text;
    const std::string piece = std::string(kDocOut) + std::string(4000, 'y') + "\r\n";
    for (int i = 0; i < 300; ++i) text += piece;
    return text;
}

TEST(ReplaceUnderTheRun, FolderRenamedDuringTheRun) {
    SKIP_UNLESS_LINUX_BINARY();
    struct Row {
        const char* what;
        int sig;  // 0: the input ends
        int status;
        bool replaced;
    };
    const Row rows[] = {
        {"the run completes", 0, 0, true},
        {"SIGTERM ends the run", SIGTERM, 128 + SIGTERM, false},
        {"SIGINT ends the run", SIGINT, 128 + SIGINT, false},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
        dir.write("sub/out.txt", kOld);
        SlowRun run(dir, {"in.fifo", "sub/out.txt"});
        ASSERT_TRUE(run.started()) << row.what;
        ASSERT_TRUE(wait_for_names(dir, "sub", 2)) << row.what << ": no temporary file";
        ASSERT_EQ(::rename(dir.file("sub").c_str(), dir.file("moved").c_str()), 0);
        EXPECT_EQ(run.finish(row.sig), row.status) << row.what;
        EXPECT_EQ(first_difference(dir.read("moved/out.txt"), row.replaced ? slow_run_text() : kOld), "equal")
            << row.what;
        EXPECT_EQ(dir.names("moved"), (Names{"out.txt"})) << row.what;
    }
}

// An output removed meanwhile is not put back: its name no longer holds
// what the run set out to replace.
TEST(ReplaceUnderTheRun, OutputRemovedDuringTheRunIsNotPutBack) {
    SKIP_UNLESS_LINUX_BINARY();
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("out.txt", kOld);
    SlowRun run(dir, {"in.fifo", "out.txt"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(wait_for_names(dir, "", 5)) << "no temporary file";
    ASSERT_EQ(::unlink(dir.file("out.txt").c_str()), 0);
    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(dir.read("run.log"), could_not_write("out.txt", kReplacedDuringTheRun));
    EXPECT_EQ(dir.names(), (Names{"codevals", "in.fifo", "run.log"}));
}

// Another file put in the output's place meanwhile is not replaced: the
// run fails and that file stays.
TEST(ReplaceUnderTheRun, OutputReplacedDuringTheRunIsLeftAlone) {
    // Also under the emulator: the Windows build checks the name again too.
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("out.txt", kOld);
    SlowRun run(dir, {"in.fifo", "out.txt"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(wait_for_names(dir, "", 5)) << "no temporary file";
    dir.write("other.txt", "someone else's\r\n");
    ASSERT_EQ(::rename(dir.file("other.txt").c_str(), dir.file("out.txt").c_str()), 0);
    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(dir.read("run.log"), could_not_write("out.txt", kReplacedDuringTheRun));
    EXPECT_EQ(dir.read("out.txt"), "someone else's\r\n");
    EXPECT_EQ(dir.names(), (Names{"codevals", "in.fifo", "out.txt", "run.log"}));
}

// A new output has no name until it is finished. A file put at its name
// meanwhile is replaced by it, as it always was; a run that a signal ends
// leaves that file alone and nothing of its own.
TEST(ReplaceUnderTheRun, NameOfANewOutputTakenDuringTheRun) {
    SKIP_UNLESS_LINUX_BINARY();
    struct Row {
        const char* what;
        int sig;  // 0: the input ends
        int status;
        bool replaced;
    };
    const Row rows[] = {
        {"the run completes", 0, 0, true},
        {"SIGTERM ends the run", SIGTERM, 128 + SIGTERM, false},
        {"SIGINT ends the run", SIGINT, 128 + SIGINT, false},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        SlowRun run(dir, {"in.fifo", "out.txt"});
        ASSERT_TRUE(run.started()) << row.what;
        EXPECT_EQ(dir.names(), (Names{"codevals", "in.fifo", "run.log"})) << row.what;
        dir.write("out.txt", kOld);
        EXPECT_EQ(run.finish(row.sig), row.status) << row.what;
        EXPECT_EQ(first_difference(dir.read("out.txt"), row.replaced ? slow_run_text() : kOld), "equal")
            << row.what;
        EXPECT_EQ(dir.names(), (Names{"codevals", "in.fifo", "out.txt", "run.log"})) << row.what;
    }
}

// Where the file system makes no file without a name, a new output is
// written through a temporary name, and a signal that ends the run
// removes it.
TEST(ReplaceUnderTheRun, NewOutputWhereNoFileIsMadeWithoutAName) {
    SKIP_UNLESS_LINUX_BINARY();
    struct Row {
        const char* what;
        int sig;  // 0: the input ends
        int status;
        Names left;
    };
    const Row rows[] = {
        {"the run completes", 0, 0, {"codevals", "in.fifo", "out.txt", "run.log"}},
        {"SIGTERM ends the run", SIGTERM, 128 + SIGTERM, {"codevals", "in.fifo", "run.log"}},
        {"SIGINT ends the run", SIGINT, 128 + SIGINT, {"codevals", "in.fifo", "run.log"}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        ScopedPreload preload(NO_UNNAMED_FILES);
        SlowRun run(dir, {"in.fifo", "out.txt"});
        ASSERT_TRUE(run.started()) << row.what;
        const Names during = dir.names();
        EXPECT_EQ(during.size(), 4U) << row.what << ": no temporary file";
        EXPECT_EQ(run.finish(row.sig), row.status) << row.what;
        EXPECT_EQ(dir.names(), row.left) << row.what;
        if (row.sig == 0) {
            EXPECT_EQ(first_difference(dir.read("out.txt"), slow_run_text()), "equal");
        }
    }
}

// Where the system links no file by its descriptor alone (Linux before
// 6.10, to an ordinary user), a new output without a name is linked
// through /proc/self/fd: it takes its name at the end, no temporary name
// shows meanwhile, and a signal that ends the run leaves nothing.
TEST(ReplaceUnderTheRun, NewOutputLinkedThroughProcWhereNoDescriptorAloneIs) {
    SKIP_UNLESS_LINUX_BINARY();
    struct Row {
        const char* what;
        int sig;  // 0: the input ends
        int status;
        Names left;
    };
    const Row rows[] = {
        {"the run completes", 0, 0, {"codevals", "in.fifo", "out.txt", "run.log"}},
        {"SIGTERM ends the run", SIGTERM, 128 + SIGTERM, {"codevals", "in.fifo", "run.log"}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        ScopedPreload preload(NO_LINK_BY_DESCRIPTOR);
        SlowRun run(dir, {"in.fifo", "out.txt"});
        ASSERT_TRUE(run.started()) << row.what;
        EXPECT_EQ(dir.names(), (Names{"codevals", "in.fifo", "run.log"}))
            << row.what << ": no temporary file";
        EXPECT_EQ(run.finish(row.sig), row.status) << row.what;
        EXPECT_EQ(dir.names(), row.left) << row.what;
        if (row.sig == 0) {
            EXPECT_EQ(first_difference(dir.read("out.txt"), slow_run_text()), "equal");
        }
    }
}

// ---- Descriptors ----------------------------------------------------------------

std::size_t open_descriptors() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += !entry.path().empty();
    return n;
}

// Many documents go through one process in archive mode: an output that
// is refused, or that fails at its commit, leaves no descriptor open.
TEST(ReplaceDescriptors, NoneLeftOpenByARefusedOrFailedOutput) {
    SKIP_UNLESS_LINUX_BINARY();
    constexpr int kTimes = 20;
    struct Row {
        const char* what;
        const char* output;
        bool descriptors_run_out;  // at the commit, once the output is made
    };
    const Row rows[] = {
        {"a loop of links", "loop1", false},
        {"a loop of links on the way to the output", "loop1/out.txt", false},
        // An existing output: a new one takes no descriptor more to commit.
        {"no descriptor left for the commit", "out.txt", true},
    };
    for (const Row& row : rows) {
        TempDir dir;
        ASSERT_EQ(::symlink("loop2", dir.file("loop1").c_str()), 0);
        ASSERT_EQ(::symlink("loop1", dir.file("loop2").c_str()), 0);
        if (row.descriptors_run_out) dir.write("out.txt", "old\r\n");
        const std::size_t before = open_descriptors();
        for (int i = 0; i < kTimes; ++i) {
            tamrel::OutputFile out;
            const bool made = out.create(dir.file(row.output).c_str());
            ASSERT_EQ(made, row.descriptors_run_out) << row.what;
            if (!made) continue;
            ASSERT_TRUE(out.write_all(reinterpret_cast<const tamrel::Byte*>(kDocOut), sizeof kDocOut - 1));
            struct rlimit was {};
            ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
            const int lowest_free = ::dup(0);
            ::close(lowest_free);
            struct rlimit none_more = was;
            none_more.rlim_cur = static_cast<rlim_t>(lowest_free);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_more), 0);
            const bool committed = out.commit();
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
            EXPECT_FALSE(committed) << row.what;
        }
        EXPECT_EQ(open_descriptors(), before) << row.what;
        const Names left =
            row.descriptors_run_out ? Names{"loop1", "loop2", "out.txt"} : Names{"loop1", "loop2"};
        EXPECT_EQ(dir.names(), left) << row.what;
        if (row.descriptors_run_out) {
            EXPECT_EQ(dir.read("out.txt"), "old\r\n") << row.what;
        }
    }
}

// ---- Long paths and bound files --------------------------------------------

// A folder path so long that its name with a temporary file's added would
// pass what the system takes in one path, while the output's own does not.
TEST(ReplacePaths, OutputWhoseFolderPathIsNearTheLimit) {
    SKIP_UNLESS_LINUX_BINARY();
    constexpr std::size_t kFolderLength = 4085;  // + "/.tamrel-XXXXXX" passes 4095
    constexpr std::size_t kPart = 200;
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", kDoc);
    std::string folder;
    int at = ::open(dir.path().c_str(), O_DIRECTORY);
    ASSERT_GE(at, 0);
    while (folder.size() < kFolderLength) {
        std::size_t left = kFolderLength - folder.size() - (folder.empty() ? 0 : 1);
        std::string part(left < kPart + 56 ? left : kPart, 'd');
        folder += (folder.empty() ? "" : "/") + part;
        ASSERT_EQ(::mkdirat(at, part.c_str(), 0755), 0);
        int next = ::openat(at, part.c_str(), O_DIRECTORY);
        ::close(at);
        at = next;
        ASSERT_GE(at, 0);
    }
    ASSERT_EQ(folder.size(), kFolderLength);
    struct Row {
        const char* what;
        bool existing;
    };
    for (const Row& row : {Row{"a new output", false}, Row{"an existing output", true}}) {
        ::unlinkat(at, "out.txt", 0);
        if (row.existing) {
            int fd = ::openat(at, "out.txt", O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(::write(fd, kOld, sizeof kOld - 1), static_cast<ssize_t>(sizeof kOld - 1));
            ::close(fd);
        }
        const std::string out = folder + "/out.txt";
        RunResult r = run_tamrel(dir.path(), {"in.txt", out});
        EXPECT_EQ(r, (RunResult{0, tilde_notice(out)})) << row.what << ": " << visible(r.out);
        char buf[256] = {};
        int fd = ::openat(at, "out.txt", O_RDONLY);
        ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), kDocOut) << row.what;
    }
    ::close(at);
}

// However the output's folder is named on the way (links, "." and "..",
// doubled slashes), the output is made in the folder the name leads to; a
// name on the way that is no folder fails, and nothing is made.
TEST(ReplacePaths, FolderNamedOnTheWayInManyForms) {
    SKIP_UNLESS_LINUX_BINARY();
    struct Row {
        const char* output;
        int status;
        std::string reason;  // of a failure
    };
    const Row rows[] = {
        {"a/b/out.txt", 0, ""},
        {"./a//b/./out.txt", 0, ""},
        {"a/../a/b/out.txt", 0, ""},
        {"a/to-b/out.txt", 0, ""},
        {"a/to-b/../b/out.txt", 0, ""},
        {"to-a/b/out.txt", 0, ""},
        {"f.txt/b/out.txt", 1, kNotAFolder},
        {"a/missing/out.txt", 1, kNoSuchFile},
        {"a/b/f-link/out.txt", 1, kNotAFolder},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("codevals", kCodevals);
        dir.write("in.txt", kDoc);
        dir.write("f.txt", kOld);
        make_dir(dir.file("a"), 0755);
        make_dir(dir.file("a/b"), 0755);
        ASSERT_EQ(::symlink("b", dir.file("a/to-b").c_str()), 0);
        ASSERT_EQ(::symlink("a", dir.file("to-a").c_str()), 0);
        ASSERT_EQ(::symlink("../../f.txt", dir.file("a/b/f-link").c_str()), 0);
        RunResult r = run_tamrel(dir.path(), {"in.txt", row.output});
        const RunResult want = row.status == 0 ? RunResult{0, tilde_notice(row.output)}
                                               : RunResult{1, could_not_open(row.output, row.reason)};
        EXPECT_EQ(r, want) << row.output << ": " << visible(r.out);
        EXPECT_EQ(dir.names("a/b"), row.status == 0 ? (Names{"f-link", "out.txt"}) : (Names{"f-link"}))
            << row.output;
        if (row.status == 0) {
            EXPECT_EQ(dir.read("a/b/out.txt"), kDocOut) << row.output;
        }
        EXPECT_EQ(dir.read("f.txt"), kOld) << row.output;
    }
}

// A file bound onto the output's name, as containers have them, can't be
// renamed over: the finished text goes into it.
TEST(ReplacePaths, BoundFileIsWrittenIntoOnceTheRunIsDone) {
    SKIP_UNLESS_LINUX_BINARY();
    SKIP_UNLESS_ROOT("binds a file onto another");
    TempDir dir;
    dir.write("codevals", kCodevals);
    dir.write("in.txt", kDoc);
    dir.write("source.txt", kOld);
    dir.write("out.txt", "");
    if (::mount(dir.file("source.txt").c_str(), dir.file("out.txt").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "needs root: no bind mount can be made here";
    RunResult r = run_tamrel(dir.path(), {"in.txt", "out.txt"});
    EXPECT_EQ(r, (RunResult{0, tilde_notice("out.txt")})) << visible(r.out);
    EXPECT_EQ(dir.read("out.txt"), kDocOut);
    EXPECT_EQ(dir.names(), (Names{"codevals", "in.txt", "out.txt", "source.txt"}));
    ::umount2(dir.file("out.txt").c_str(), MNT_DETACH);
    EXPECT_EQ(dir.read("source.txt"), kDocOut);
}

}  // namespace
