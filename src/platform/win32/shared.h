// What the Windows sources of src/platform/platform.h share: handles read and
// written whole, file states and times (io.cpp), and the list of temporary
// files that a console break removes (signals.cpp).
#ifndef TAMREL_PLATFORM_WIN32_SHARED_H
#define TAMREL_PLATFORM_WIN32_SHARED_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pending_temps.h"
#include "platform/platform.h"

namespace tamrel::win32 {

// ---- Handles and file states (io.cpp) --------------------------------------

inline HANDLE as_handle(void* h) { return static_cast<HANDLE>(h); }

inline bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

long read_handle(HANDLE h, Byte* buf, std::size_t cap);
bool write_handle(HANDLE h, const Byte* data, std::size_t n);
bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);
// Whether `path`, a link there not followed, still names the file open as `h`.
bool still_named(HANDLE h, const std::string& path);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A folder where a file was asked for: Windows refuses it as access
// denied, which says less.
constexpr int kIsFolder = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED

int error_of_failed_open(const char* path);
long long ns_of(const FILETIME& t);
FILETIME filetime_of(long long ns);
FileState state_of(const BY_HANDLE_FILE_INFORMATION& info);
bool state_of_handle(HANDLE h, FileState& state);
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info);
// look_at_path, with who a regular file there is.
PathKind look_at_path(const std::string& path, FileState& state, FileIdentity& id);

// ---- The console break (signals.cpp) -------------------------------------------

// The temporary outputs while they exist, for ^C to remove, by their
// paths. The handler runs on a thread of its own; the files are open for
// deleting, so that the system removes them once the process has ended.
struct TempName {
    char path[MAX_PATH + 1];
};
using TempTable = PendingTemps<TempName>;
extern TempTable pending;
// The slot that now holds `path` (at most MAX_PATH bytes), or kNoSlot.
std::size_t list_temp(const std::string& path);

// While the run is ending, a job goes no further than the output it
// finished: it waits there for the end.
void wait_if_ending();

// Once per run.
void catch_break();

}  // namespace tamrel::win32

#endif
