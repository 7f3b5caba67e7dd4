// Retried reads and writes, file states and times, the reasons of failures
// and the run's start (POSIX).

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <system_error>

#include "shared.h"

namespace tamrel {

namespace {

bool stdout_was_closed = false;
// The umask as the run began, for the mode that open(..., 0666) gives a
// new file: reading the umask means setting it, which no other thread may
// see, so it is read once, at the start.
mode_t creation_mask = 022;

// What POSIX promises any process may hold open.
constexpr std::size_t kOpenFilesAtLeast = 20;

// The soft limit on open files up to the hard one: the usual soft limit
// of 1,024 is a leftover of select(), which this program does not use,
// and many jobs at once hold several files each.
void raise_open_files_limit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
    struct rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
#ifdef OPEN_MAX
    // Where the hard limit is unlimited, the soft one may go up to this.
    raised.rlim_cur = OPEN_MAX;
    if (lim.rlim_cur < raised.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &raised);
#endif
}

}  // namespace

namespace posix {

long read_retrying(int fd, Byte* buf, std::size_t cap) {
    for (;;) {
        ssize_t got = ::read(fd, buf, cap);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

long pread_retrying(int fd, Byte* buf, std::size_t cap, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    for (;;) {
        ssize_t got = ::pread(fd, buf, cap, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

bool write_retrying(int fd, const Byte* data, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, data, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool write_two_retrying(int fd, const Byte* a, std::size_t a_len, const Byte* b, std::size_t b_len) {
    while (a_len > 0) {
        struct iovec pieces[2] = {{const_cast<Byte*>(a), a_len}, {const_cast<Byte*>(b), b_len}};
        ssize_t put = ::writev(fd, pieces, 2);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const auto done = static_cast<std::size_t>(put);
        if (done < a_len) {
            a += done;
            a_len -= done;
            continue;
        }
        const std::size_t of_b = done - a_len;
        return write_retrying(fd, b + of_b, b_len - of_b);
    }
    return write_retrying(fd, b, b_len);
}

bool close_fd(int fd) { return ::close(fd) == 0 || errno == EINTR; }

bool same_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr long long kNsPerSecond = 1000LL * 1000 * 1000;

long long ns_of(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

struct timespec timespec_of(long long ns) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    t.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    if (t.tv_nsec < 0) {
        t.tv_nsec += kNsPerSecond;
        t.tv_sec -= 1;
    }
    return t;
}

FileState state_of(const struct stat& st) {
    FileState f;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.mtime_ns = ns_of(st.st_mtim);
    f.ctime_ns = ns_of(st.st_ctim);
    f.id = static_cast<std::uint64_t>(st.st_ino);
    return f;
}

FileIdentity identity_of(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.owner = static_cast<long long>(st.st_uid);
    return id;
}

bool lock_retrying(int fd, int how) {
    for (;;) {
        if (::flock(fd, how) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool still_named(int fd, const std::string& path) {
    struct stat mine {};
    struct stat named {};
    return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && same_identity(mine, named);
}

mode_t new_file_mode() { return 0666 & ~creation_mask; }

}  // namespace posix

using namespace posix;

bool kept_for_a_third_user(const FileIdentity& result, const FileIdentity& document) {
    // Asked for every result of an --update: the user is asked once.
    static const uid_t me = ::geteuid();
    if (me != 0 || result.owner < 0) return false;
    return result.owner != static_cast<long long>(me) && result.owner != document.owner;
}

void platform_init() {
    // A reader of standard output that has gone must not end the run: the
    // write fails instead, the output file is still written in full, and
    // the status says that a message was lost.
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (fd == 1) stdout_was_closed = true;
    }
    creation_mask = ::umask(0);
    ::umask(creation_mask);
    raise_open_files_limit();
}

std::size_t open_files_limit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return kOpenFilesAtLeast;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > SIZE_MAX) return SIZE_MAX;
    return static_cast<std::size_t>(lim.rlim_cur);
}

std::filesystem::path path_of(const std::string& name) { return {name}; }

bool name_of(const std::filesystem::path& path, std::string& name) {
    name = path.native();
    return true;
}

bool path_exists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

bool OutputFile::create_standard_output() {
    if (stdout_was_closed) {
        error_ = EBADF;
        return false;
    }
    fd_ = 1;
    own_fd_ = false;
    return true;
}

bool StandardOutput::write_all(const Byte* data, std::size_t n) {
    if (!stdout_was_closed && write_retrying(1, data, n)) return true;
    if (error_ == kNoReason) error_ = stdout_was_closed ? EBADF : errno;
    return false;
}

bool StandardError::write_all(const Byte* data, std::size_t n) { return write_retrying(2, data, n); }

bool standard_error_is_terminal() { return ::isatty(2) != 0; }

int last_error() { return errno; }

bool is_write_refusal(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT;
}

// Thread-safe, unlike strerror: the library's own words all the same.
std::string reason_text(int error) {
    switch (error) {
    case kNoReason:
        return {};
    case kCutShortWhileRead:
        return kCutShortText;
    case kReplacedDuringTheRun:
        return kReplacedText;
    case kNotARegularFile:
        return kNotARegularFileText;
    default:
        return std::generic_category().message(error);
    }
}

PathKind look_at_path(const std::string& path, FileState& state) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::none : PathKind::other;
    if (S_ISLNK(st.st_mode)) return PathKind::link;
    if (!S_ISREG(st.st_mode)) return PathKind::other;
    state = state_of(st);
    return PathKind::regular;
}

bool state_of_file(const std::string& path, FileState& state) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    state = state_of(st);
    return true;
}

bool file_identity(const std::string& path, FileIdentity& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    id = identity_of(st);
    return true;
}

FileLooker::~FileLooker() {
    if (fd_ >= 0) close_fd(fd_);
}

bool FileLooker::look(const std::string& path, FileState& state, FileIdentity& id) {
    const std::size_t slash = path.rfind('/');
    struct stat st {};
    bool looked = false;
    if (slash != std::string::npos && slash > 0 && slash + 1 < path.size()) {
        if (!tried_ || path.compare(0, slash, folder_) != 0 || folder_.size() != slash) {
            if (fd_ >= 0) close_fd(fd_);
            folder_.assign(path, 0, slash);
            // The folder as the path names it, links followed, as stat
            // follows them.
            fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            tried_ = true;
        }
        looked = fd_ >= 0 && ::fstatat(fd_, path.c_str() + slash + 1, &st, 0) == 0;
    }
    // A folder that can't be opened may still be passed through.
    if (!looked && ::stat(path.c_str(), &st) != 0) return false;
    state = state_of(st);
    id = identity_of(st);
    return true;
}

bool folder_mode_bits(const std::string& path, unsigned& bits) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    bits = st.st_mode & kAllModeBits;
    return true;
}

// The coarse clock is the one the kernel stamps files with.
long long file_clock_now_ns() {
    struct timespec now {};
#ifdef CLOCK_REALTIME_COARSE
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0) return ns_of(now);
#endif
    constexpr long long kTick = 10LL * 1000 * 1000;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return ns_of(now) - kTick;
}
}  // namespace tamrel
