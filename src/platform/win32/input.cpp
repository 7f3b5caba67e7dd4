// An input file, read through its handle (Windows).

#include "shared.h"

namespace tamrel {

using namespace win32;

// Reads one input through a Win32 handle, either a file opened by path or the process's standard
// input. Either way of opening sets handle_, which the reads and queries then use, and owned_,
// which decides whether close() may close it. A failed open or read leaves its reason in error_.
InputFile::~InputFile() { close(); }

bool InputFile::open(const char* path) {
    owned_ = true;
    error_ = kNoReason;
    HANDLE h =
        ::CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Opening a folder fails here with access denied, which this call turns into kIsFolder. It
        // reads GetLastError, so no other system call may come between.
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
    // A broken pipe comes back from read_handle as 0, the end of input, so it sets no error.
    if (got < 0) error_ = static_cast<int>(::GetLastError());
    return got;
}

void InputFile::close() {
    // Standard input's handle belongs to the process and stays open. Clearing handle_ makes a
    // second close, such as the destructor's, do nothing.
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
    // False also covers a file that could not be opened or queried.
    return known && same_identity(mine, theirs);
}

std::uint64_t InputFile::regular_size() const {
    LARGE_INTEGER size{};
    HANDLE h = as_handle(handle_);
    // Pipes, consoles and failed queries give 0, the same as an empty file.
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size) || size.QuadPart < 0) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool InputFile::is_standard_input() const {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION theirs{};
    // Compares volume and file index, not handle values, so a file opened by path matches when
    // standard input is redirected from it.
    return usable(in) && ::GetFileInformationByHandle(as_handle(handle_), &mine) &&
           ::GetFileInformationByHandle(in, &theirs) && same_identity(mine, theirs);
}
}  // namespace tamrel
