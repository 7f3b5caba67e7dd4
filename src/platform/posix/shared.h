// What the POSIX sources of src/platform/platform.h share: retried I/O and file
// states (io.cpp), the temporary names (run_mark.cpp), the list of
// temporary files a signal removes (signals.cpp), new outputs without a
// name (commit.cpp) and the way to a folder link by link (resolve.cpp).
#ifndef TAMREL_PLATFORM_POSIX_SHARED_H
#define TAMREL_PLATFORM_POSIX_SHARED_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace tamrel::posix {

// ---- Retried I/O and file states (io.cpp) ----------------------------------

long read_retrying(int fd, Byte* buf, std::size_t cap);
long pread_retrying(int fd, Byte* buf, std::size_t cap, std::uint64_t offset);
bool write_retrying(int fd, const Byte* data, std::size_t n);
// Both pieces, `a` first, in one write where the system takes them so.
bool write_two_retrying(int fd, const Byte* a, std::size_t a_len, const Byte* b, std::size_t b_len);
bool close_fd(int fd);
bool same_identity(const struct stat& a, const struct stat& b);
// flock(2), again where a signal broke it off.
bool lock_retrying(int fd, int how);
// Whether `path` still names the file open as `fd`.
bool still_named(int fd, const std::string& path);
long long ns_of(const struct timespec& t);
struct timespec timespec_of(long long ns);
FileState state_of(const struct stat& st);
FileIdentity identity_of(const struct stat& st);
// The mode that open(..., 0666) gives a new file.
mode_t new_file_mode();

// ---- Temporary names (run_mark.cpp) ------------------------------------------

constexpr char kTempPrefix[] = ".tamrel-";
constexpr std::size_t kTempRandomChars = 6;
// An archive run's temporary names carry its mark's tag: ".tamrel-TAG-XXXXXX".
constexpr std::size_t kTagChars = 8;
constexpr char kTagEnd = '-';
constexpr std::size_t kTempNameSize = sizeof kTempPrefix + kTagChars + 1 + kTempRandomChars;  // with its NUL
constexpr char kRunMarkPrefix[] = ".tamrel.run.";
std::string random_letters(std::size_t count);
std::string random_temp_name();

// ---- Signals and the temporary files they remove (signals.cpp) -------------

// Gives `sig` its default action again and raises it, so that the run ends
// as that signal would have ended it (or stops, for a stop).
void raise_as_default(int sig);
sigset_t ending_signals();
// Once per run; a signal that was ignored when the run began stays so.
void catch_ending_signals();
// Around the making of a temporary file and the listing of its name: false
// once the run is ending, and then none may be made.
bool begin_making_temp();
void end_making_temp();
int take_slot();
void publish_slot(int slot, int dir, const std::string& name);
void free_slot(int slot);
// The run's mark, removed by the handler after its temporary files.
extern std::atomic<int> run_mark_dir;
extern char run_mark_name[sizeof kRunMarkPrefix + kTagChars];

// ---- New outputs made without a name (commit.cpp) ----------------------------

// Where a process's open files have names that linkat(2) takes.
constexpr char kOpenFiles[] = "/proc/self/fd";
// Set once a folder's file system has shown it makes no files without a name.
extern std::atomic<bool> unnamed_unsupported;
// Gives the unnamed file open as `fd` the name `name` in `dir`; false (and
// errno) when it can't, EEXIST when the name is taken.
bool link_unnamed(int fd, int dir, const char* name);

// ---- The way to a folder, link by link (resolve.cpp) ---------------------------

#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;  // no right to list the folder is needed
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

// The output's entry: its folder, held open, and its name there.
struct Entry {
    int dir = -1;
    std::string name;
    bool exists = false;
    struct stat st {};            // links not followed
    bool system_follows = false;  // a link of /proc's, which names an open file, not a path
};

// How links on the way to a folder are judged: as for an output, or as for
// a walked document.
enum class LinkRule { output, document };

void split_name(const std::string& path, std::string& folder, std::string& base);
bool read_link(int dir, const std::string& name, std::size_t size_hint, std::string& dest);
// A link to a walked document, or on the way to it, is followed only when
// its owner is this user or the folder's: another user's link could hand
// them, in a result, a file that only this user may read.
bool link_owner_trusted(int dir, const struct stat& link);
int open_folder_only(int at, const char* name);
// Opens the folder `path` from `at` one name at a time, so that a link on
// the way is followed only where `rule` allows, as the output's own name
// is; `hops` counts the links followed. -1 when a name on the way is no
// folder, can't be looked at or is refused.
int open_folder(int at, std::string path, int& hops, LinkRule rule = LinkRule::output);
// Follows `path` link by link, each from the folder of the last, to the
// entry that the output is. False when a folder on the way can't be
// opened or looked at, or there are more links than the system allows.
// A link that `may_follow` refuses is such a folder too.
bool resolve(const char* path, Entry& entry);
// Whether a folder's sticky bit keeps us from renaming over `existing`:
// another user's file in another user's sticky folder, for a process
// without privileges, may be written but not replaced.
bool sticky_keeps_others_files(int dir, const struct stat& existing);

}  // namespace tamrel::posix

#endif
