#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pending_temps.h"

namespace tamrel {

// ---- Files (Windows) ------------------------------------------------------

// Arguments reach main as typed: the C runtime must not expand wildcards.
extern "C" {
int _dowildcard = 0;  // NOLINT(bugprone-reserved-identifier,readability-identifier-naming)
}

namespace {

// One call moves at most this much, well inside a DWORD and a long.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE as_handle(void* h) { return static_cast<HANDLE>(h); }

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kManyHandles = std::size_t{1} << 24;

// A folder where a file was asked for: Windows refuses it as access
// denied, which says less.
constexpr int kIsFolder = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED

bool is_folder(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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

bool state_of_handle(HANDLE h, FileState& state) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return false;
    state = state_of(info);
    return true;
}

}  // namespace

// Handles are Win32 handles, written and read as raw bytes: there is no
// C runtime text mode in the way, so line ends are the program's own.
void platform_init() {}

// Handles are not counted against a small limit here: a process may hold
// millions.
std::size_t open_files_limit() { return kManyHandles; }

InputFile::~InputFile() { close(); }

bool InputFile::open(const char* path) {
    owned_ = true;
    error_ = kNoReason;
    HANDLE h =
        ::CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = error_of_failed_open(path);
        return false;
    }
    handle_ = h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info)) {
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error_ = kIsFolder;
            close();
            return false;
        }
        opened_ = state_of(info);
        opened_atime_ns_ = ns_of(info.ftLastAccessTime);
    }
    return true;
}

int InputFile::error() const { return error_.load(); }

bool InputFile::state_now(FileState& state) const { return state_of_handle(as_handle(handle_), state); }

bool InputFile::open_standard_input() {
    owned_ = false;
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!usable(in)) return false;
    handle_ = in;
    return true;
}

long InputFile::read_some(Byte* buf, std::size_t cap) {
    const long got = read_handle(as_handle(handle_), buf, cap);
    if (got < 0) error_ = static_cast<int>(::GetLastError());
    return got;
}

void InputFile::close() {
    if (handle_ != nullptr && owned_) ::CloseHandle(as_handle(handle_));
    handle_ = nullptr;
}

bool InputFile::is_same_file(const char* path) const {
    BY_HANDLE_FILE_INFORMATION mine{};
    if (!::GetFileInformationByHandle(as_handle(handle_), &mine)) return false;
    // No access asked for: this only looks at the file, whoever holds it.
    HANDLE other =
        ::CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION theirs{};
    bool known = ::GetFileInformationByHandle(other, &theirs) != 0;
    ::CloseHandle(other);
    return known && same_identity(mine, theirs);
}

// Named pipes and devices live outside folders, but a name may still lead
// to one: only a file on disk is a document.
DocumentFolder::~DocumentFolder() = default;

bool InputFile::open_document(const char* path, std::size_t /*named*/, DocumentFolder& /*folder*/) {
    if (!open(path)) return false;
    if (::GetFileType(as_handle(handle_)) == FILE_TYPE_DISK) return true;
    close();
    return false;
}

std::uint64_t InputFile::regular_size() const {
    LARGE_INTEGER size{};
    HANDLE h = as_handle(handle_);
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size) || size.QuadPart < 0) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool InputFile::is_standard_input() const {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION theirs{};
    return usable(in) && ::GetFileInformationByHandle(as_handle(handle_), &mine) &&
           ::GetFileInformationByHandle(in, &theirs) && same_identity(mine, theirs);
}

// ---- The output, replaced only on success (Windows) --------------------------

namespace {

// The temporary outputs while they exist, for ^C to remove. The handler
// runs on a thread of its own; the files are open for deleting, so that
// the system removes them once the process has ended.
PendingTemps pending;

// How long the handler waits at most for a job that is making its
// temporary file.
constexpr DWORD kMakingWaitMs = 1;
constexpr int kMakingWaitTries = 1000;

// The width of the progress line on standard error, for the handler to
// blank out.
std::atomic<std::size_t> progress_shown{0};

void erase_progress_line() {
    const std::size_t width = progress_shown.exchange(0);
    if (width == 0) return;
    const std::string blank = "\r" + std::string(width, ' ') + "\r";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), blank.data(), static_cast<DWORD>(blank.size()), &written,
                nullptr);
}

BOOL WINAPI remove_temp_on_break(DWORD /*event*/) {
    erase_progress_line();
    int tries = 0;
    pending.end(
        [&tries] {
            ::Sleep(kMakingWaitMs);
            return ++tries < kMakingWaitTries;
        },
        [](const char* temp) { ::DeleteFileA(temp); });
    return FALSE;  // the run ends as it would have
}

// While the run is ending, a name may not be freed: wait there for the end.
void wait_if_ending() {
    while (pending.is_ending()) ::Sleep(1000);
}

void set_break_handler() { ::SetConsoleCtrlHandler(remove_temp_on_break, TRUE); }

// Once per run.
void catch_break() {
    static std::once_flag handler_set;
    std::call_once(handler_set, set_break_handler);
}

std::string folder_of(const std::string& name) {
    std::size_t sep = name.find_last_of("\\/:");
    return sep == std::string::npos ? std::string() : name.substr(0, sep + 1);
}

enum class Existing { none, disk_file, other };

// What `path` is; for a disk file the name it comes to through a symbolic
// link or junction, and who it is.
Existing look_at(const char* path, std::string& target, BY_HANDLE_FILE_INFORMATION& info) {
    target = path;
    HANDLE h = ::CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        return err == ERROR_FILE_NOT_FOUND ? Existing::none : Existing::other;
    }
    Existing kind = Existing::other;
    if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        kind = Existing::disk_file;
        // Through any link or junction: the file itself is replaced.
        char final_name[MAX_PATH + 8];
        DWORD len = ::GetFinalPathNameByHandleA(h, final_name, sizeof final_name, FILE_NAME_NORMALIZED);
        if (len > 0 && len < sizeof final_name) target.assign(final_name, len);
    }
    ::CloseHandle(h);
    return kind;
}

// Standard output's or standard error's handle when it is this very file.
HANDLE standard_stream_of(const BY_HANDLE_FILE_INFORMATION& file) {
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = ::GetStdHandle(which);
        BY_HANDLE_FILE_INFORMATION theirs{};
        if (usable(h) && ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &theirs) &&
            same_identity(file, theirs))
            return h;
    }
    return nullptr;
}

// The identity of what `name` holds now, links not followed.
bool identity_of(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = ::CreateFileA(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return known;
}

unsigned long long file_index_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

constexpr int kTempAttempts = 100;
constexpr unsigned kTempNumbers = 0x10000;  // "tamXXXX.tmp": four hex digits

std::string temp_name_in(const std::string& folder, unsigned number) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string name = folder + "tam";
    for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(number >> shift) & 0xF];
    return name + ".tmp";
}

// A number to start from that another run at the same moment is unlikely
// to have too.
unsigned first_temp_number() {
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    auto x = static_cast<unsigned>(now.QuadPart) ^ (::GetCurrentProcessId() << 8) ^
             (counter.fetch_add(1) * 40503U);
    return x % kTempNumbers;
}

}  // namespace

// ---- Result folders (Windows) ------------------------------------------------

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
bool ResultFolder::open_top(const char* path) {
    close();
    link_ = false;
    std::error_code ec;
    std::filesystem::create_directories(path_of(path), ec);
    bool reparse = false;
    handle_ = hold_folder(path, false, reparse);
    error_ = handle_ == nullptr ? folder_error() : kNoReason;
    if (handle_ != nullptr) path_ = with_separator(path);
    return handle_ != nullptr;
}

bool ResultFolder::open_below(const ResultFolder& parent, const char* name) {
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

OutputFile::~OutputFile() { discard(); }

// The folder held open can't be replaced; the result's own name may be a
// reparse point, which is refused. Windows files have no permission bits
// of this kind: a result takes its folder's rights, as any new file does.
bool OutputFile::create_in(const ResultFolder& folder, const char* name, unsigned /*most_mode*/) {
    link_ = false;
    if (!folder.is_open()) return false;
    const std::string path = folder.path_ + name;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        link_ = true;
        return false;
    }
    return create(path.c_str());
}

bool OutputFile::open_directly(const char* path) {
    HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    return true;
}

bool OutputFile::create(const char* path) {
    ::SetLastError(ERROR_SUCCESS);
    if (open_output(path)) return true;
    error_ = error_of_failed_open(path);
    if (error_ == kNoReason) error_ = ERROR_GEN_FAILURE;
    return false;
}

bool OutputFile::open_output(const char* path) {
    std::string target;
    BY_HANDLE_FILE_INFORMATION info{};
    Existing kind = look_at(path, target, info);
    if (kind == Existing::other) return open_directly(path);
    if (kind == Existing::disk_file) {
        if (HANDLE stream = standard_stream_of(info)) {
            // At the stream's own position, never truncated: ">>" appends.
            handle_ = stream;
            own_handle_ = false;
            return true;
        }
        // The file must take writing as before: a read-only output stays so.
        HANDLE probe = ::CreateFileA(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(probe);
        target_volume_ = info.dwVolumeSerialNumber;
        target_index_ = file_index_of(info);
        target_known_ = true;
    }
    std::string folder = folder_of(target);
    if (temp_name_in(folder, 0).size() > MAX_PATH)
        return open_directly(path);  // no room for a temporary name
    catch_break();
    if (!make_temp(folder)) {
        folder_refused_ = kind == Existing::none && ::GetLastError() == ERROR_ACCESS_DENIED;
        // Only a folder that takes no new file is written past; a full disk
        // must not cost the output it already holds.
        return ::GetLastError() == ERROR_ACCESS_DENIED && open_directly(path);
    }
    target_ = target;
    return true;
}

// A new file of a name of its own in `folder`, made and opened in one
// step, so that nothing can take its place between the two. No break
// between the file's making and its name's publishing: the handler waits.
bool OutputFile::make_temp(const std::string& folder) {
    if (!pending.begin_making()) return false;
    unsigned number = first_temp_number();
    DWORD err = ERROR_FILE_EXISTS;
    for (int i = 0; i < kTempAttempts && err == ERROR_FILE_EXISTS;
         ++i, number = (number + 1) % kTempNumbers) {
        std::string name = temp_name_in(folder, number);
        HANDLE h = ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            temp_ = name;
            handle_ = h;
            slot_ = pending.add(temp_.c_str());
            pending.end_making();
            return true;
        }
        err = ::GetLastError();
        if (err == ERROR_ALREADY_EXISTS) err = ERROR_FILE_EXISTS;
    }
    pending.end_making();
    ::SetLastError(err);
    return false;
}

// Whether the output's name still holds the file looked at when the run
// began, or for a new output nothing or something made meanwhile.
bool OutputFile::target_unchanged() const {
    BY_HANDLE_FILE_INFORMATION now{};
    if (!identity_of(target_, now)) {
        const DWORD err = ::GetLastError();
        return !target_known_ && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND);
    }
    if (!target_known_) return true;
    return now.dwVolumeSerialNumber == target_volume_ && file_index_of(now) == target_index_;
}

bool OutputFile::write_all(const Byte* data, std::size_t n) {
    if (write_handle(as_handle(handle_), data, n)) return true;
    error_ = static_cast<int>(::GetLastError());
    return false;
}

void OutputFile::keep_times(long long atime_ns, long long mtime_ns) {
    keep_times_ = true;
    atime_ns_ = atime_ns;
    mtime_ns_ = mtime_ns;
}

bool OutputFile::writes_directly(FileState& state) const {
    return handle_ != nullptr && own_handle_ && temp_.empty() && state_of_handle(as_handle(handle_), state);
}

// The times asked for, then the handle closed, then the hook with what the
// file is: the system may set its time of writing only at the close.
bool OutputFile::finish_written(void* handle) const {
    HANDLE h = as_handle(handle);
    bool ok = true;
    if (keep_times_) {
        const FILETIME access = filetime_of(atime_ns_);
        const FILETIME write = filetime_of(mtime_ns_);
        ok = ::SetFileTime(h, nullptr, &access, &write) != 0;
    }
    FileState state;
    // Written in place, the file is looked at by the handle, before the close.
    const bool direct_known = !temp_.empty() || state_of_handle(h, state);
    ok = ::CloseHandle(h) != 0 && ok && direct_known;
    if (hook_ == nullptr || !ok) return ok;
    if (!temp_.empty() && look_at_path(temp_, state) != PathKind::regular) return false;
    return hook_->before_publish(state);
}

bool OutputFile::commit() {
    HANDLE h = as_handle(handle_);
    handle_ = nullptr;
    bool ok = h != nullptr && (!own_handle_ || finish_written(h));
    if (!ok) error_ = static_cast<int>(::GetLastError());
    if (temp_.empty()) return ok;
    if (ok && !target_unchanged()) {
        error_ = kReplacedDuringTheRun;
        ok = false;
    }
    if (ok && !::MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error_ = static_cast<int>(::GetLastError());
        ok = false;
    }
    if (!ok) {
        discard();
        return false;
    }
    forget_temp();
    return true;
}

void OutputFile::discard() {
    if (handle_ != nullptr && own_handle_) ::CloseHandle(as_handle(handle_));
    handle_ = nullptr;
    if (temp_.empty()) return;
    ::DeleteFileA(temp_.c_str());
    forget_temp();
}

void OutputFile::forget_temp() {
    pending.remove(slot_);
    slot_ = PendingTemps::kNoSlot;
    wait_if_ending();
    temp_.clear();
}

bool OutputFile::create_standard_output() {
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!usable(h)) return false;
    handle_ = h;
    own_handle_ = false;
    return true;
}

// Windows grows the file as it is written.
void OutputFile::expect(std::uint64_t /*bytes*/) {}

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
        }
    }
    ::CloseHandle(h);
    return kind;
}

bool state_of_file(const std::string& path, FileState& state) {
    HANDLE h = ::CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = state_of_handle(h, state);
    ::CloseHandle(h);
    return known;
}

bool file_identity(const std::string& path, FileIdentity& id) {
    HANDLE h = ::CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return known;
}

bool remove_file_if(const std::string& path, const FileState& expected) {
    FileState now;
    return look_at_path(path, now) == PathKind::regular && now == expected &&
           ::DeleteFileA(path.c_str()) != 0;
}

bool remove_empty_folder(const std::string& path) { return ::RemoveDirectoryA(path.c_str()) != 0; }

// The system time is what file times are set from; a tick back, as they
// may be set from a time a little behind it.
long long file_clock_now_ns() {
    constexpr long long kTick = 16LL * 1000 * 1000;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return ns_of(now) - kTick;
}

// ---- The record's file (Windows) ------------------------------------------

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
    // Appended data goes at the end, whoever else writes: one write an entry.
    HANDLE h = ::CreateFileA(path.c_str(), FILE_APPEND_DATA | GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    if (!lock(h, 0)) return false;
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
    const std::string temp = path_ + ".new";
    HANDLE h =
        ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok =
        h != INVALID_HANDLE_VALUE && write_handle(h, reinterpret_cast<const Byte*>(text.data()), text.size());
    if (h != INVALID_HANDLE_VALUE) ok = ::CloseHandle(h) != 0 && ok;
    close();
    ok = ok && ::MoveFileExA(temp.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok) ::DeleteFileA(temp.c_str());
    return ok;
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

bool StandardOutput::write_all(const Byte* data, std::size_t n) {
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return usable(h) && write_handle(h, data, n);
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

void note_progress_shown(std::size_t width) {
    catch_break();
    progress_shown.store(width);
}

// ---- Processors (Windows) -------------------------------------------------

// The process's affinity mask where it leaves out some of its group's
// processors; otherwise (the whole group, or a machine of several groups
// that a mask can't tell) all of them.
unsigned processors_available() {
    const unsigned all = std::thread::hardware_concurrency();
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0 &&
        process != system) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    return all == 0 ? 1 : all;
}

// ---- Key wait (Windows) ---------------------------------------------------

namespace {

bool is_modifier(WORD key) {
    return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL || key == VK_NUMLOCK ||
           key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN;
}

// Reading console input events shows nothing and leaves the console's mode
// alone, so there is nothing to restore when the run is interrupted. False
// when the console can't be read before a key came.
bool wait_on_console(HANDLE in) {
    for (;;) {
        INPUT_RECORD rec{};
        DWORD got = 0;
        if (!::ReadConsoleInputA(in, &rec, 1, &got) || got == 0) return false;
        if (rec.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = rec.Event.KeyEvent;
        if (key.bKeyDown && !is_modifier(key.wVirtualKeyCode)) return true;
    }
}

}  // namespace

void wait_for_key(TextWriter& console) {
    console.flush();
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!usable(in)) return;
    DWORD mode = 0;
    if (::GetConsoleMode(in, &mode)) wait_on_console(in);
}

}  // namespace tamrel
