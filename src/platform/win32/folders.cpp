// A walked document, and the result folders of an archive run, held so
// that nothing takes their place (Windows).

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "shared.h"

namespace tamrel {

using namespace win32;

// Named pipes and devices live outside folders, but a name may still lead
// to one: only a file on disk is a document.
DocumentFolder::~DocumentFolder() = default;

bool InputFile::open_document(const char* path, std::size_t /*named*/, DocumentFolder& /*folder*/) {
    if (!open(path)) return false;
    if (::GetFileType(as_handle(handle_)) == FILE_TYPE_DISK) return true;
    close();
    return false;
}

namespace {

constexpr DWORD kFolderFlags = FILE_FLAG_BACKUP_SEMANTICS;

// A folder held open without the right to delete shared, so that while
// results go into it, it can't be removed or renamed and nothing can take
// its place. With `no_reparse`, a reparse point (a symbolic link, a
// junction) in its place is refused, and `reparse` says so.
HANDLE hold_folder(const std::string& path, bool no_reparse, bool& reparse) {
    reparse = false;
    const DWORD flags = kFolderFlags | (no_reparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(h, &info) != 0;
    reparse = known && no_reparse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (known && !reparse && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return h;
    ::CloseHandle(h);
    return nullptr;
}

// Why hold_folder failed: the system's reason, or a file where the folder
// should be.
int folder_error() {
    const DWORD err = ::GetLastError();
    return err != ERROR_SUCCESS ? static_cast<int>(err) : ERROR_DIRECTORY;
}

std::string with_separator(const std::string& path) {
    const char last = path.empty() ? '\\' : path.back();
    return last == '\\' || last == '/' || last == ':' ? path : path + "\\";
}

}  // namespace

ResultFolder::~ResultFolder() { close(); }

bool ResultFolder::is_open() const { return handle_ != nullptr; }

void ResultFolder::close() {
    if (handle_ != nullptr) ::CloseHandle(as_handle(handle_));
    handle_ = nullptr;
    path_.clear();
}

void ResultFolder::take(ResultFolder& other) {
    if (&other == this) return;
    close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    link_ = other.link_;
    other.handle_ = nullptr;
    other.path_.clear();
}

// DIR itself may be a link or a junction: it is the user's to name.
// Windows folders have no permission bits to narrow.
bool ResultFolder::open_top(const char* path, bool make, unsigned /*most_mode*/) {
    close();
    link_ = false;
    std::error_code ec;
    if (make) std::filesystem::create_directories(path_of(path), ec);
    bool reparse = false;
    handle_ = hold_folder(path, false, reparse);
    error_ = handle_ == nullptr ? folder_error() : kNoReason;
    if (handle_ != nullptr) path_ = with_separator(path);
    return handle_ != nullptr;
}

bool ResultFolder::open_below(const ResultFolder& parent, const char* name,
                              const std::function<unsigned()>& /*most_mode*/) {
    close();
    link_ = false;
    if (!parent.is_open()) return false;
    const std::string path = parent.path_ + name;
    error_ = kNoReason;
    if (!::CreateDirectoryA(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error_ = static_cast<int>(::GetLastError());
        return false;
    }
    handle_ = hold_folder(path, true, link_);
    if (handle_ == nullptr) error_ = folder_error();
    if (handle_ != nullptr) path_ = path + "\\";
    return handle_ != nullptr;
}

namespace {

// The folders on the way to a result below `top` (its path with its
// separator), each looked at without following a reparse point: `paths`
// gets them, outermost first, and `name` the result's own path. Fails
// with `kind` what the first that is no folder holds.
bool folders_below(const std::string& top, const std::string& key, std::vector<std::string>& paths,
                   std::string& name, PathKind& kind) {
    std::string path = top;
    std::size_t start = 0;
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', start)) {
        path += key.substr(start, slash - start);
        start = slash + 1;
        FileState ignored;
        kind = look_at_path(path, ignored);
        if (kind != PathKind::other) {
            if (kind == PathKind::regular) kind = PathKind::none;
            return false;
        }
        paths.push_back(path);
        path += '\\';
    }
    name = path + key.substr(start);
    return true;
}

}  // namespace

bool ResultFolder::open_existing(const ResultFolder& top, const std::string& key) {
    close();
    link_ = false;
    error_ = kNoReason;
    if (!top.is_open()) return false;
    std::vector<std::string> folders;
    std::string name;
    PathKind kind = PathKind::none;
    if (key.empty()) {
        name = top.path_;
    } else if (!folders_below(top.path_, key + "/", folders, name, kind)) {
        link_ = kind == PathKind::link;
        error_ = ERROR_PATH_NOT_FOUND;
        return false;
    } else {
        name.pop_back();  // the separator after the last folder
    }
    handle_ = hold_folder(name, true, link_);
    if (handle_ == nullptr) error_ = folder_error();
    if (handle_ != nullptr) path_ = with_separator(name);
    return handle_ != nullptr;
}

PathKind ResultFolder::look_below(const std::string& key, FileState& state) const {
    FileIdentity ignored;
    return look_below(key, state, ignored);
}

PathKind ResultFolder::look_below(const std::string& key, FileState& state, FileIdentity& id) const {
    if (handle_ == nullptr) return PathKind::other;
    std::vector<std::string> folders;
    std::string name;
    PathKind kind = PathKind::none;
    if (!folders_below(path_, key, folders, name, kind)) return kind;
    return win32::look_at_path(name, state, id);
}

namespace {

// A file opened to be removed keeps any other such opening out (it shares
// no right to delete), so that of runs removing it at once one does and
// the others, after a wait, find it gone. A file about to go refuses
// openings too, as access denied.
constexpr int kRemoveTries = 20;
constexpr DWORD kRemoveWaitMs = 5;

HANDLE open_to_remove(const std::string& path, DWORD& why) {
    for (int i = 0; i < kRemoveTries; ++i) {
        HANDLE h =
            ::CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        why = ::GetLastError();
        if (why != ERROR_SHARING_VIOLATION && why != ERROR_ACCESS_DENIED) break;
        ::Sleep(kRemoveWaitMs);
    }
    return INVALID_HANDLE_VALUE;
}

// `path` removed, provided it still is the regular file `expected`.
int remove_if_still(const std::string& path, const FileState& expected) {
    DWORD why = ERROR_SUCCESS;
    HANDLE h = open_to_remove(path, why);
    if (h == INVALID_HANDLE_VALUE)
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? kReplacedDuringTheRun
                                                                          : static_cast<int>(why);
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_STANDARD_INFO standard{};
    constexpr DWORD kNotAFile = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    int result = kNoReason;
    // One that another run is removing is as good as gone.
    if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & kNotAFile) != 0 ||
        state_of(info) != expected ||
        !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
        standard.DeletePending) {
        result = kReplacedDuringTheRun;
    } else {
        FILE_DISPOSITION_INFO gone{};
        gone.DeleteFile = TRUE;
        if (!::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone))
            result = static_cast<int>(::GetLastError());
    }
    ::CloseHandle(h);
    return result;
}

}  // namespace

int ResultFolder::remove_below(const std::string& key, const FileState& expected) const {
    if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
    std::vector<std::string> folders;
    std::string name;
    PathKind kind = PathKind::none;
    // Gone since it was looked at (another run at once removed it, and
    // perhaps its folder) is no longer this run's to remove, nor a failure.
    if (!folders_below(path_, key, folders, name, kind)) return kReplacedDuringTheRun;
    const int removed = remove_if_still(name, expected);
    if (removed != kNoReason && removed != kReplacedDuringTheRun) return removed;
    // Emptied folders go, also where another run removed the file: its own
    // try may have come while the file was still there.
    for (std::size_t i = folders.size(); i-- > 0;)
        if (!::RemoveDirectoryA(folders[i].c_str())) break;
    return removed;
}

}  // namespace tamrel
