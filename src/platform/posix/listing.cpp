// A folder's names for the walk, and what each is, mostly as the listing
// itself says: no look at each file (POSIX).

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "shared.h"

namespace tamrel {

using namespace posix;

namespace {

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// What `name` in `dir` is, looked at: a link counts as a file only when
// it leads to a regular one.
FolderEntry::Kind kind_by_look(int dir, const char* name, FileIdentity& id) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FolderEntry::other;
    if (S_ISDIR(st.st_mode)) {
        id = identity_of(st);
        return FolderEntry::folder;
    }
    if (S_ISREG(st.st_mode)) return FolderEntry::file;
    if (!S_ISLNK(st.st_mode) || ::fstatat(dir, name, &st, 0) != 0) return FolderEntry::other;
    return S_ISREG(st.st_mode) ? FolderEntry::file : FolderEntry::other;
}

FolderEntry::Kind kind_of(int dir, const struct dirent& d, bool folder_ids, FileIdentity& id) {
#ifdef DT_UNKNOWN
    switch (d.d_type) {
    case DT_DIR:
        // Its identity only where a walk must tell it from another folder.
        return folder_ids ? kind_by_look(dir, d.d_name, id) : FolderEntry::folder;
    case DT_REG:
        return FolderEntry::file;
    case DT_LNK:
    case DT_UNKNOWN:
        return kind_by_look(dir, d.d_name, id);
    default:
        return FolderEntry::other;
    }
#else
    (void)folder_ids;
    return kind_by_look(dir, d.d_name, id);
#endif
}

}  // namespace

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries, bool folder_ids) {
    entries.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        close_fd(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const struct dirent* d = ::readdir(dir);
        if (d == nullptr) {
            ok = errno == 0;
            break;
        }
        if (is_dot_or_dot_dot(d->d_name)) continue;
        FolderEntry e;
        e.name = d->d_name;
        e.kind = kind_of(fd, *d, folder_ids, e.id);
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return ok;
}

}  // namespace tamrel
