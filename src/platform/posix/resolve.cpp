// The way to an output or a folder, one link at a time, and the rules
// for the links it may follow (POSIX).

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <sys/vfs.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

#include <cerrno>
#include <string>

#include "shared.h"

namespace tamrel::posix {

namespace {

// As many links as the system itself follows in one name.
constexpr int kMaxLinks = 40;

bool on_proc(int dir) {
#ifdef __linux__
    constexpr long kProcMagic = 0x9fa0;
    struct statfs fs {};
    return ::fstatfs(dir, &fs) == 0 && static_cast<long>(fs.f_type) == kProcMagic;
#else
    (void)dir;
    return false;
#endif
}

// A link of /proc's names an open file, by a path only where the file
// still has one (not a pipe, not a deleted file): then `dest` is that path.
bool proc_link_by_path(int dir, const std::string& name, std::string& dest) {
    struct stat by_link {};
    struct stat by_path {};
    return read_link(dir, name, 0, dest) && !dest.empty() && dest[0] == '/' &&
           ::fstatat(dir, name.c_str(), &by_link, 0) == 0 && ::stat(dest.c_str(), &by_path) == 0 &&
           same_identity(by_link, by_path);
}

// A folder's path taken apart at its first slash: `first` is what comes
// before it, `path` keeps what comes after.
void take_first_name(std::string& path, std::string& first) {
    const std::size_t slash = path.find('/');
    first = path.substr(0, slash);
    path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// The folder `path` from `at` in one call, where no link is on the way
// (a link makes it fail, as does a system without the call); -1 otherwise.
int open_folder_without_links(int at, const std::string& path) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    struct open_how how {};
    how.flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | kFolderAccess;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int saved = errno;
    const long fd = ::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
    errno = saved;
    return static_cast<int>(fd);
#else
    (void)at;
    (void)path;
    return -1;
#endif
}

}  // namespace

void split_name(const std::string& path, std::string& folder, std::string& base) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        base = path;
        return;
    }
    folder = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
}

bool link_owner_trusted(int dir, const struct stat& link) {
    struct stat folder {};
    if (::fstat(dir, &folder) != 0) return false;
    const uid_t me = ::geteuid();
    if (link.st_uid == me || link.st_uid == folder.st_uid) return true;
    errno = EACCES;  // as the system refuses a link it won't follow
    return false;
}

// What the system refuses to follow for anybody but the link's owner and
// the folder's: a link in a sticky folder that all may write. The rule is
// kept here whether or not the system's own is switched on, and refused
// as the system refuses it: EACCES.
bool may_follow(int dir, const struct stat& link) {
    struct stat folder {};
    if (::fstat(dir, &folder) != 0) return false;
    if ((folder.st_mode & S_ISVTX) == 0 || (folder.st_mode & S_IWOTH) == 0) return true;
    const uid_t me = ::geteuid();
    if (link.st_uid == me || link.st_uid == folder.st_uid) return true;
    errno = EACCES;
    return false;
}

bool read_link(int dir, const std::string& name, std::size_t size_hint, std::string& dest) {
    std::size_t cap = size_hint + 1 < 256 ? 256 : size_hint + 1;
    for (int tries = 0; tries < 8; ++tries, cap *= 2) {
        dest.assign(cap, '\0');
        ssize_t len = ::readlinkat(dir, name.c_str(), &dest[0], cap);
        if (len <= 0) return false;
        if (static_cast<std::size_t>(len) < cap) {
            dest.resize(static_cast<std::size_t>(len));
            return true;
        }
    }
    return false;
}

int open_folder_only(int at, const char* name) {
    return ::openat(at, name, O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | kFolderAccess);
}

bool may_follow(int dir, const struct stat& link, LinkRule rule) {
    return rule == LinkRule::document ? link_owner_trusted(dir, link) : may_follow(dir, link);
}

int open_folder(int at, std::string path, int& hops, LinkRule rule) {
    if (!path.empty()) {
        const int whole = open_folder_without_links(at, path);
        if (whole >= 0) return whole;
    }
    // A relative path is taken from `at` itself, which stays the caller's,
    // until a name on the way is opened: one descriptor less to open.
    bool from_at = path.empty() || path[0] != '/';
    int dir = from_at ? at : open_folder_only(at, "/");
    std::string part;
    while ((from_at || dir >= 0) && !path.empty()) {
        take_first_name(path, part);
        if (part.empty() || part == ".") continue;
        int next = open_folder_only(dir, part.c_str());
        struct stat link {};
        std::string dest;
        if (next < 0 && (errno == ENOTDIR || errno == ELOOP) &&
            ::fstatat(dir, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
            ++hops <= kMaxLinks) {
            if (from_at && dir == AT_FDCWD) {
                // The folder itself is looked at below.
                dir = open_folder_only(at, ".");
                from_at = false;
                if (dir < 0) break;
            }
            if (on_proc(dir)) {
                // A link of /proc's names an open folder: the system's to follow.
                next = ::openat(dir, part.c_str(), O_DIRECTORY | O_CLOEXEC | kFolderAccess);
            } else if (may_follow(dir, link, rule) &&
                       read_link(dir, part, static_cast<std::size_t>(link.st_size), dest) && !dest.empty()) {
                if (!path.empty()) dest.append("/").append(path);
                path.swap(dest);
                if (path[0] != '/') continue;
                next = open_folder_only(dir, "/");
                take_first_name(path, part);  // the empty name before the first slash
            }
        }
        if (!from_at) close_fd(dir);
        from_at = false;
        dir = next;
    }
    return from_at ? open_folder_only(at, ".") : dir;
}

bool resolve(const char* path, Entry& entry) {
    std::string name = path;
    int at = AT_FDCWD;
    for (int hops = 0;;) {
        std::string folder;
        split_name(name, folder, entry.name);
        int dir = open_folder(at, folder, hops);
        if (at != AT_FDCWD) close_fd(at);
        if (dir < 0) return false;
        entry.dir = dir;
        if (entry.name.empty()) {
            errno = EISDIR;  // a name that ends in "/" is a folder's
            return false;
        }
        if (::fstatat(dir, entry.name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        entry.exists = true;
        if (!S_ISLNK(entry.st.st_mode)) return true;
        if (++hops > kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        if (on_proc(dir)) {
            // Taken as the path it holds where that leads to the very file.
            if (!proc_link_by_path(dir, entry.name, name)) {
                entry.system_follows = true;
                return true;
            }
        } else {
            if (!may_follow(dir, entry.st)) return false;
            if (!read_link(dir, entry.name, static_cast<std::size_t>(entry.st.st_size), name)) return false;
        }
        entry.exists = false;
        at = dir;
        entry.dir = -1;
    }
}

bool sticky_keeps_others_files(int dir, const struct stat& existing) {
    struct stat folder {};
    if (::fstat(dir, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
    const uid_t me = ::geteuid();
    return me != 0 && existing.st_uid != me && folder.st_uid != me;
}

}  // namespace tamrel::posix
