// The output opened: written as it is, or replaced by a temporary file
// that takes the old one's owner, group, mode and access list (POSIX).

#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "platform/output_policy.h"
#include "shared.h"

namespace tamrel {

using namespace posix;

namespace {

// A temporary file that replaces another is readable by us alone until it
// has the other's owner and mode.
constexpr mode_t kPrivateMode = 0600;
constexpr int kTempAttempts = 100;

// The standard stream (1 or 2) whose file `st` is, or -1.
int standard_stream_of(const struct stat& st) {
    for (int fd = 1; fd <= 2; ++fd) {
        struct stat other {};
        if (::fstat(fd, &other) == 0 && same_identity(st, other)) return fd;
    }
    return -1;
}

bool is_folder_refusal(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// The standard stream whose file the entry is, or -1.
int stream_named(const Entry& entry) {
    struct stat seen = entry.st;
    if (entry.system_follows && ::fstatat(entry.dir, entry.name.c_str(), &seen, 0) != 0) return -1;
    return standard_stream_of(seen);
}

// A device or a FIFO, written as it is; a link of /proc's is the system's
// to follow, any other link was followed already.
int open_not_regular(const Entry& entry) {
    const int follow = entry.system_follows ? 0 : O_NOFOLLOW;
    return ::openat(entry.dir, entry.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | follow, 0666);
}

// The existing output open for writing, provided it is still the file
// looked at; -1 otherwise.
int open_same_file(const Entry& entry) {
    int fd = ::openat(entry.dir, entry.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && same_identity(opened, entry.st)) return fd;
    if (fd >= 0) close_fd(fd);
    return -1;
}

// The access control list of `from`, if it has one, given to `to`: without
// it, the permission bits of a file that has one would open it to its
// group (they show the list's mask, not the group's own rights).
bool copy_access_list(int from, int to) {
#ifdef __linux__
    constexpr char kAccessList[] = "system.posix_acl_access";
    const ssize_t size = ::fgetxattr(from, kAccessList, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP;
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(from, kAccessList, list.data(), list.size());
    return got == size && ::fsetxattr(to, kAccessList, list.data(), list.size(), 0) == 0;
#else
    (void)from;
    (void)to;
    return true;
#endif
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const char* path) {
    errno = 0;
    if (open_output(path)) return true;
    error_ = errno != 0 ? errno : EIO;
    return false;
}

// The output's system calls, as the policy of output_policy.h asks for
// them.
struct OutputSystem {
    OutputFile& out;
    Entry entry;
    unsigned mode = 0;  // the replacement's
    int stream = -1;

    // What the entry holds, where something does.
    OutputFound found() {
        stream = stream_named(entry);
        if (stream >= 0) return OutputFound::stream;
        if (entry.system_follows || !S_ISREG(entry.st.st_mode)) return OutputFound::not_regular;
        mode = entry.st.st_mode & 0777 & out.most_mode_;
        return OutputFound::regular;
    }
    bool use_stream() {
        out.fd_ = stream;
        out.own_fd_ = false;
        return true;
    }
    bool write_as_it_is() {
        out.fd_ = open_not_regular(entry);
        return out.fd_ >= 0;
    }
    bool keep_existing() {
        out.existing_ = open_same_file(entry);
        if (out.existing_ < 0) return false;
        out.existing_dev_ = static_cast<unsigned long long>(entry.st.st_dev);
        out.existing_ino_ = static_cast<unsigned long long>(entry.st.st_ino);
        return true;
    }
    bool must_write_in_place() const {
        return out.existing_ >= 0 && sticky_keeps_others_files(out.dir_, entry.st);
    }
    bool write_in_place() { return out.write_existing_directly(); }
    // A new output's file may have its mode from the start: there is no
    // other owner's file whose rights it could show before they are set.
    bool make_temp() { return out.make_temp(out.existing_ < 0 ? static_cast<mode_t>(mode) : kPrivateMode); }
    static bool refused() { return is_folder_refusal(errno); }
    void note_refused(bool refused) { out.folder_refused_ = refused; }
    bool replace() {
        if (out.existing_ >= 0 && !out.give_new_file_the_old_ones_place()) {
            // Replaced by a file of ours, another's file would be lost to them;
            // one with a list of rights, opened to its group.
            out.discard_temp();
            return out.write_existing_directly();
        }
        if (out.existing_ >= 0 && ::fchmod(out.fd_, static_cast<mode_t>(mode)) != 0) {
            // A replacement that can't have the output's mode is no replacement.
            out.discard_temp();
            return out.existing_ >= 0 && out.write_existing_directly();
        }
        return true;
    }
};

bool OutputFile::open_output(const char* path) {
    OutputSystem system{*this, {}};
    const bool found = resolve(path, system.entry);
    dir_ = system.entry.dir;
    name_ = system.entry.name;
    if (!found) return false;
    if (system.entry.exists) return open_output_as_policy(system, system.found());
    system.mode = new_file_mode();
    return open_output_as_policy(system, OutputFound::nothing);
}

bool OutputFile::create_in(const ResultFolder& folder, const char* name, unsigned most_mode) {
    errno = 0;
    if (open_result(folder, name, most_mode)) return true;
    if (error_ == kNoReason) error_ = errno != 0 ? errno : EIO;
    return false;
}

bool OutputFile::open_result(const ResultFolder& folder, const char* name, unsigned most_mode) {
    link_ = false;
    if (folder.fd_ < 0) return false;
    dir_ = folder.fd_;
    own_dir_ = false;
    name_ = name;
    most_mode_ = most_mode & kAllModeBits;
    OutputSystem system{*this, {}};
    system.entry.dir = dir_;
    system.entry.name = name_;
    system.mode = new_file_mode() & most_mode_;
    // In a folder this run made, only the plan's own results are made, each
    // once: there is nothing to look at.
    if (folder.made_) return open_output_as_policy(system, OutputFound::nothing);
    struct stat& st = system.entry.st;
    if (::fstatat(dir_, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && open_output_as_policy(system, OutputFound::nothing);
    if (S_ISLNK(st.st_mode)) {
        link_ = true;
        errno = ELOOP;
        return false;
    }
    // A FIFO or a device would be written as it is, and a FIFO waits.
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        error_ = kNotARegularFile;
        return false;
    }
    system.entry.exists = true;
    return open_output_as_policy(system, system.found());
}

// The owner, group and access control list of the file it replaces; at
// least the group where only that is allowed. False when any could not be
// kept: the old file's permission bits would then be another owner's or
// group's, or wider than its list allowed.
bool OutputFile::give_new_file_the_old_ones_place() const {
    struct stat old {};
    if (::fstat(existing_, &old) != 0) return false;
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0)
        errno = 0;
    struct stat made {};
    return ::fstat(fd_, &made) == 0 && made.st_uid == old.st_uid && made.st_gid == old.st_gid &&
           copy_access_list(existing_, fd_);
}

// A file written as it is keeps its mode, but no wider than the most the
// result may have.
bool OutputFile::write_existing_directly() {
    struct stat st {};
    if (existing_ < 0 || ::fstat(existing_, &st) != 0) return false;
    const auto wider = static_cast<mode_t>(st.st_mode & kAllModeBits & ~most_mode_);
    if (wider != 0 && ::fchmod(existing_, static_cast<mode_t>(st.st_mode & 07777 & ~wider)) != 0)
        return false;
    if (::ftruncate(existing_, 0) != 0) return false;
    fd_ = existing_;
    existing_ = -1;
    return true;
}

// A new output's file is made without a name where the system can: no
// temporary name to take, to rename from or to remove on a signal, since
// the file goes with the process. Anything else gets a temporary file.
bool OutputFile::make_temp(unsigned mode) {
    if (existing_ < 0 && make_unnamed(mode)) return true;
    return list_temp(mode, -1);
}

bool OutputFile::make_unnamed(unsigned mode) {
#ifdef O_TMPFILE
    // Its name comes from its descriptor, through /proc where no privilege
    // allows it directly.
    static const bool linkable = ::access(kOpenFiles, X_OK) == 0;
    if (!linkable || unnamed_unsupported.load(std::memory_order_relaxed)) return false;
    catch_ending_signals();
    fd_ = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ >= 0) {
        unnamed_ = true;
        return true;
    }
    // The file system, or an older system, has no such files.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unnamed_unsupported.store(true);
#else
    (void)mode;
#endif
    return false;
}

// A new file of a name of its own in the output's folder, readable by us
// alone until its mode is set, and listed for the signal handler before
// any signal can come: made with `mode`, or, from `link_from`, the
// unnamed file given that name.
bool OutputFile::list_temp(unsigned mode, int link_from) {
    catch_ending_signals();
    const sigset_t block = ending_signals();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    if (!begin_making_temp()) {
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = EINTR;
        return false;
    }
    slot_ = take_slot();
    int made_errno = EMFILE;
    for (int i = 0; slot_ >= 0 && i < kTempAttempts; ++i) {
        std::string name = random_temp_name();
        const bool made = link_from >= 0
                              ? link_unnamed(link_from, dir_, name.c_str())
                              : (fd_ = ::openat(dir_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                                                static_cast<mode_t>(mode))) >= 0;
        made_errno = errno;
        if (made) {
            temp_ = name;
            publish_slot(slot_, dir_, temp_);
            break;
        }
        if (made_errno != EEXIST) break;
    }
    if (temp_.empty()) {
        free_slot(slot_);
        slot_ = -1;
    }
    end_making_temp();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = made_errno;
    return !temp_.empty();
}
}  // namespace tamrel
