#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform.h"

namespace tamrel {

// ---- Files (POSIX) --------------------------------------------------------

namespace {

bool stdout_was_closed = false;
// The umask as the run began, for the mode that open(..., 0666) gives a
// new file: reading the umask means setting it, which no other thread may
// see, so it is read once, at the start.
mode_t creation_mask = 022;

long read_retrying(int fd, Byte* buf, std::size_t cap) {
    for (;;) {
        ssize_t got = ::read(fd, buf, cap);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

long pread_retrying(int fd, Byte* buf, std::size_t cap, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    for (;;) {
        ssize_t got = ::pread(fd, buf, cap, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

bool write_retrying(int fd, const Byte* data, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, data, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Both pieces, `a` first, in one write where the system takes them so.
bool write_two_retrying(int fd, const Byte* a, std::size_t a_len, const Byte* b, std::size_t b_len) {
    while (a_len > 0) {
        struct iovec pieces[2] = {{const_cast<Byte*>(a), a_len}, {const_cast<Byte*>(b), b_len}};
        ssize_t put = ::writev(fd, pieces, 2);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const auto done = static_cast<std::size_t>(put);
        if (done < a_len) {
            a += done;
            a_len -= done;
            continue;
        }
        const std::size_t of_b = done - a_len;
        return write_retrying(fd, b + of_b, b_len - of_b);
    }
    return write_retrying(fd, b, b_len);
}

bool close_fd(int fd) { return ::close(fd) == 0 || errno == EINTR; }

bool same_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What POSIX promises any process may hold open.
constexpr std::size_t kOpenFilesAtLeast = 20;

// The soft limit on open files up to the hard one: the usual soft limit
// of 1,024 is a leftover of select(), which this program does not use,
// and many jobs at once hold several files each.
void raise_open_files_limit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
    struct rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
#ifdef OPEN_MAX
    // Where the hard limit is unlimited, the soft one may go up to this.
    raised.rlim_cur = OPEN_MAX;
    if (lim.rlim_cur < raised.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &raised);
#endif
}

constexpr long long kNsPerSecond = 1000LL * 1000 * 1000;

long long ns_of(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

struct timespec timespec_of(long long ns) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    t.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    if (t.tv_nsec < 0) {
        t.tv_nsec += kNsPerSecond;
        t.tv_sec -= 1;
    }
    return t;
}

FileState state_of(const struct stat& st) {
    FileState f;
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.mtime_ns = ns_of(st.st_mtim);
    f.ctime_ns = ns_of(st.st_ctim);
    f.id = static_cast<std::uint64_t>(st.st_ino);
    return f;
}

}  // namespace

void platform_init() {
    // A reader of standard output that has gone must not end the run: the
    // write fails instead, the output file is still written in full, and
    // the status says that a message was lost.
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (fd == 1) stdout_was_closed = true;
    }
    creation_mask = ::umask(0);
    ::umask(creation_mask);
    raise_open_files_limit();
}

std::size_t open_files_limit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return kOpenFilesAtLeast;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > SIZE_MAX) return SIZE_MAX;
    return static_cast<std::size_t>(lim.rlim_cur);
}

// ---- Mapped input (POSIX) ------------------------------------------------------

// A mapped input, on the list of the thread that reads it. The fault
// handler walks that list alone, so each thread recovers only its own.
struct MappedRange {
    Byte* begin = nullptr;
    std::size_t len = 0;
    std::size_t released = 0;       // pages before this are handed back
    std::atomic<bool> lost{false};  // some page of it was gone
    MappedRange* next = nullptr;
    MappedRange** list = nullptr;  // the reading thread's list, once taken
};

namespace {

void raise_as_default(int sig);

// Pages before the unread bytes are handed back this many bytes at a time
// (a multiple of any page size), so that the mapping does not pile up in
// the run's resident memory.
constexpr std::size_t kReleaseStep = std::size_t{1} << 20;

thread_local MappedRange* thread_ranges = nullptr;
std::size_t page_bytes = 0;  // set before the handler is installed

MappedRange* range_holding(const Byte* at) {
    for (MappedRange* r = thread_ranges; r != nullptr; r = r->next) {
        if (at >= r->begin && at < r->begin + r->len) return r;
    }
    return nullptr;
}

// A page of a mapped input that the file no longer has: it and the rest of
// the mapping become zeros, so that the read goes on and its reader sees
// the input lost. Any other fault ends the run as it would have.
extern "C" void recover_lost_page(int sig, siginfo_t* info, void* /*context*/) {
    const int saved_errno = errno;
    const auto* at = static_cast<const Byte*>(info->si_addr);
    MappedRange* range = info->si_code > 0 ? range_holding(at) : nullptr;
    if (range == nullptr) {
        raise_as_default(sig);
        return;
    }
    const auto offset = static_cast<std::size_t>(at - range->begin) / page_bytes * page_bytes;
    void* zeros = ::mmap(range->begin + offset, range->len - offset, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) {
        raise_as_default(sig);
        return;
    }
    range->lost.store(true);
    errno = saved_errno;
}

// Once per process; false when faults can't be caught, and then nothing
// is mapped.
bool catch_lost_pages() {
    static const bool caught = [] {
        long page = ::sysconf(_SC_PAGESIZE);
        if (page <= 0 || kReleaseStep % static_cast<std::size_t>(page) != 0) return false;
        page_bytes = static_cast<std::size_t>(page);
        struct sigaction act {};
        act.sa_sigaction = recover_lost_page;
        act.sa_flags = SA_SIGINFO;
        sigemptyset(&act.sa_mask);
        return ::sigaction(SIGBUS, &act, nullptr) == 0;
    }();
    return caught;
}

void unmap(MappedRange* range) {
    if (range == nullptr) return;
    for (MappedRange** at = range->list; at != nullptr && *at != nullptr; at = &(*at)->next) {
        if (*at == range) {
            *at = range->next;
            break;
        }
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);  // off the list before it goes
    ::munmap(range->begin, range->len);
    delete range;
}

// The size of a regular file, else 0; a sparse file's holes hold nothing:
// a 64 GiB one of a few blocks must not have 64 GiB of disk taken for its
// output beforehand.
std::uint64_t size_held(const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || st.st_blocks < 0) return 0;
    constexpr std::uint64_t kBlockBytes = 512;  // the unit of st_blocks
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t stored = static_cast<std::uint64_t>(st.st_blocks) * kBlockBytes;
    return stored < size ? stored : size;
}

}  // namespace

void InputFile::map_if_large(std::uint64_t size) {
    if (size < kMapAtLeast || size >= kMapBelow || is_standard_input()) return;
    if (!catch_lost_pages()) return;
    const auto len = static_cast<std::size_t>(size);
    void* at = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (at == MAP_FAILED) return;  // read instead
    ::madvise(at, len, MADV_SEQUENTIAL);
    mapped_ = new MappedRange;
    mapped_->begin = static_cast<Byte*>(at);
    mapped_->len = len;
}

Span InputFile::whole() {
    if (mapped_ == nullptr) return {};
    if (mapped_->list == nullptr) {
        mapped_->next = thread_ranges;
        mapped_->list = &thread_ranges;
        std::atomic_signal_fence(std::memory_order_seq_cst);  // linked before it is on the list
        thread_ranges = mapped_;
    }
    return {mapped_->begin, mapped_->len};
}

bool InputFile::whole_intact() const { return mapped_ == nullptr || !mapped_->lost.load(); }

// A file cut within the page of its new end gives no fault: the rest of
// that page reads as zeros. Only its size tells.
void InputFile::recheck_whole() {
    struct stat st {};
    if (mapped_ == nullptr || ::fstat(fd_, &st) != 0) return;
    if (st.st_size < static_cast<off_t>(mapped_->len)) mapped_->lost.store(true);
}

void InputFile::release(std::size_t n) {
    if (mapped_ == nullptr) return;
    std::size_t upto = n / kReleaseStep * kReleaseStep;
    if (upto <= mapped_->released) return;
    ::madvise(mapped_->begin + mapped_->released, upto - mapped_->released, MADV_DONTNEED);
    mapped_->released = upto;
}

InputFile::~InputFile() { close(); }

bool InputFile::open(const char* path) {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    return take_opened(false);
}

bool InputFile::take_opened(bool regular_only) {
    owned_ = true;
    read_at_size_ = 0;
    read_so_far_ = 0;
    error_ = kNoReason;
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    const bool looked = ::fstat(fd_, &st) == 0;
    if (!looked || S_ISDIR(st.st_mode) || (regular_only && !S_ISREG(st.st_mode))) {
        const int why = !looked ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        error_ = why == EINVAL ? kNotARegularFile : why;
        close();
        errno = why;
        return false;
    }
    mode_bits_ = S_ISREG(st.st_mode) ? st.st_mode & kAllModeBits : kAllModeBits;
    regular_size_ = size_held(st);
    opened_ = state_of(st);
    opened_atime_ns_ = ns_of(st.st_atim);
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        read_at_size_ = static_cast<std::uint64_t>(st.st_size);
        map_if_large(read_at_size_);
    }
    return true;
}

// A large file that ends short of the size it was opened with has lost
// bytes while it was read: a read failure, as where it is mapped or read in
// parts.
long InputFile::read_some(Byte* buf, std::size_t cap) {
    const long got = read_retrying(fd_, buf, cap);
    if (got < 0) error_ = errno;
    if (got > 0) read_so_far_ += static_cast<std::uint64_t>(got);
    if (got == 0 && cap > 0 && read_at_size_ >= kMapAtLeast && read_so_far_ < read_at_size_) {
        error_ = kCutShortWhileRead;
        return -1;
    }
    return got;
}

// A read short of the size the file was opened with is taken as a
// failure by whoever reads in parts.
long InputFile::read_at(std::uint64_t offset, Byte* buf, std::size_t cap) {
    const long got = pread_retrying(fd_, buf, cap, offset);
    if (got < 0) error_ = errno;
    if (got == 0 && cap > 0 && offset < read_at_size_) error_ = kCutShortWhileRead;
    return got;
}

int InputFile::error() const {
    return mapped_ != nullptr && !whole_intact() ? kCutShortWhileRead : error_.load();
}

bool InputFile::open_standard_input() {
    owned_ = false;
    read_at_size_ = 0;  // read from where it stands
    read_so_far_ = 0;
    fd_ = 0;
    struct stat st {};
    regular_size_ = ::fstat(fd_, &st) == 0 ? size_held(st) : 0;
    return true;
}

void InputFile::close() {
    unmap(mapped_);
    mapped_ = nullptr;
    if (fd_ >= 0 && owned_) close_fd(fd_);
    fd_ = -1;
}

bool InputFile::is_same_file(const char* path) const {
    struct stat mine {};
    struct stat other {};
    return ::fstat(fd_, &mine) == 0 && ::stat(path, &other) == 0 && same_identity(mine, other);
}

std::uint64_t InputFile::regular_size() const { return regular_size_; }

bool InputFile::state_now(FileState& state) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    state = state_of(st);
    return true;
}

bool InputFile::is_standard_input() const {
    struct stat mine {};
    struct stat in {};
    return ::fstat(fd_, &mine) == 0 && ::fstat(0, &in) == 0 && same_identity(mine, in);
}

// ---- The output, replaced only on success (POSIX) ----------------------------

namespace {

// Room is taken for outputs of at least this size: below it, asking costs
// more than it saves.
constexpr std::uint64_t kExpectAtLeast = std::uint64_t{1} << 20;
// A large new file is written in whole stretches of this many bytes of
// it: the system then keeps its pages in large pieces, which cost it less
// than the small ones that writes beginning anywhere make.
constexpr std::size_t kWriteStretch = std::size_t{128} * 1024;
constexpr std::uint64_t kMostOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
constexpr char kTempPrefix[] = ".tamrel-";
// A temporary file that replaces another is readable by us alone until it
// has the other's owner and mode.
constexpr mode_t kPrivateMode = 0600;
constexpr std::size_t kTempRandomChars = 6;
// An archive run's temporary names carry its mark's tag: ".tamrel-TAG-XXXXXX".
constexpr std::size_t kTagChars = 8;
constexpr char kTagEnd = '-';
constexpr std::size_t kTempNameSize = sizeof kTempPrefix + kTagChars + 1 + kTempRandomChars;  // with its NUL
constexpr char kRunMarkPrefix[] = ".tamrel.run.";
constexpr int kTempAttempts = 100;
// Outputs that may be in the making at once, in one process.
constexpr int kMaxPendingTemps = 256;
// As many links as the system itself follows in one name.
constexpr int kMaxLinks = 40;
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;  // no right to list the folder is needed
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

// The temporary files being written, for the signal handler to remove. A
// slot goes from free to taken (being filled) to live; the handler only
// reads live ones, so it needs no lock.
enum SlotState : int { kSlotFree, kSlotTaken, kSlotLive };
struct PendingTemp {
    std::atomic<int> state{kSlotFree};
    int dir = -1;
    char name[kTempNameSize] = {};
};
PendingTemp pending_temps[kMaxPendingTemps];
// Jobs between making a temporary file and listing it, and whether a
// handler has begun to end the run: it waits for those jobs, and no job
// makes a file after that.
std::atomic<int> temps_in_making{0};
std::atomic<bool> run_ending{false};
// How long a handler waits at most for them: each is one system call away.
constexpr long kMakingWaitNs = 1000L * 1000;
constexpr int kMakingWaitTries = 1000;

bool begin_making_temp() {
    temps_in_making.fetch_add(1);
    if (!run_ending.load()) return true;
    temps_in_making.fetch_sub(1);
    return false;
}

void wait_for_temps_in_making() {
    run_ending.store(true);
    for (int tries = 0; temps_in_making.load() > 0 && tries < kMakingWaitTries; ++tries) {
        struct timespec pause {
            0, kMakingWaitNs
        };
        ::nanosleep(&pause, nullptr);
    }
}

int take_slot() {
    for (int i = 0; i < kMaxPendingTemps; ++i) {
        int expected = kSlotFree;
        if (pending_temps[i].state.compare_exchange_strong(expected, kSlotTaken)) return i;
    }
    return -1;
}

void publish_slot(int slot, int dir, const std::string& name) {
    PendingTemp& p = pending_temps[slot];
    p.dir = dir;
    name.copy(p.name, kTempNameSize - 1);
    p.name[name.size()] = '\0';
    p.state.store(kSlotLive);
}

void free_slot(int slot) {
    if (slot >= 0) pending_temps[slot].state.store(kSlotFree);
}

// Gives `sig` its default action again and raises it, so that the run ends
// as that signal would have ended it (or stops, for a stop).
void raise_as_default(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
}

// Signals that end a run by default and leave no chance to clean up.
constexpr int kEndingSignals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The width of the progress line on standard error, for the handler to
// blank out.
std::atomic<std::size_t> progress_shown{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "read in a signal handler");
constexpr char kBlanks[] = "                                ";

// In a signal handler: write(2) alone, and no failure matters.
void erase_progress_line() {
    std::size_t width = progress_shown.exchange(0);
    if (width == 0) return;
    ssize_t ignored = ::write(2, "\r", 1);
    while (width > 0) {
        const std::size_t n = width < sizeof kBlanks - 1 ? width : sizeof kBlanks - 1;
        ignored = ::write(2, kBlanks, n);
        width -= n;
    }
    ignored = ::write(2, "\r", 1);
    (void)ignored;
}
// The run's mark, removed by the handler after its temporary files.
std::atomic<int> run_mark_dir{-1};
char run_mark_name[sizeof kRunMarkPrefix + kTagChars] = {};
// The tag of this run's temporary files; set before any is made.
char temp_tag[kTagChars + 1] = {};

// By the folder's descriptor: a folder renamed meanwhile is no matter.
extern "C" void remove_temp_for(int sig) {
    int saved_errno = errno;
    erase_progress_line();
    wait_for_temps_in_making();
    for (PendingTemp& p : pending_temps) {
        if (p.state.load() == kSlotLive) ::unlinkat(p.dir, p.name, 0);
    }
    const int mark_dir = run_mark_dir.load();
    if (mark_dir >= 0) ::unlinkat(mark_dir, run_mark_name, 0);
    raise_as_default(sig);
    errno = saved_errno;
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    return set;
}

// Once per run; a signal that was ignored when the run began stays so.
void catch_ending_signals() {
    static std::once_flag caught;
    std::call_once(caught, [] {
        for (int sig : kEndingSignals) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
            struct sigaction act {};
            act.sa_handler = remove_temp_for;
            act.sa_mask = ending_signals();
            ::sigaction(sig, &act, nullptr);
        }
    });
}

mode_t new_file_mode() { return 0666 & ~creation_mask; }

// The standard stream (1 or 2) whose file `st` is, or -1.
int standard_stream_of(const struct stat& st) {
    for (int fd = 1; fd <= 2; ++fd) {
        struct stat other {};
        if (::fstat(fd, &other) == 0 && same_identity(st, other)) return fd;
    }
    return -1;
}

// The output's entry: its folder, held open, and its name there.
struct Entry {
    int dir = -1;
    std::string name;
    bool exists = false;
    struct stat st {};            // links not followed
    bool system_follows = false;  // a link of /proc's, which names an open file, not a path
};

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

// A link to a walked document, or on the way to it, is followed only when
// its owner is this user or the folder's: another user's link could hand
// them, in a result, a file that only this user may read.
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

// A link of /proc's names an open file, by a path only where the file
// still has one (not a pipe, not a deleted file): then `dest` is that path.
bool proc_link_by_path(int dir, const std::string& name, std::string& dest) {
    struct stat by_link {};
    struct stat by_path {};
    return read_link(dir, name, 0, dest) && !dest.empty() && dest[0] == '/' &&
           ::fstatat(dir, name.c_str(), &by_link, 0) == 0 && ::stat(dest.c_str(), &by_path) == 0 &&
           same_identity(by_link, by_path);
}

int open_folder_only(int at, const char* name) {
    return ::openat(at, name, O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | kFolderAccess);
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

// How links on the way to a folder are judged: as for an output, or as for
// a walked document.
enum class LinkRule { output, document };

bool may_follow(int dir, const struct stat& link, LinkRule rule) {
    return rule == LinkRule::document ? link_owner_trusted(dir, link) : may_follow(dir, link);
}

// Opens the folder `path` from `at` one name at a time, so that a link on
// the way is followed only where `rule` allows, as the output's own name
// is; `hops` counts the links followed. -1 when a name on the way is no
// folder, can't be looked at or is refused.
int open_folder(int at, std::string path, int& hops, LinkRule rule = LinkRule::output) {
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

// Follows `path` link by link, each from the folder of the last, to the
// entry that the output is. False when a folder on the way can't be
// opened or looked at, or there are more links than the system allows.
// A link that `may_follow` refuses is such a folder too.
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

// Whether a folder's sticky bit keeps us from renaming over `existing`:
// another user's file in another user's sticky folder, for a process
// without privileges, may be written but not replaced.
bool sticky_keeps_others_files(int dir, const struct stat& existing) {
    struct stat folder {};
    if (::fstat(dir, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
    const uid_t me = ::geteuid();
    return me != 0 && existing.st_uid != me && folder.st_uid != me;
}

// The process id, asked once; a child of fork asks again, so that its
// names are not its parent's.
std::atomic<pid_t> known_pid{0};

extern "C" void forget_pid() { known_pid.store(0, std::memory_order_relaxed); }

pid_t own_pid() {
    static const bool forgotten_on_fork = ::pthread_atfork(nullptr, nullptr, forget_pid) == 0;
    pid_t pid = known_pid.load(std::memory_order_relaxed);
    if (pid == 0 || !forgotten_on_fork) {
        pid = ::getpid();
        if (forgotten_on_fork) known_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

std::string random_letters(std::size_t count) {
    static std::atomic<std::uint64_t> counter{0};
    constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::uint64_t kLetterCount = sizeof kLetters - 1;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
    x ^= static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30);
    x ^= static_cast<std::uint64_t>(own_pid()) << 40;
    // splitmix64's finish, so that close seeds give unlike names
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    std::string letters;
    for (std::size_t i = 0; i < count; ++i, x /= kLetterCount) letters += kLetters[x % kLetterCount];
    return letters;
}

std::string random_temp_name() {
    std::string name = kTempPrefix;
    if (temp_tag[0] != '\0') name.append(temp_tag).append(1, kTagEnd);
    return name + random_letters(kTempRandomChars);
}

bool is_folder_refusal(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// The standard stream whose file the entry is, or -1.
int stream_named(const Entry& entry) {
    struct stat seen = entry.st;
    if (entry.system_follows && ::fstatat(entry.dir, entry.name.c_str(), &seen, 0) != 0) return -1;
    return standard_stream_of(seen);
}

// A device or a FIFO, written as it is; a link of /proc's is the system's
// to follow, any other link was followed already.
int open_not_regular(const Entry& entry) {
    const int follow = entry.system_follows ? 0 : O_NOFOLLOW;
    return ::openat(entry.dir, entry.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | follow, 0666);
}

// The existing output open for writing, provided it is still the file
// looked at; -1 otherwise.
int open_same_file(const Entry& entry) {
    int fd = ::openat(entry.dir, entry.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && same_identity(opened, entry.st)) return fd;
    if (fd >= 0) close_fd(fd);
    return -1;
}

// Opening a FIFO or a device this way never waits for a writer or a line.
constexpr int kDocumentAccess = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The document `name` in `dir`: the file itself, or where a trusted link in
// its place leads. The link is read once, and must still be the very link
// looked at after it was read, so that what is followed is what was judged.
int open_in_walked_folder(int dir, const std::string& name) {
    const int fd = ::openat(dir, name.c_str(), kDocumentAccess | O_NOFOLLOW);
    if (fd >= 0) return fd;
    const int why = errno;
    struct stat link {};
    if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
        errno = why;
        return -1;
    }
    std::string dest;
    struct stat again {};
    if (!link_owner_trusted(dir, link) ||
        !read_link(dir, name, static_cast<std::size_t>(link.st_size), dest) || dest.empty() ||
        ::fstatat(dir, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !same_identity(link, again) ||
        again.st_uid != link.st_uid) {
        errno = EACCES;  // what the system says of a link it won't follow
        return -1;
    }
    return ::openat(dir, dest.c_str(), kDocumentAccess);
}

// The folder `where` of a walked document, whose first `named` bytes the
// user named: links there are followed as the system follows them, and
// those below held to the rule of a link in place of the document, so that
// a folder of the walk that became a link since is not read through.
int open_document_folder(const std::string& where, std::size_t named) {
    const std::size_t below = named < where.size() ? where.find_first_not_of('/', named) : std::string::npos;
    if (below == std::string::npos) return ::open(where.c_str(), O_DIRECTORY | O_CLOEXEC | kFolderAccess);
    const std::string top = where.substr(0, named);
    const int at = top.empty() ? AT_FDCWD : ::open(top.c_str(), O_DIRECTORY | O_CLOEXEC | kFolderAccess);
    if (at == -1) return -1;
    int hops = 0;
    const int fd = open_folder(at, where.substr(below), hops, LinkRule::document);
    if (at != AT_FDCWD) close_fd(at);
    return fd;
}

}  // namespace

DocumentFolder::~DocumentFolder() {
    if (fd_ >= 0) close_fd(fd_);
}

bool InputFile::open_document(const char* path, std::size_t named, DocumentFolder& folder) {
    std::string where;
    std::string name;
    split_name(path, where, name);
    if (folder.fd_ < 0 || folder.path_ != where) {
        if (folder.fd_ >= 0) close_fd(folder.fd_);
        folder.fd_ = name.empty() ? -1 : open_document_folder(where, named);
        folder.path_ = folder.fd_ >= 0 ? where : std::string();
    }
    fd_ = folder.fd_ < 0 ? -1 : open_in_walked_folder(folder.fd_, name);
    // O_NONBLOCK stays: it changes nothing for a regular file.
    return take_opened(true);
}

// ---- Result folders (POSIX) ---------------------------------------------------

ResultFolder::~ResultFolder() { close(); }

bool ResultFolder::is_open() const { return fd_ >= 0; }

void ResultFolder::close() {
    if (fd_ >= 0) close_fd(fd_);
    fd_ = -1;
}

void ResultFolder::take(ResultFolder& other) {
    if (&other == this) return;
    close();
    fd_ = other.fd_;
    link_ = other.link_;
    made_ = other.made_;
    other.fd_ = -1;
}

namespace {

// The folder `path`, opened as open_folder opens it, and made where
// missing, each missing folder in the one above it as that was opened:
// nothing is made through a link that the rule refuses.
int make_folder(const std::string& path) {
    int hops = 0;
    int fd = open_folder(AT_FDCWD, path, hops);
    if (fd >= 0 || errno != ENOENT) return fd;
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return -1;
    const std::size_t slash = path.rfind('/', end);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(start, end + 1 - start);
    // "." and ".." are there once the folder they are in is.
    const bool is_there = name == "." || name == "..";
    if (is_there && slash == std::string::npos) return -1;  // the current folder is gone
    const int parent = make_folder(slash == std::string::npos ? "." : path.substr(0, slash + 1));
    if (parent < 0) return -1;
    // A folder made by another run meanwhile is as good as made.
    if (is_there || ::mkdirat(parent, name.c_str(), 0777) == 0 || errno == EEXIST) {
        hops = 0;
        fd = open_folder(parent, name, hops);
    }
    const int why = errno;
    close_fd(parent);
    errno = why;
    return fd;
}

}  // namespace

// The way to DIR is the user's own, taken as a single output's folder is
// (links followed, but not another user's in a sticky folder).
bool ResultFolder::open_top(const char* path) {
    close();
    link_ = false;
    error_ = kNoReason;
    fd_ = make_folder(path);
    if (fd_ < 0) error_ = errno;
    return fd_ >= 0;
}

bool ResultFolder::open_below(const ResultFolder& parent, const char* name) {
    close();
    link_ = false;
    error_ = kNoReason;
    if (parent.fd_ < 0) return false;
    made_ = false;
    fd_ = open_folder_only(parent.fd_, name);
    if (fd_ < 0 && errno == ENOENT) {
        // Made by another job meanwhile is as good as made.
        made_ = ::mkdirat(parent.fd_, name, 0777) == 0;
        if (!made_ && errno != EEXIST) {
            error_ = errno;
            return false;
        }
        fd_ = open_folder_only(parent.fd_, name);
    }
    if (fd_ >= 0) return true;
    const int why = errno;
    error_ = why;
    struct stat st {};
    link_ = ::fstatat(parent.fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = why;
    return false;
}

// ---- The output, replaced only on success (POSIX, continued) -----------------

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const char* path) {
    errno = 0;
    if (open_output(path)) return true;
    error_ = errno != 0 ? errno : EIO;
    return false;
}

bool OutputFile::open_output(const char* path) {
    Entry entry;
    const bool found = resolve(path, entry);
    dir_ = entry.dir;
    name_ = entry.name;
    if (!found) return false;
    if (entry.exists) return create_existing(entry.st, entry.system_follows);
    return start_replacement(new_file_mode());
}

bool OutputFile::create_in(const ResultFolder& folder, const char* name, unsigned most_mode) {
    errno = 0;
    if (open_result(folder, name, most_mode)) return true;
    if (error_ == kNoReason) error_ = errno != 0 ? errno : EIO;
    return false;
}

bool OutputFile::open_result(const ResultFolder& folder, const char* name, unsigned most_mode) {
    link_ = false;
    if (folder.fd_ < 0) return false;
    dir_ = folder.fd_;
    own_dir_ = false;
    name_ = name;
    most_mode_ = most_mode & kAllModeBits;
    // In a folder this run made, only the plan's own results are made, each
    // once: there is nothing to look at.
    if (folder.made_) return start_replacement(new_file_mode() & most_mode_);
    struct stat st {};
    if (::fstatat(dir_, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && start_replacement(new_file_mode() & most_mode_);
    if (S_ISLNK(st.st_mode)) {
        link_ = true;
        errno = ELOOP;
        return false;
    }
    // A FIFO or a device would be written as it is, and a FIFO waits.
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        error_ = kNotARegularFile;
        return false;
    }
    return create_existing(st, false);
}

bool OutputFile::create_existing(const struct stat& st, bool system_follows) {
    Entry entry;
    entry.dir = dir_;
    entry.name = name_;
    entry.exists = true;
    entry.st = st;
    entry.system_follows = system_follows;
    const int stream = stream_named(entry);
    if (stream >= 0) {
        // At the stream's own position, never truncated: ">>" appends.
        fd_ = stream;
        own_fd_ = false;
        return true;
    }
    if (system_follows || !S_ISREG(st.st_mode)) {
        fd_ = open_not_regular(entry);
        return fd_ >= 0;
    }
    // The file must take writing as before: a read-only output stays so.
    existing_ = open_same_file(entry);
    if (existing_ < 0) return false;
    existing_dev_ = static_cast<unsigned long long>(st.st_dev);
    existing_ino_ = static_cast<unsigned long long>(st.st_ino);
    if (sticky_keeps_others_files(dir_, st)) return write_existing_directly();
    return start_replacement(st.st_mode & 0777 & most_mode_);
}

bool OutputFile::start_replacement(unsigned mode) {
    // A new output's file may have its mode from the start: there is no
    // other owner's file whose rights it could show before they are set.
    if (!make_temp(existing_ < 0 ? static_cast<mode_t>(mode) : kPrivateMode)) {
        folder_refused_ = existing_ < 0 && is_folder_refusal(errno);
        // Only a folder that takes no new file is written past; a full disk
        // must not cost the output it already holds.
        return existing_ >= 0 && is_folder_refusal(errno) && write_existing_directly();
    }
    if (existing_ >= 0 && !give_new_file_the_old_ones_place()) {
        // Replaced by a file of ours, another's file would be lost to them;
        // one with a list of rights, opened to its group.
        discard_temp();
        return write_existing_directly();
    }
    if (existing_ >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        // A replacement that can't have the output's mode is no replacement.
        discard_temp();
        return existing_ >= 0 && write_existing_directly();
    }
    return true;
}

namespace {

// The access control list of `from`, if it has one, given to `to`: without
// it, the permission bits of a file that has one would open it to its
// group (they show the list's mask, not the group's own rights).
bool copy_access_list(int from, int to) {
#ifdef __linux__
    constexpr char kAccessList[] = "system.posix_acl_access";
    const ssize_t size = ::fgetxattr(from, kAccessList, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP;
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(from, kAccessList, list.data(), list.size());
    return got == size && ::fsetxattr(to, kAccessList, list.data(), list.size(), 0) == 0;
#else
    (void)from;
    (void)to;
    return true;
#endif
}

}  // namespace

// The owner, group and access control list of the file it replaces; at
// least the group where only that is allowed. False when any could not be
// kept: the old file's permission bits would then be another owner's or
// group's, or wider than its list allowed.
bool OutputFile::give_new_file_the_old_ones_place() const {
    struct stat old {};
    if (::fstat(existing_, &old) != 0) return false;
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0)
        errno = 0;
    struct stat made {};
    return ::fstat(fd_, &made) == 0 && made.st_uid == old.st_uid && made.st_gid == old.st_gid &&
           copy_access_list(existing_, fd_);
}

// A file written as it is keeps its mode, but no wider than the most the
// result may have.
bool OutputFile::write_existing_directly() {
    struct stat st {};
    if (existing_ < 0 || ::fstat(existing_, &st) != 0) return false;
    const auto wider = static_cast<mode_t>(st.st_mode & kAllModeBits & ~most_mode_);
    if (wider != 0 && ::fchmod(existing_, static_cast<mode_t>(st.st_mode & 07777 & ~wider)) != 0)
        return false;
    if (::ftruncate(existing_, 0) != 0) return false;
    fd_ = existing_;
    existing_ = -1;
    return true;
}

// A new file of a name of its own in the output's folder, readable by us
// alone until its mode is set, and listed for the signal handler before
// any signal can come.
bool OutputFile::make_temp(unsigned mode) {
    catch_ending_signals();
    const sigset_t block = ending_signals();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    if (!begin_making_temp()) {
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = EINTR;
        return false;
    }
    slot_ = take_slot();
    int made_errno = EMFILE;
    for (int i = 0; slot_ >= 0 && i < kTempAttempts; ++i) {
        std::string name = random_temp_name();
        fd_ = ::openat(dir_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        made_errno = errno;
        if (fd_ >= 0) {
            temp_ = name;
            publish_slot(slot_, dir_, temp_);
            break;
        }
        if (made_errno != EEXIST) break;
    }
    if (fd_ < 0) {
        free_slot(slot_);
        slot_ = -1;
    }
    temps_in_making.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = made_errno;
    return fd_ >= 0;
}

bool OutputFile::write_all(const Byte* data, std::size_t n) {
    if (in_stretches_ ? write_stretches(data, n) : write_retrying(fd_, data, n)) return true;
    error_ = errno;
    return false;
}

// The file is written from its start in whole stretches: the bytes held
// and the first of `data` that complete stretches go in one write, and the
// rest is held for the next.
bool OutputFile::write_stretches(const Byte* data, std::size_t n) {
    if (!held_) held_.reset(new Byte[kWriteStretch]);
    const std::size_t whole = (held_len_ + n) / kWriteStretch * kWriteStretch;
    std::size_t taken = 0;
    if (whole > 0) {
        taken = whole - held_len_;
        if (!write_two_retrying(fd_, held_.get(), held_len_, data, taken)) return false;
        held_len_ = 0;
    }
    std::copy(data + taken, data + n, held_.get() + held_len_);
    held_len_ += n - taken;
    return true;
}

bool OutputFile::write_held() {
    const std::size_t len = held_len_;
    held_len_ = 0;
    return len == 0 || write_retrying(fd_, held_.get(), len);
}

// Whether the output's name still holds what it held when the run began:
// the same file, or, for a new output, nothing yet or something made
// meanwhile (replacing that follows no link).
bool OutputFile::entry_unchanged() const {
    struct stat now {};
    if (::fstatat(dir_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && existing_ < 0;
    if (existing_ < 0) return true;
    return static_cast<unsigned long long>(now.st_dev) == existing_dev_ &&
           static_cast<unsigned long long>(now.st_ino) == existing_ino_;
}

// The finished text into the output itself, where it can't be renamed
// over (a file bound onto its name, as in containers).
bool OutputFile::copy_into_existing(int from) {
    constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;
    Byte block[kCopyBlock];
    if (existing_ < 0 || ::ftruncate(existing_, 0) != 0) return false;
    for (off_t at = 0;;) {
        ssize_t got = ::pread(from, block, sizeof block, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        if (!write_retrying(existing_, block, static_cast<std::size_t>(got))) return false;
        at += got;
    }
    const int fd = existing_;
    existing_ = -1;
    return close_fd(fd);
}

void OutputFile::keep_times(long long atime_ns, long long mtime_ns) {
    keep_times_ = true;
    atime_ns_ = atime_ns;
    mtime_ns_ = mtime_ns;
}

bool OutputFile::writes_directly(FileState& state) const {
    struct stat st {};
    if (fd_ < 0 || !own_fd_ || !temp_.empty() || ::fstat(fd_, &st) != 0) return false;
    state = state_of(st);
    return true;
}

// The times asked for, then the hook with what the file now is. After
// the close, which on some systems is when the last writes and their time
// reach the file.
bool OutputFile::finish_written(int fd) const {
    if (keep_times_) {
        const struct timespec times[2] = {timespec_of(atime_ns_), timespec_of(mtime_ns_)};
        if (::futimens(fd, times) != 0) return false;
    }
    if (hook_ == nullptr) return true;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && hook_->before_publish(state_of(st));
}

bool OutputFile::commit_directly(int fd) {
    if (fd < 0) return false;
    if (!keep_times_ && hook_ == nullptr) return close_fd(fd);
    const int kept = ::dup(fd);
    const bool closed = close_fd(fd);
    const bool ok = kept >= 0 && closed && finish_written(kept);
    if (kept >= 0) close_fd(kept);
    return ok;
}

bool OutputFile::commit() {
    const bool trimmed = write_held() && give_back_room();
    if (!trimmed) error_ = errno;
    const int fd = fd_;
    fd_ = -1;
    if (!own_fd_) return fd >= 0;
    if (temp_.empty()) {
        if (commit_directly(fd)) return trimmed;
        error_ = errno;
        return false;
    }
    if (existing_ < 0) return commit_new(fd, trimmed);
    // Kept open past the close, which reports the write errors that only
    // show then, for a copy into the output should the rename fail.
    const int copy_from = ::dup(fd);
    const int dup_errno = errno;
    const bool closed = close_fd(fd);
    if (trimmed && !closed) error_ = errno;
    if (trimmed && copy_from < 0) error_ = dup_errno;
    bool ok = trimmed && copy_from >= 0 && closed;
    if (ok && !finish_written(copy_from)) {
        error_ = errno;
        ok = false;
    }
    if (ok && !entry_unchanged()) {
        error_ = kReplacedDuringTheRun;
        ok = false;
    }
    if (ok && ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) == 0) {
        free_slot(slot_);
        slot_ = -1;
        temp_.clear();
    } else if (ok && (errno == EBUSY || errno == EXDEV)) {
        ok = copy_into_existing(copy_from);
        if (!ok) error_ = errno;
    } else if (ok) {
        error_ = errno;
        ok = false;
    }
    if (copy_from >= 0) close_fd(copy_from);
    if (!ok) discard();
    discard_temp();
    return ok;
}

// A new output: nothing there to copy into should the rename fail, and
// whatever took the name meanwhile is replaced, so it is not looked at
// again. Two system calls fewer a result, where most runs make new ones.
bool OutputFile::commit_new(int fd, bool trimmed) {
    bool ok = trimmed && finish_written(fd);
    if (!ok) error_ = errno;
    const bool closed = close_fd(fd);
    if (ok && !closed) error_ = errno;
    ok = ok && closed;
    if (ok && ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) == 0) {
        free_slot(slot_);
        slot_ = -1;
        temp_.clear();
    } else if (ok) {
        error_ = errno;
        ok = false;
    }
    if (!ok) discard();
    discard_temp();
    return ok;
}

void OutputFile::discard_temp() {
    if (fd_ >= 0 && !temp_.empty()) close_fd(fd_);
    if (!temp_.empty()) {
        fd_ = -1;
        ::unlinkat(dir_, temp_.c_str(), 0);
        temp_.clear();
    }
    free_slot(slot_);
    slot_ = -1;
}

void OutputFile::discard() {
    discard_temp();
    if (fd_ >= 0 && own_fd_) close_fd(fd_);
    fd_ = -1;
    if (existing_ >= 0) close_fd(existing_);
    existing_ = -1;
    if (dir_ >= 0 && own_dir_) close_fd(dir_);
    dir_ = -1;
}

// Only into a new file of our own, and only where taking room leaves the
// file's size alone; a failure to take it costs nothing but the speed. A
// disk with less room than asked for may have given part of it: that part
// is given back at once, or it would crowd out the output itself.
void OutputFile::expect(std::uint64_t bytes) {
#ifdef __linux__
    if (fd_ < 0 || temp_.empty() || bytes < kExpectAtLeast || bytes > kMostOffset) return;
    in_stretches_ = ::lseek(fd_, 0, SEEK_CUR) == 0;
    took_room_ = true;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0) give_back_room();
#else
    (void)bytes;
#endif
}

// The room past the end of what was written; kept in mind until it is
// given back.
bool OutputFile::give_back_room() {
    if (!took_room_ || fd_ < 0) return true;
    off_t written = ::lseek(fd_, 0, SEEK_CUR);
    if (written < 0 || ::ftruncate(fd_, written) != 0) return false;
    took_room_ = false;
    return true;
}

std::filesystem::path path_of(const std::string& name) { return {name}; }

bool name_of(const std::filesystem::path& path, std::string& name) {
    name = path.native();
    return true;
}

bool path_exists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

bool OutputFile::create_standard_output() {
    if (stdout_was_closed) return false;
    fd_ = 1;
    own_fd_ = false;
    return true;
}

bool StandardOutput::write_all(const Byte* data, std::size_t n) {
    return !stdout_was_closed && write_retrying(1, data, n);
}

bool StandardError::write_all(const Byte* data, std::size_t n) { return write_retrying(2, data, n); }

bool standard_error_is_terminal() { return ::isatty(2) != 0; }

int last_error() { return errno; }

bool is_write_refusal(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT;
}

// Thread-safe, unlike strerror: the library's own words all the same.
std::string reason_text(int error) {
    switch (error) {
    case kNoReason:
        return {};
    case kCutShortWhileRead:
        return kCutShortText;
    case kReplacedDuringTheRun:
        return kReplacedText;
    case kNotARegularFile:
        return kNotARegularFileText;
    default:
        return std::generic_category().message(error);
    }
}

PathKind look_at_path(const std::string& path, FileState& state) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::none : PathKind::other;
    if (S_ISLNK(st.st_mode)) return PathKind::link;
    if (!S_ISREG(st.st_mode)) return PathKind::other;
    state = state_of(st);
    return PathKind::regular;
}

bool state_of_file(const std::string& path, FileState& state) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    state = state_of(st);
    return true;
}

bool file_identity(const std::string& path, FileIdentity& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool remove_file_if(const std::string& path, const FileState& expected) {
    FileState now;
    return look_at_path(path, now) == PathKind::regular && now == expected && ::unlink(path.c_str()) == 0;
}

bool remove_empty_folder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

// The coarse clock is the one the kernel stamps files with.
long long file_clock_now_ns() {
    struct timespec now {};
#ifdef CLOCK_REALTIME_COARSE
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0) return ns_of(now);
#endif
    constexpr long long kTick = 10LL * 1000 * 1000;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return ns_of(now) - kTick;
}

// ---- The record's file (POSIX) --------------------------------------------

namespace {

bool read_all(int fd, Bytes& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    constexpr std::size_t kBlock = std::size_t{64} * 1024;
    std::vector<Byte> block(kBlock);
    for (;;) {
        const long got = read_retrying(fd, block.data(), block.size());
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.insert(bytes.end(), block.begin(), block.begin() + got);
    }
}

bool lock_retrying(int fd, int how) {
    for (;;) {
        if (::flock(fd, how) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Whether `path` still names the file open as `fd`.
bool still_named(int fd, const std::string& path) {
    struct stat mine {};
    struct stat named {};
    return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && same_identity(mine, named);
}

}  // namespace

AppendFile::~AppendFile() { close(); }

bool AppendFile::read(const std::string& path, Bytes& bytes, bool& exists) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Under a file, as under nothing, there is no record.
    exists = fd >= 0 || (errno != ENOENT && errno != ENOTDIR);
    if (fd < 0) return false;
    // A compaction puts a whole file in place: what is read is one or the other.
    const bool ok = read_all(fd, bytes);
    close_fd(fd);
    return ok;
}

bool AppendFile::open(const std::string& path) {
    close();
    path_ = path;
    // A compaction may replace the file between the open and the lock:
    // then the new one is opened.
    constexpr int kTries = 16;
    for (int i = 0; i < kTries && fd_ < 0; ++i) {
        const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) return false;
        if (!lock_retrying(fd, LOCK_SH)) {
            close_fd(fd);
            return false;
        }
        if (still_named(fd, path)) {
            fd_ = fd;
        } else {
            close_fd(fd);
        }
    }
    if (fd_ < 0) return false;
    struct stat st {};
    Byte last = '\n';
    if (::fstat(fd_, &st) != 0) return false;
    if (st.st_size > 0 && pread_retrying(fd_, &last, 1, static_cast<std::uint64_t>(st.st_size - 1)) != 1)
        return false;
    // A torn last entry is ended, so that the next one starts a line.
    return last == '\n' || append("\n");
}

bool AppendFile::append(const std::string& line) const {
    return fd_ >= 0 && write_retrying(fd_, reinterpret_cast<const Byte*>(line.data()), line.size());
}

bool AppendFile::lock_alone() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid() &&
           ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

bool AppendFile::read_locked(Bytes& bytes) const {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
    return read_all(fd_, bytes);
}

bool AppendFile::replace_locked(const std::string& text) {
    struct stat st {};
    bool ok = ::fstat(fd_, &st) == 0;
    const std::string temp = path_ + "." + random_letters(kTempRandomChars);
    const int fd = ok ? ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    ok = fd >= 0 && write_retrying(fd, reinterpret_cast<const Byte*>(text.data()), text.size()) &&
         ::fchmod(fd, st.st_mode & 0777) == 0;
    if (fd >= 0) ok = close_fd(fd) && ok;
    ok = ok && ::rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok && fd >= 0) ::unlink(temp.c_str());
    close();
    return ok;
}

void AppendFile::close() {
    if (fd_ >= 0) close_fd(fd_);
    fd_ = -1;
}

// ---- A run's mark and the temporary files of runs that were killed ---------

namespace {

bool begins_with(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The names in the folder `dir` (a descriptor that is used up).
template <class Each>
void each_entry(int dir, Each each) {
    if (dir < 0) return;
    DIR* d = ::fdopendir(dir);
    if (d == nullptr) {
        close_fd(dir);
        return;
    }
    while (const struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        each(::dirfd(d), e->d_name, e->d_type);
    }
    ::closedir(d);
}

int open_folder_to_list(int folder) { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The tag of a temporary name of an archive run, or empty.
std::string temp_tag_of(const char* name) {
    if (!begins_with(name, kTempPrefix)) return {};
    const char* tag = name + std::strlen(kTempPrefix);
    if (std::strlen(tag) != kTagChars + 1 + kTempRandomChars || tag[kTagChars] != kTagEnd) return {};
    return {tag, kTagChars};
}

bool is_folder_entry(int dir, const char* name, unsigned char type) {
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Every folder below `dir` walked, no link followed, and the temporary
// files of the tags in `dead` removed.
void remove_temps_below(int dir, const std::vector<std::string>& dead) {
    each_entry(dir, [&](int at, const char* name, unsigned char type) {
        const std::string tag = temp_tag_of(name);
        if (!tag.empty() && std::find(dead.begin(), dead.end(), tag) != dead.end()) {
            ::unlinkat(at, name, 0);
        } else if (is_folder_entry(at, name, type)) {
            const int sub = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) remove_temps_below(sub, dead);
        }
    });
}

}  // namespace

RunMark::~RunMark() {
    if (fd_ < 0) return;
    const int dir = run_mark_dir.exchange(-1);
    ::unlink(path_.c_str());
    if (dir >= 0) close_fd(dir);
    close_fd(fd_);
    temp_tag[0] = '\0';
}

bool RunMark::take(const std::string& dir) {
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    // A mark no run holds is a killed run's: its temporary files go.
    std::vector<std::string> dead;
    std::vector<std::string> dead_marks;
    // Each listing on a descriptor of its own: a copy would share the place
    // the last one reached.
    each_entry(open_folder_to_list(folder), [&](int at, const char* name, unsigned char) {
        if (!begins_with(name, kRunMarkPrefix)) return;
        const int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            dead.emplace_back(name + std::strlen(kRunMarkPrefix));
            dead_marks.emplace_back(name);
        }
        close_fd(fd);
    });
    if (!dead.empty()) {
        remove_temps_below(open_folder_to_list(folder), dead);
        for (const std::string& mark : dead_marks) ::unlinkat(folder, mark.c_str(), 0);
    }
    // A new mark, locked before any temporary file has its tag; should a
    // cleaning run have taken it for a dead one meanwhile, another.
    constexpr int kTries = 16;
    for (int i = 0; i < kTries && fd_ < 0; ++i) {
        const std::string tag = random_letters(kTagChars);
        const std::string name = kRunMarkPrefix + tag;
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        path_ = dir;
        if (dir.back() != '/') path_ += '/';
        path_ += name;
        if (lock_retrying(fd, LOCK_EX) && still_named(fd, path_)) {
            fd_ = fd;
            tag.copy(temp_tag, kTagChars);
            temp_tag[kTagChars] = '\0';
            name.copy(run_mark_name, sizeof run_mark_name - 1);
            run_mark_name[name.size()] = '\0';
            run_mark_dir.store(folder);
            return true;
        }
        close_fd(fd);
    }
    close_fd(folder);
    return false;
}

void note_progress_shown(std::size_t width) {
    catch_ending_signals();
    progress_shown.store(width);
}

// ---- Processors (POSIX) ---------------------------------------------------

namespace {

unsigned processors_of_machine() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace

#ifdef __linux__
// The affinity mask, asked with a set that grows until the kernel's fits.
unsigned processors_available() {
    constexpr int kMostProcessors = 1 << 16;
    for (int count = 1024; count <= kMostProcessors; count *= 2) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(count);
        const int got = ::sched_getaffinity(0, bytes, set);
        const int usable = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        const bool too_small = got != 0 && errno == EINVAL;
        CPU_FREE(set);
        if (usable > 0) return static_cast<unsigned>(usable);
        if (!too_small) break;
    }
    return processors_of_machine();
}
#else
unsigned processors_available() { return processors_of_machine(); }
#endif

// ---- Key wait (POSIX) -----------------------------------------------------

namespace {

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr std::size_t kSignalCount = sizeof kRestoreSignals / sizeof kRestoreSignals[0];
struct termios saved_terminal;
struct termios raw_terminal;
// Whether the wait still wants the terminal raw. A stop that comes after
// the wait has given the terminal back must not take it again.
volatile std::sig_atomic_t wait_is_on = 0;

extern "C" void restore_terminal_for(int sig);

void catch_signal(int sig) {
    struct sigaction act {};
    act.sa_handler = restore_terminal_for;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
}

// A signal during the wait must not leave the terminal without echo. A
// stop (^Z) gives the terminal back as it was and, while the wait is still
// on, takes it again when the run goes on.
extern "C" void restore_terminal_for(int sig) {
    int saved_errno = errno;
    ::tcsetattr(0, TCSANOW, &saved_terminal);
    raise_as_default(sig);
    // Only a stop comes back here, once the run is continued.
    catch_signal(sig);
    if (wait_is_on != 0) ::tcsetattr(0, TCSANOW, &raw_terminal);
    errno = saved_errno;
}

void read_one_byte() {
    Byte key = 0;
    read_retrying(0, &key, 1);
}

// False when the terminal's settings can't be had.
bool wait_on_terminal() {
    if (::tcgetattr(0, &saved_terminal) != 0) return false;
    raw_terminal = saved_terminal;
    raw_terminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw_terminal.c_cc[VMIN] = 1;
    raw_terminal.c_cc[VTIME] = 0;
    struct sigaction old[kSignalCount];
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kRestoreSignals[i], nullptr, &old[i]);
        if (old[i].sa_handler != SIG_IGN) catch_signal(kRestoreSignals[i]);
    }
    wait_is_on = 1;  // before the terminal is raw: a stop right then takes it again
    bool waited = ::tcsetattr(0, TCSANOW, &raw_terminal) == 0;
    if (waited) {
        read_one_byte();
        ::tcflush(0, TCIFLUSH);  // the rest of a key that sends several bytes
    }
    wait_is_on = 0;  // before the terminal is given back
    if (waited) ::tcsetattr(0, TCSANOW, &saved_terminal);
    for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kRestoreSignals[i], &old[i], nullptr);
    return waited;
}

}  // namespace

void wait_for_key(TextWriter& console) {
    console.flush();
    if (::isatty(0)) wait_on_terminal();
}

}  // namespace tamrel
