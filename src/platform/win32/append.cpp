// The record's file: appended to by several processes, replaced by one;
// a run's mark (Windows).

#include <mutex>
#include <string>
#include <vector>

#include "shared.h"

namespace tamrel {

using namespace win32;

namespace {

bool read_all(HANDLE h, Bytes& bytes) {
    constexpr std::size_t kBlock = std::size_t{64} * 1024;
    std::vector<Byte> block(kBlock);
    bytes.clear();
    for (;;) {
        const long got = read_handle(h, block.data(), block.size());
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.insert(bytes.end(), block.begin(), block.begin() + got);
    }
}

// The file's bytes, from the first on, far past any end: the range that
// an open record holds shared and a compaction exclusive.
constexpr DWORD kWholeLow = 0;
constexpr DWORD kWholeHigh = 0x40000000;  // 2^62 bytes
// One byte past that range, held exclusive for each append: appends of
// several processes take turns, since wine finds the end anew for each
// write. Apart from the range above, so an open record never blocks it.
constexpr DWORD kAppendingOffsetHigh = kWholeHigh;
constexpr DWORD kAppendingLength = 1;

bool lock(HANDLE h, DWORD flags) {
    OVERLAPPED at{};
    return ::LockFileEx(h, flags, 0, kWholeLow, kWholeHigh, &at) != 0;
}

void unlock(HANDLE h) {
    OVERLAPPED at{};
    ::UnlockFileEx(h, 0, kWholeLow, kWholeHigh, &at);
}

bool lock_appending(HANDLE h) {
    OVERLAPPED at{};
    at.OffsetHigh = kAppendingOffsetHigh;
    return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, kAppendingLength, 0, &at) != 0;
}

void unlock_appending(HANDLE h) {
    OVERLAPPED at{};
    at.OffsetHigh = kAppendingOffsetHigh;
    ::UnlockFileEx(h, 0, kAppendingLength, 0, &at);
}

// The record's file at `path`, made where missing, held shared. A
// compaction may replace the file between the open and the lock: then the
// new one is opened.
HANDLE open_shared(const std::string& path) {
    constexpr int kTries = 16;
    for (int i = 0; i < kTries; ++i) {
        // Appended data goes at the end, whoever else writes: one write an entry.
        HANDLE h = ::CreateFileA(path.c_str(), FILE_APPEND_DATA | GENERIC_READ, kShareAll, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return h;
        if (!lock(h, 0)) {
            ::CloseHandle(h);
            return INVALID_HANDLE_VALUE;
        }
        if (still_named(h, path)) return h;
        ::CloseHandle(h);
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

AppendFile::~AppendFile() { close(); }

bool AppendFile::read(const std::string& path, Bytes& bytes, bool& exists) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        exists = err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
        return false;
    }
    exists = true;
    const bool ok = read_all(h, bytes);
    ::CloseHandle(h);
    return ok;
}

bool AppendFile::open(const std::string& path) {
    close();
    path_ = path;
    HANDLE h = open_shared(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    LARGE_INTEGER size{};
    Byte last = '\n';
    if (!::GetFileSizeEx(h, &size)) return false;
    if (size.QuadPart > 0) {
        OVERLAPPED at{};
        const long long from = size.QuadPart - 1;
        at.Offset = static_cast<DWORD>(from & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD got = 0;
        if (!::ReadFile(h, &last, 1, &got, &at) || got != 1) return false;
    }
    return last == '\n' || append("\n");
}

bool AppendFile::append(const std::string& line) const {
    if (handle_ == nullptr) return false;
    HANDLE h = as_handle(handle_);
    // The jobs of this run take turns first: a handle's lock is the
    // handle's, not a thread's.
    const std::lock_guard<std::mutex> turn(appending_);
    if (!lock_appending(h)) return false;
    const bool ok = write_handle(h, reinterpret_cast<const Byte*>(line.data()), line.size());
    unlock_appending(h);
    return ok;
}

bool AppendFile::lock_alone() const {
    if (handle_ == nullptr) return false;
    HANDLE h = as_handle(handle_);
    unlock(h);
    return lock(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

bool AppendFile::read_locked(Bytes& bytes) const {
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(as_handle(handle_), start, nullptr, FILE_BEGIN) &&
           read_all(as_handle(handle_), bytes);
}

bool AppendFile::replace_locked(const std::string& text) {
    // Only the file that was locked and read is replaced: one put at its
    // name since (the record removed by hand, and made again by another
    // run) keeps its entries.
    if (!still_named(as_handle(handle_), path_)) {
        close();
        return false;
    }
    const std::string temp = path_ + ".new";
    HANDLE h =
        ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok =
        h != INVALID_HANDLE_VALUE && write_handle(h, reinterpret_cast<const Byte*>(text.data()), text.size());
    if (h != INVALID_HANDLE_VALUE) ok = ::CloseHandle(h) != 0 && ok;
    // Put in place under the lock where the system replaces a file that is
    // open; where it replaces none that is open (this run's own handle
    // included), once closed: then the move fails while any other run has
    // the file open, so no entry goes to a file no longer named.
    bool moved = ok && ::MoveFileExA(temp.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    const DWORD why = moved ? ERROR_SUCCESS : ::GetLastError();
    close();
    if (ok && !moved && (why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION))
        moved = ::MoveFileExA(temp.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!moved) ::DeleteFileA(temp.c_str());
    return moved;
}

void AppendFile::close() {
    if (handle_ != nullptr) ::CloseHandle(as_handle(handle_));
    handle_ = nullptr;
}

// ---- A run's mark (Windows) --------------------------------------------------

// Not kept here: a console break removes a run's temporary files as
// before, but those of a run killed outright stay until removed by hand.
RunMark::~RunMark() = default;

bool RunMark::take(const std::string& /*dir*/) { return true; }
}  // namespace tamrel
