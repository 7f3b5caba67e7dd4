// A walked document opened through its folder, and the result folders of
// an archive run (POSIX).

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "shared.h"

namespace tamrel {

using namespace posix;

namespace {

// Opening a FIFO or a device this way never waits for a writer or a line.
constexpr int kDocumentAccess = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The document `name` in `dir`: the file itself, or where a trusted link in
// its place leads. The link is read once, and must still be the very link
// looked at after it was read, so that what is followed is what was judged.
int open_in_walked_folder(int dir, const std::string& name) {
    const int fd = ::openat(dir, name.c_str(), kDocumentAccess | O_NOFOLLOW);
    if (fd >= 0) return fd;
    const int why = errno;
    struct stat link {};
    if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
        errno = why;
        return -1;
    }
    std::string dest;
    struct stat again {};
    if (!link_owner_trusted(dir, link) ||
        !read_link(dir, name, static_cast<std::size_t>(link.st_size), dest) || dest.empty() ||
        ::fstatat(dir, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !same_identity(link, again) ||
        again.st_uid != link.st_uid) {
        errno = EACCES;  // what the system says of a link it won't follow
        return -1;
    }
    return ::openat(dir, dest.c_str(), kDocumentAccess);
}

// The folder `where` of a walked document, whose first `named` bytes the
// user named: links there are followed as for an output's folder (not
// another user's in a sticky folder), and those below held to the rule of
// a link in place of the document, so that a folder of the walk that
// became a link since is not read through.
int open_document_folder(const std::string& where, std::size_t named) {
    int hops = 0;
    const std::size_t below = named < where.size() ? where.find_first_not_of('/', named) : std::string::npos;
    if (below == std::string::npos) return open_folder(AT_FDCWD, where, hops);
    const std::string top = where.substr(0, named);
    const int at = top.empty() ? AT_FDCWD : open_folder(AT_FDCWD, top, hops);
    if (at == -1) return -1;
    const int fd = open_folder(at, where.substr(below), hops, LinkRule::document);
    if (at != AT_FDCWD) close_fd(at);
    return fd;
}

}  // namespace

DocumentFolder::~DocumentFolder() {
    if (fd_ >= 0) close_fd(fd_);
}

bool InputFile::open_document(const char* path, std::size_t named, DocumentFolder& folder) {
    std::string where;
    std::string name;
    split_name(path, where, name);
    if (folder.fd_ < 0 || folder.path_ != where) {
        if (folder.fd_ >= 0) close_fd(folder.fd_);
        folder.fd_ = name.empty() ? -1 : open_document_folder(where, named);
        folder.path_ = folder.fd_ >= 0 ? where : std::string();
    }
    fd_ = folder.fd_ < 0 ? -1 : open_in_walked_folder(folder.fd_, name);
    // O_NONBLOCK stays: it changes nothing for a regular file.
    return take_opened(true);
}

// ---- Result folders (POSIX) ---------------------------------------------------

ResultFolder::~ResultFolder() { close(); }

bool ResultFolder::is_open() const { return fd_ >= 0; }

void ResultFolder::close() {
    if (fd_ >= 0) close_fd(fd_);
    fd_ = -1;
}

void ResultFolder::take(ResultFolder& other) {
    if (&other == this) return;
    close();
    fd_ = other.fd_;
    link_ = other.link_;
    made_ = other.made_;
    other.fd_ = -1;
}

namespace {

// The folder `path`, opened as open_folder opens it, and made where
// missing, each missing folder in the one above it as that was opened:
// nothing is made through a link that the rule refuses.
int make_folder(const std::string& path, mode_t mode = 0777) {
    int hops = 0;
    int fd = open_folder(AT_FDCWD, path, hops);
    if (fd >= 0 || errno != ENOENT) return fd;
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return -1;
    const std::size_t slash = path.rfind('/', end);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(start, end + 1 - start);
    // "." and ".." are there once the folder they are in is.
    const bool is_there = name == "." || name == "..";
    if (is_there && slash == std::string::npos) return -1;  // the current folder is gone
    const int parent = make_folder(slash == std::string::npos ? "." : path.substr(0, slash + 1));
    if (parent < 0) return -1;
    // A folder made by another run meanwhile is as good as made.
    if (is_there || ::mkdirat(parent, name.c_str(), mode) == 0 || errno == EEXIST) {
        hops = 0;
        fd = open_folder(parent, name, hops);
    }
    const int why = errno;
    close_fd(parent);
    errno = why;
    return fd;
}

}  // namespace

// The way to DIR is the user's own, taken as a single output's folder is
// (links followed, but not another user's in a sticky folder).
bool ResultFolder::open_top(const char* path, bool make, unsigned most_mode) {
    close();
    link_ = false;
    error_ = kNoReason;
    int hops = 0;
    fd_ = make ? make_folder(path, static_cast<mode_t>(most_mode & kAllModeBits))
               : open_folder(AT_FDCWD, path, hops);
    if (fd_ < 0) error_ = errno;
    return fd_ >= 0;
}

bool ResultFolder::open_below(const ResultFolder& parent, const char* name,
                              const std::function<unsigned()>& most_mode) {
    close();
    link_ = false;
    error_ = kNoReason;
    if (parent.fd_ < 0) return false;
    made_ = false;
    fd_ = open_folder_only(parent.fd_, name);
    if (fd_ < 0 && errno == ENOENT) {
        // Made by another job meanwhile is as good as made.
        const unsigned mode = most_mode ? most_mode() & kAllModeBits : kAllModeBits;
        made_ = ::mkdirat(parent.fd_, name, static_cast<mode_t>(mode)) == 0;
        if (!made_ && errno != EEXIST) {
            error_ = errno;
            return false;
        }
        fd_ = open_folder_only(parent.fd_, name);
    }
    if (fd_ >= 0) return true;
    const int why = errno;
    error_ = why;
    struct stat st {};
    link_ = ::fstatat(parent.fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = why;
    return false;
}

namespace {

// The folders on the way to a result below a result folder, each opened
// from the one above without following a link.
class FolderChain {
public:
    explicit FolderChain(int top) : top_(top) {}
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;
    ~FolderChain() {
        for (int fd : fds_) close_fd(fd);
    }

    // Every folder of `key` but its last name, which `name` gets. False
    // (errno set) when one can't be opened; `link` when it is a link.
    bool open(const std::string& key, std::string& name, bool& link) {
        link = false;
        std::size_t start = 0;
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', start)) {
            const std::string part = key.substr(start, slash - start);
            start = slash + 1;
            if (!open_next(part, link)) return false;
        }
        name = key.substr(start);
        if (is_plain_name(name)) return true;
        errno = EINVAL;
        return false;
    }
    // Every folder of `key`.
    bool open_all(const std::string& key, bool& link) {
        link = false;
        std::size_t start = 0;
        while (start <= key.size() && !key.empty()) {
            const std::size_t slash = std::min(key.find('/', start), key.size());
            if (!open_next(key.substr(start, slash - start), link)) return false;
            start = slash + 1;
        }
        return true;
    }
    int last() const { return fds_.empty() ? top_ : fds_.back(); }
    // The innermost folder's descriptor, the caller's from now on.
    int take_last() {
        if (fds_.empty()) return ::fcntl(top_, F_DUPFD_CLOEXEC, 0);
        const int fd = fds_.back();
        fds_.pop_back();
        return fd;
    }
    // The folders that removing the result left empty, innermost first,
    // until one is not.
    void remove_empty() const {
        for (std::size_t i = fds_.size(); i-- > 0;) {
            const int parent = i == 0 ? top_ : fds_[i - 1];
            if (::unlinkat(parent, names_[i].c_str(), AT_REMOVEDIR) != 0) return;
        }
    }

private:
    static bool is_plain_name(const std::string& part) {
        return !part.empty() && part != "." && part != "..";
    }
    bool open_next(const std::string& part, bool& link) {
        if (!is_plain_name(part)) {
            errno = EINVAL;
            return false;
        }
        const int fd = open_folder_only(last(), part.c_str());
        if (fd < 0) {
            const int why = errno;
            struct stat st {};
            link = ::fstatat(last(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            errno = why;
            return false;
        }
        fds_.push_back(fd);
        names_.push_back(part);
        return true;
    }

    int top_;
    std::vector<int> fds_;
    std::vector<std::string> names_;
};

PathKind kind_of_missing() { return errno == ENOENT || errno == ENOTDIR ? PathKind::none : PathKind::other; }

}  // namespace

bool ResultFolder::open_existing(const ResultFolder& top, const std::string& key) {
    close();
    link_ = false;
    error_ = kNoReason;
    if (top.fd_ < 0) return false;
    FolderChain chain(top.fd_);
    if (chain.open_all(key, link_)) fd_ = chain.take_last();
    if (fd_ < 0) error_ = errno;
    return fd_ >= 0;
}

PathKind ResultFolder::look_below(const std::string& key, FileState& state) const {
    FileIdentity ignored;
    return look_below(key, state, ignored);
}

PathKind ResultFolder::look_below(const std::string& key, FileState& state, FileIdentity& id) const {
    FolderChain chain(fd_);
    std::string name;
    bool link = false;
    if (fd_ < 0) return PathKind::other;
    if (!chain.open(key, name, link)) return link ? PathKind::link : kind_of_missing();
    struct stat st {};
    if (::fstatat(chain.last(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return kind_of_missing();
    if (S_ISLNK(st.st_mode)) return PathKind::link;
    if (!S_ISREG(st.st_mode)) return PathKind::other;
    state = state_of(st);
    id = identity_of(st);
    return PathKind::regular;
}

int ResultFolder::remove_below(const std::string& key, const FileState& expected) const {
    FolderChain chain(fd_);
    std::string name;
    bool link = false;
    if (fd_ < 0) return EBADF;
    // Gone since it was looked at (another run at once removed it, and
    // perhaps its folder) is no longer this run's to remove, nor a failure.
    const auto unless_gone = [](int why) { return why == ENOENT ? kReplacedDuringTheRun : why; };
    if (!chain.open(key, name, link)) return link ? kReplacedDuringTheRun : unless_gone(errno);
    struct stat st {};
    if (::fstatat(chain.last(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return unless_gone(errno);
    if (!S_ISREG(st.st_mode) || state_of(st) != expected) return kReplacedDuringTheRun;
    if (::unlinkat(chain.last(), name.c_str(), 0) != 0) return unless_gone(errno);
    chain.remove_empty();
    return kNoReason;
}

}  // namespace tamrel
