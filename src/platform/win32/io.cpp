// Handles read and written whole, file states and times, names, the
// reasons of failures and the standard streams (Windows).

#include <string>

#include "shared.h"

namespace tamrel {

// Arguments reach main as typed: the C runtime must not expand wildcards.
extern "C" {
int _dowildcard = 0;  // NOLINT(bugprone-reserved-identifier,readability-identifier-naming)
}

namespace {

// One call moves at most this much, well inside a DWORD and a long.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
constexpr std::size_t kManyHandles = std::size_t{1} << 24;

bool is_folder(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

namespace win32 {

long read_handle(HANDLE h, Byte* buf, std::size_t cap) {
    DWORD got = 0;
    auto want = static_cast<DWORD>(cap < kMaxTransfer ? cap : kMaxTransfer);
    if (::ReadFile(h, buf, want, &got, nullptr)) return static_cast<long>(got);
    // The writer of a pipe has gone: that is the end of the input.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool write_handle(HANDLE h, const Byte* data, std::size_t n) {
    while (n > 0) {
        DWORD put = 0;
        auto want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
        if (!::WriteFile(h, data, want, &put, nullptr) || put == 0) return false;
        data += put;
        n -= put;
    }
    return true;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool still_named(HANDLE h, const std::string& path) {
    HANDLE named = ::CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION there{};
    const bool same = ::GetFileInformationByHandle(h, &mine) != 0 &&
                      ::GetFileInformationByHandle(named, &there) != 0 && same_identity(mine, there);
    ::CloseHandle(named);
    return same;
}

int error_of_failed_open(const char* path) {
    const DWORD err = ::GetLastError();
    return err == ERROR_ACCESS_DENIED && is_folder(path) ? kIsFolder : static_cast<int>(err);
}

// File times count 100 ns from 1601; ours count nanoseconds from 1970.
constexpr long long kEpochDifference = 116444736000000000LL;
constexpr long long kNsPerTick = 100;

long long ns_of(const FILETIME& t) {
    const auto ticks =
        static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    return (ticks - kEpochDifference) * kNsPerTick;
}

FILETIME filetime_of(long long ns) {
    const auto ticks = static_cast<unsigned long long>(ns / kNsPerTick + kEpochDifference);
    FILETIME t{};
    t.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFULL);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

FileState state_of(const BY_HANDLE_FILE_INFORMATION& info) {
    FileState f;
    f.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    f.mtime_ns = ns_of(info.ftLastWriteTime);
    f.id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return f;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

PathKind look_at_path(const std::string& path, FileState& state, FileIdentity& id) {
    HANDLE h = ::CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? PathKind::none : PathKind::other;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    PathKind kind = PathKind::other;
    if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info)) {
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            kind = PathKind::link;
        } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            kind = PathKind::regular;
            state = state_of(info);
            id = identity_of(info);
        }
    }
    ::CloseHandle(h);
    return kind;
}

bool state_of_handle(HANDLE h, FileState& state) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return false;
    state = state_of(info);
    return true;
}

}  // namespace win32

using namespace win32;

// Handles are Win32 handles, written and read as raw bytes: there is no
// C runtime text mode in the way, so line ends are the program's own.
void platform_init() {}

// Handles are not counted against a small limit here: a process may hold
// millions.
std::size_t open_files_limit() { return kManyHandles; }

// The C runtime's and std::filesystem's narrow names are not the ANSI
// code page that the rest of the program's names are in: convert here.
std::filesystem::path path_of(const std::string& name) {
    if (name.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &wide[0], n);
    return {wide};
}

bool name_of(const std::filesystem::path& path, std::string& name) {
    const std::wstring& wide = path.native();
    name.clear();
    if (wide.empty()) return true;
    BOOL lost = FALSE;
    const int len = static_cast<int>(wide.size());
    const int n =
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), len, nullptr, 0, nullptr, &lost);
    if (n <= 0 || lost) return false;
    name.assign(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), len, &name[0], n, nullptr, nullptr);
    return true;
}

bool path_exists(const char* path) { return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

PathKind look_at_path(const std::string& path, FileState& state) {
    FileIdentity ignored;
    return win32::look_at_path(path, state, ignored);
}

bool state_of_file(const std::string& path, FileState& state) {
    HANDLE h = ::CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = state_of_handle(h, state);
    ::CloseHandle(h);
    return known;
}

// Replacing keeps no owner here that the user could not give.
bool kept_for_a_third_user(const FileIdentity&, const FileIdentity&) { return false; }

bool file_identity(const std::string& path, FileIdentity& id) {
    FileState ignored;
    FileLooker looker;
    return looker.look(path, ignored, id);
}

FileLooker::~FileLooker() = default;

// Windows looks at a file through a handle, whatever its folder.
bool FileLooker::look(const std::string& path, FileState& state, FileIdentity& id) {
    HANDLE h = ::CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    if (!known) return false;
    state = state_of(info);
    id = identity_of(info);
    return true;
}

bool folder_mode_bits(const std::string& /*path*/, unsigned& bits) {
    bits = kAllModeBits;
    return true;
}

// The system time is what file times are set from; a tick back, as they
// may be set from a time a little behind it.
long long file_clock_now_ns() {
    constexpr long long kTick = 16LL * 1000 * 1000;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return ns_of(now) - kTick;
}

bool StandardOutput::write_all(const Byte* data, std::size_t n) {
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (usable(h) && write_handle(h, data, n)) return true;
    if (error_ == kNoReason) error_ = usable(h) ? last_error() : static_cast<int>(ERROR_INVALID_HANDLE);
    return false;
}

bool StandardError::write_all(const Byte* data, std::size_t n) {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    return usable(h) && write_handle(h, data, n);
}

namespace {

// The Windows codes that a run meets most, in the words that the C
// library gives their errno values, as on other systems.
struct ReasonWords {
    DWORD code;
    const char* words;
};
constexpr ReasonWords kReasonWords[] = {
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_INVALID_NAME, "No such file or directory"},
    {ERROR_BAD_PATHNAME, "No such file or directory"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_SHARING_VIOLATION, "Permission denied"},
    {ERROR_LOCK_VIOLATION, "Permission denied"},
    {ERROR_WRITE_PROTECT, "Read-only file system"},
    {ERROR_DISK_FULL, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, "No space left on device"},
    {ERROR_FILE_EXISTS, "File exists"},
    {ERROR_ALREADY_EXISTS, "File exists"},
    {ERROR_DIRECTORY, "Not a directory"},
    {static_cast<DWORD>(kIsFolder), "Is a directory"},
    {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
    {ERROR_OUTOFMEMORY, "Cannot allocate memory"},
    {ERROR_BROKEN_PIPE, "Broken pipe"},
    {ERROR_NO_DATA, "Broken pipe"},
    {ERROR_PIPE_NOT_CONNECTED, "Broken pipe"},  // as wine says it
};

// Any other code in the system's own English words, without the period
// and line end it ends them with.
std::string system_words(DWORD code) {
    char buf[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                               MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, sizeof buf, nullptr);
    if (n == 0)
        n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             buf, sizeof buf, nullptr);
    std::string words(buf, n);
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == '.' || words.back() == ' '))
        words.pop_back();
    return words.empty() ? "Windows error " + std::to_string(code) : words;
}

}  // namespace

int last_error() { return static_cast<int>(::GetLastError()); }

bool is_write_refusal(int error) {
    const auto code = static_cast<DWORD>(error);
    return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT || code == ERROR_DISK_FULL ||
           code == ERROR_HANDLE_DISK_FULL;
}

std::string reason_text(int error) {
    if (error == kNoReason) return {};
    if (error == kCutShortWhileRead) return kCutShortText;
    if (error == kReplacedDuringTheRun) return kReplacedText;
    if (error == kNotARegularFile) return kNotARegularFileText;
    for (const ReasonWords& r : kReasonWords)
        if (r.code == static_cast<DWORD>(error)) return r.words;
    return system_words(static_cast<DWORD>(error));
}

bool standard_error_is_terminal() {
    DWORD mode = 0;
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    return usable(h) && ::GetConsoleMode(h, &mode) != 0;
}
}  // namespace tamrel
