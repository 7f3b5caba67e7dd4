// The record's file: appended to by several runs, replaced by one (POSIX).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "shared.h"

namespace tamrel {

using namespace posix;

namespace {

bool read_all(int fd, Bytes& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    constexpr std::size_t kBlock = std::size_t{64} * 1024;
    std::vector<Byte> block(kBlock);
    for (;;) {
        const long got = read_retrying(fd, block.data(), block.size());
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.insert(bytes.end(), block.begin(), block.begin() + got);
    }
}

// Whether the record `file`, at `path`, lies in a sticky folder that
// others may write and is neither this user's nor the folder owner's: as
// the kernel's protected-regular rule has it, such a file is not opened.
// Anyone there could have put it in place, its entries claiming their own
// files, or a third user's, as results to write into or remove.
bool planted_by_another(const struct stat& file, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    struct stat f {};
    if (::stat(folder.c_str(), &f) != 0) return true;
    const bool open_to_others = (f.st_mode & S_ISVTX) != 0 && (f.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return open_to_others && file.st_uid != ::geteuid() && file.st_uid != f.st_uid;
}

}  // namespace

AppendFile::~AppendFile() { close(); }

bool AppendFile::read(const std::string& path, Bytes& bytes, bool& exists) {
    // A FIFO or a device in its place is opened without waiting, then
    // refused: it would hold the run for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // Under a file, as under nothing, there is no record.
    exists = fd >= 0 || (errno != ENOENT && errno != ENOTDIR);
    if (fd < 0) return false;
    struct stat st {};
    const bool looked = ::fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        const int why = !looked ? errno : S_ISDIR(st.st_mode) ? EISDIR : kNotARegularFile;
        close_fd(fd);
        errno = why;
        return false;
    }
    if (planted_by_another(st, path)) {
        close_fd(fd);
        errno = EACCES;
        return false;
    }
    // A compaction puts a whole file in place: what is read is one or the other.
    const bool ok = read_all(fd, bytes);
    close_fd(fd);
    return ok;
}

bool AppendFile::open(const std::string& path) {
    close();
    path_ = path;
    // A compaction may replace the file between the open and the lock:
    // then the new one is opened.
    constexpr int kTries = 16;
    for (int i = 0; i < kTries && fd_ < 0; ++i) {
        const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) return false;
        if (!lock_retrying(fd, LOCK_SH)) {
            close_fd(fd);
            return false;
        }
        if (still_named(fd, path)) {
            fd_ = fd;
        } else {
            close_fd(fd);
        }
    }
    if (fd_ < 0) return false;
    struct stat st {};
    Byte last = '\n';
    if (::fstat(fd_, &st) != 0) return false;
    if (planted_by_another(st, path)) {
        close();
        errno = EACCES;
        return false;
    }
    if (st.st_size > 0 && pread_retrying(fd_, &last, 1, static_cast<std::uint64_t>(st.st_size - 1)) != 1)
        return false;
    // A torn last entry is ended, so that the next one starts a line.
    return last == '\n' || append("\n");
}

bool AppendFile::append(const std::string& line) const {
    return fd_ >= 0 && write_retrying(fd_, reinterpret_cast<const Byte*>(line.data()), line.size());
}

bool AppendFile::lock_alone() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid() &&
           ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

bool AppendFile::read_locked(Bytes& bytes) const {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
    return read_all(fd_, bytes);
}

bool AppendFile::replace_locked(const std::string& text) {
    struct stat st {};
    // Only the file that was locked and read is replaced: one put at its
    // name since (the record removed by hand, and made again by another
    // run) keeps its entries.
    bool ok = ::fstat(fd_, &st) == 0 && still_named(fd_, path_);
    const std::string temp = path_ + "." + random_letters(kTempRandomChars);
    const int fd = ok ? ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    ok = fd >= 0 && write_retrying(fd, reinterpret_cast<const Byte*>(text.data()), text.size()) &&
         ::fchmod(fd, st.st_mode & 0777) == 0;
    if (fd >= 0) ok = close_fd(fd) && ok;
    ok = ok && ::rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok && fd >= 0) ::unlink(temp.c_str());
    close();
    return ok;
}

void AppendFile::close() {
    if (fd_ >= 0) close_fd(fd_);
    fd_ = -1;
}
}  // namespace tamrel
