// The output opened: written as it is, or replaced by a temporary file
// that takes the old one's owner, group, mode and access list (POSIX).

#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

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

bool OutputFile::open_output(const char* path) {
    Entry entry;
    const bool found = resolve(path, entry);
    dir_ = entry.dir;
    name_ = entry.name;
    if (!found) return false;
    if (entry.exists) return create_existing(entry.st, entry.system_follows);
    return start_replacement(new_file_mode());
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
    // In a folder this run made, only the plan's own results are made, each
    // once: there is nothing to look at.
    if (folder.made_) return start_replacement(new_file_mode() & most_mode_);
    struct stat st {};
    if (::fstatat(dir_, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && start_replacement(new_file_mode() & most_mode_);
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
    return create_existing(st, false);
}

bool OutputFile::create_existing(const struct stat& st, bool system_follows) {
    Entry entry;
    entry.dir = dir_;
    entry.name = name_;
    entry.exists = true;
    entry.st = st;
    entry.system_follows = system_follows;
    const int stream = stream_named(entry);
    if (stream >= 0) {
        // At the stream's own position, never truncated: ">>" appends.
        fd_ = stream;
        own_fd_ = false;
        return true;
    }
    if (system_follows || !S_ISREG(st.st_mode)) {
        fd_ = open_not_regular(entry);
        return fd_ >= 0;
    }
    // The file must take writing as before: a read-only output stays so.
    existing_ = open_same_file(entry);
    if (existing_ < 0) return false;
    existing_dev_ = static_cast<unsigned long long>(st.st_dev);
    existing_ino_ = static_cast<unsigned long long>(st.st_ino);
    if (sticky_keeps_others_files(dir_, st)) return write_existing_directly();
    return start_replacement(st.st_mode & 0777 & most_mode_);
}

bool OutputFile::start_replacement(unsigned mode) {
    // A new output's file may have its mode from the start: there is no
    // other owner's file whose rights it could show before they are set.
    if (!make_temp(existing_ < 0 ? static_cast<mode_t>(mode) : kPrivateMode)) {
        folder_refused_ = existing_ < 0 && is_folder_refusal(errno);
        // Only a folder that takes no new file is written past; a full disk
        // must not cost the output it already holds.
        return existing_ >= 0 && is_folder_refusal(errno) && write_existing_directly();
    }
    if (existing_ >= 0 && !give_new_file_the_old_ones_place()) {
        // Replaced by a file of ours, another's file would be lost to them;
        // one with a list of rights, opened to its group.
        discard_temp();
        return write_existing_directly();
    }
    if (existing_ >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        // A replacement that can't have the output's mode is no replacement.
        discard_temp();
        return existing_ >= 0 && write_existing_directly();
    }
    return true;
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

// A new file of a name of its own in the output's folder, readable by us
// alone until its mode is set, and listed for the signal handler before
// any signal can come.
bool OutputFile::make_temp(unsigned mode) {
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
        fd_ = ::openat(dir_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        made_errno = errno;
        if (fd_ >= 0) {
            temp_ = name;
            publish_slot(slot_, dir_, temp_);
            break;
        }
        if (made_errno != EEXIST) break;
    }
    if (fd_ < 0) {
        free_slot(slot_);
        slot_ = -1;
    }
    end_making_temp();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = made_errno;
    return fd_ >= 0;
}
}  // namespace tamrel
