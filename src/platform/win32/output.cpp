// The output opened: written as it is, or replaced by a temporary file of
// a name of its own (Windows).

#include <atomic>
#include <string>

#include "platform/output_policy.h"
#include "shared.h"

namespace tamrel {

using namespace win32;

namespace {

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

// The output's system calls, as the policy of output_policy.h asks for
// them.
struct OutputSystem {
    OutputFile& out;
    const char* path;
    std::string target{};  // what the output is, links followed
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE stream = nullptr;
    std::string folder{};

    OutputFound found() {
        const Existing kind = look_at(path, target, info);
        folder = folder_of(target);
        if (kind == Existing::other) return OutputFound::not_regular;
        if (kind == Existing::none) return OutputFound::nothing;
        stream = standard_stream_of(info);
        return stream != nullptr ? OutputFound::stream : OutputFound::regular;
    }
    bool use_stream() {
        out.handle_ = stream;
        out.own_handle_ = false;
        return true;
    }
    bool write_as_it_is() { return out.open_directly(path); }
    bool keep_existing() {
        HANDLE probe = ::CreateFileA(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(probe);
        out.target_volume_ = info.dwVolumeSerialNumber;
        out.target_index_ = file_index_of(info);
        out.target_known_ = true;
        return true;
    }
    // No room for a temporary name.
    bool must_write_in_place() const { return temp_name_in(folder, 0).size() > MAX_PATH; }
    bool write_in_place() { return out.open_directly(path); }
    bool make_temp() {
        catch_break();
        return out.make_temp(folder);
    }
    static bool refused() { return ::GetLastError() == ERROR_ACCESS_DENIED; }
    void note_refused(bool refused) { out.folder_refused_ = refused; }
    bool replace() {
        out.target_ = target;
        return true;
    }
};

bool OutputFile::open_output(const char* path) {
    OutputSystem system{*this, path};
    return open_output_as_policy(system, system.found());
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
            slot_ = list_temp(temp_);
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
}  // namespace tamrel
