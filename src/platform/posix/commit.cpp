// The output written, in whole stretches where it is large, and put in
// place or thrown away (POSIX).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "shared.h"

namespace tamrel {

namespace posix {

std::atomic<bool> unnamed_unsupported{false};

namespace {

// Set once linkat(2) has refused a descriptor alone: that takes a
// privilege, which the process then lacks.
std::atomic<bool> link_by_proc{false};

}  // namespace

bool link_unnamed(int fd, int dir, const char* name) {
#ifdef AT_EMPTY_PATH
    if (!link_by_proc.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT) return false;
        link_by_proc.store(true, std::memory_order_relaxed);
    }
#endif
    const std::string path = std::string(kOpenFiles) + "/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, path.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace posix

using namespace posix;

namespace {

// Room is taken for outputs of at least this size: below it, asking costs
// more than it saves.
constexpr std::uint64_t kExpectAtLeast = std::uint64_t{1} << 20;
// A large new file is written in whole stretches of this many bytes of
// it: the system then keeps its pages in large pieces, which cost it less
// than the small ones that writes beginning anywhere make.
constexpr std::size_t kWriteStretch = std::size_t{128} * 1024;
constexpr std::uint64_t kMostOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

bool OutputFile::write_all(const Byte* data, std::size_t n) {
    if (in_stretches_ ? write_stretches(data, n) : write_retrying(fd_, data, n)) return true;
    error_ = errno;
    return false;
}

// The file is written from its start in whole stretches: the bytes held
// and the first of `data` that complete stretches go in one write, and the
// rest is held for the next.
bool OutputFile::write_stretches(const Byte* data, std::size_t n) {
    if (!held_) held_.reset(new Byte[kWriteStretch]);
    const std::size_t whole = (held_len_ + n) / kWriteStretch * kWriteStretch;
    std::size_t taken = 0;
    if (whole > 0) {
        taken = whole - held_len_;
        if (!write_two_retrying(fd_, held_.get(), held_len_, data, taken)) return false;
        held_len_ = 0;
    }
    std::copy(data + taken, data + n, held_.get() + held_len_);
    held_len_ += n - taken;
    return true;
}

bool OutputFile::write_held() {
    const std::size_t len = held_len_;
    held_len_ = 0;
    return len == 0 || write_retrying(fd_, held_.get(), len);
}

// Whether the output's name still holds what it held when the run began:
// the same file, or, for a new output, nothing yet or something made
// meanwhile (replacing that follows no link).
bool OutputFile::entry_unchanged() const {
    struct stat now {};
    if (::fstatat(dir_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && existing_ < 0;
    if (existing_ < 0) return true;
    return static_cast<unsigned long long>(now.st_dev) == existing_dev_ &&
           static_cast<unsigned long long>(now.st_ino) == existing_ino_;
}

// The finished text into the output itself, where it can't be renamed
// over (a file bound onto its name, as in containers).
bool OutputFile::copy_into_existing(int from) {
    constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;
    Byte block[kCopyBlock];
    if (existing_ < 0 || ::ftruncate(existing_, 0) != 0) return false;
    for (off_t at = 0;;) {
        ssize_t got = ::pread(from, block, sizeof block, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        if (!write_retrying(existing_, block, static_cast<std::size_t>(got))) return false;
        at += got;
    }
    const int fd = existing_;
    existing_ = -1;
    return close_fd(fd);
}

void OutputFile::keep_times(long long atime_ns, long long mtime_ns) {
    keep_times_ = true;
    atime_ns_ = atime_ns;
    mtime_ns_ = mtime_ns;
}

bool OutputFile::writes_directly(FileState& state) const {
    struct stat st {};
    if (fd_ < 0 || !own_fd_ || !temp_.empty() || unnamed_ || ::fstat(fd_, &st) != 0) return false;
    state = state_of(st);
    return true;
}

// The times asked for, then the hook with what the file now is. After
// the close, which on some systems is when the last writes and their time
// reach the file.
bool OutputFile::finish_written(int fd) const {
    if (keep_times_) {
        const struct timespec times[2] = {timespec_of(atime_ns_), timespec_of(mtime_ns_)};
        if (::futimens(fd, times) != 0) return false;
    }
    if (hook_ == nullptr) return true;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && hook_->before_publish(state_of(st));
}

bool OutputFile::commit_directly(int fd) {
    if (fd < 0) return false;
    if (!keep_times_ && hook_ == nullptr) return close_fd(fd);
    const int kept = ::dup(fd);
    const bool closed = close_fd(fd);
    const bool ok = kept >= 0 && closed && finish_written(kept);
    if (kept >= 0) close_fd(kept);
    return ok;
}

bool OutputFile::commit() {
    const bool trimmed = write_held() && give_back_room();
    if (!trimmed) error_ = errno;
    const int fd = fd_;
    fd_ = -1;
    if (!own_fd_) return fd >= 0;
    if (unnamed_) return commit_unnamed(fd, trimmed);
    if (temp_.empty()) {
        if (commit_directly(fd)) return trimmed;
        error_ = errno;
        return false;
    }
    if (existing_ < 0) return commit_new(fd, trimmed);
    // Kept open past the close, which reports the write errors that only
    // show then, for a copy into the output should the rename fail.
    const int copy_from = ::dup(fd);
    const int dup_errno = errno;
    const bool closed = close_fd(fd);
    if (trimmed && !closed) error_ = errno;
    if (trimmed && copy_from < 0) error_ = dup_errno;
    bool ok = trimmed && copy_from >= 0 && closed;
    if (ok && !finish_written(copy_from)) {
        error_ = errno;
        ok = false;
    }
    if (ok && !entry_unchanged()) {
        error_ = kReplacedDuringTheRun;
        ok = false;
    }
    if (ok && ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) == 0) {
        free_slot(slot_);
        slot_ = -1;
        temp_.clear();
    } else if (ok && (errno == EBUSY || errno == EXDEV)) {
        ok = copy_into_existing(copy_from);
        if (!ok) error_ = errno;
    } else if (ok) {
        error_ = errno;
        ok = false;
    }
    if (copy_from >= 0) close_fd(copy_from);
    if (!ok) discard();
    discard_temp();
    return ok;
}

// A new output: nothing there to copy into should the rename fail, and
// whatever took the name meanwhile is replaced, so it is not looked at
// again. Two system calls fewer a result, where most runs make new ones.
bool OutputFile::commit_new(int fd, bool trimmed) {
    bool ok = trimmed && finish_written(fd);
    if (!ok) error_ = errno;
    const bool closed = close_fd(fd);
    if (ok && !closed) error_ = errno;
    ok = ok && closed;
    if (ok && ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) == 0) {
        free_slot(slot_);
        slot_ = -1;
        temp_.clear();
    } else if (ok) {
        error_ = errno;
        ok = false;
    }
    if (!ok) discard();
    discard_temp();
    return ok;
}

// A new output made without a name takes its name once it is finished
// and its entry made. Should something have taken the name meanwhile, it
// is replaced, as a temporary file would replace it.
bool OutputFile::commit_unnamed(int fd, bool trimmed) {
    unnamed_ = false;
    bool ok = trimmed && finish_written(fd);
    if (!ok) error_ = errno;
    if (ok && !link_unnamed(fd, dir_, name_.c_str())) {
        ok = errno == EEXIST && rename_over_taken_name(fd);
        if (!ok) error_ = errno;
    }
    const bool closed = close_fd(fd);
    if (ok && !closed) {
        // The file in place may lack what the close found it could not write.
        error_ = errno;
        ::unlinkat(dir_, name_.c_str(), 0);
        ok = false;
    }
    if (!ok) discard();
    return ok;
}

bool OutputFile::rename_over_taken_name(int fd) {
    if (!list_temp(0, fd)) return false;
    if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) {
        const int why = errno;
        discard_temp();
        errno = why;
        return false;
    }
    free_slot(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

void OutputFile::discard_temp() {
    if (unnamed_ && fd_ >= 0) close_fd(fd_);
    if (unnamed_) fd_ = -1;
    unnamed_ = false;
    if (fd_ >= 0 && !temp_.empty()) close_fd(fd_);
    if (!temp_.empty()) {
        fd_ = -1;
        ::unlinkat(dir_, temp_.c_str(), 0);
        temp_.clear();
    }
    free_slot(slot_);
    slot_ = -1;
}

void OutputFile::discard() {
    discard_temp();
    if (fd_ >= 0 && own_fd_) close_fd(fd_);
    fd_ = -1;
    if (existing_ >= 0) close_fd(existing_);
    existing_ = -1;
    if (dir_ >= 0 && own_dir_) close_fd(dir_);
    dir_ = -1;
}

// Only into a new file of our own, and only where taking room leaves the
// file's size alone; a failure to take it costs nothing but the speed. A
// disk with less room than asked for may have given part of it: that part
// is given back at once, or it would crowd out the output itself.
void OutputFile::expect(std::uint64_t bytes) {
#ifdef __linux__
    if (fd_ < 0 || (temp_.empty() && !unnamed_) || bytes < kExpectAtLeast || bytes > kMostOffset) return;
    in_stretches_ = ::lseek(fd_, 0, SEEK_CUR) == 0;
    took_room_ = true;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0) give_back_room();
#else
    (void)bytes;
#endif
}

// The room past the end of what was written; kept in mind until it is
// given back.
bool OutputFile::give_back_room() {
    if (!took_room_ || fd_ < 0) return true;
    off_t written = ::lseek(fd_, 0, SEEK_CUR);
    if (written < 0 || ::ftruncate(fd_, written) != 0) return false;
    took_room_ = false;
    return true;
}

}  // namespace tamrel
