#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include "platform.h"

namespace tamrel {

// ---- Files (POSIX) --------------------------------------------------------

namespace {

bool stdout_was_closed = false;

long read_retrying(int fd, Byte* buf, std::size_t cap) {
    for (;;) {
        ssize_t got = ::read(fd, buf, cap);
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

bool close_fd(int fd) { return ::close(fd) == 0 || errno == EINTR; }

bool same_identity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

}  // namespace

void InputFile::map_if_large() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || is_standard_input()) return;
    if (st.st_size < static_cast<off_t>(kMapAtLeast)) return;
    if (static_cast<std::uintmax_t>(st.st_size) > SIZE_MAX || !catch_lost_pages()) return;
    const auto len = static_cast<std::size_t>(st.st_size);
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
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        close();
        return false;
    }
    map_if_large();
    return true;
}

long InputFile::read_some(Byte* buf, std::size_t cap) { return read_retrying(fd_, buf, cap); }

void InputFile::close() {
    unmap(mapped_);
    mapped_ = nullptr;
    if (fd_ >= 0) close_fd(fd_);
    fd_ = -1;
}

bool InputFile::is_same_file(const char* path) const {
    struct stat mine {};
    struct stat other {};
    return ::fstat(fd_, &mine) == 0 && ::stat(path, &other) == 0 && same_identity(mine, other);
}

bool InputFile::is_standard_input() const {
    struct stat mine {};
    struct stat in {};
    return ::fstat(fd_, &mine) == 0 && ::fstat(0, &in) == 0 && same_identity(mine, in);
}

// ---- The output, replaced only on success (POSIX) ----------------------------

namespace {

// The temporary output while it exists, for the signal handler to remove.
std::atomic<const char*> pending_temp{nullptr};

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

extern "C" void remove_temp_for(int sig) {
    int saved_errno = errno;
    const char* temp = pending_temp.load();
    if (temp != nullptr) ::unlink(temp);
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
    static bool caught = false;
    if (caught) return;
    caught = true;
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = remove_temp_for;
        act.sa_mask = ending_signals();
        ::sigaction(sig, &act, nullptr);
    }
}

bool is_standard_stream(const struct stat& st) {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat other {};
        if (::fstat(fd, &other) == 0 && same_identity(st, other)) return true;
    }
    return false;
}

// The name that `path` comes to once its symbolic links are followed; the
// file need not exist. Gives up after as many links as the system would.
std::string follow_links(const char* path) {
    constexpr int kMaxLinks = 40;
    std::string name = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string dest(static_cast<std::size_t>(st.st_size) + 1, '\0');
        ssize_t len = ::readlink(name.c_str(), &dest[0], dest.size());
        if (len <= 0 || static_cast<std::size_t>(len) >= dest.size()) break;  // changed under us
        dest.resize(static_cast<std::size_t>(len));
        if (dest[0] != '/') {
            std::size_t slash = name.rfind('/');
            dest.insert(0, slash == std::string::npos ? std::string() : name.substr(0, slash + 1));
        }
        name = dest;
    }
    return name;
}

std::string folder_of(const std::string& name) {
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The mode that open(..., 0666) gives a new file.
mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open_directly(const char* path) {
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

namespace {

// Whether a folder's sticky bit keeps us from renaming over `existing`:
// another user's file in another user's sticky folder, for a process
// without privileges, may be written but not replaced.
bool sticky_keeps_others_files(const std::string& folder, const struct stat& existing) {
    struct stat dir {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0)
        return false;
    const uid_t me = ::geteuid();
    return me != 0 && existing.st_uid != me && dir.st_uid != me;
}

}  // namespace

bool OutputFile::create(const char* path) {
    struct stat st {};
    bool exists = ::stat(path, &st) == 0;
    if (!exists && errno != ENOENT) return open_directly(path);
    if (exists && (!S_ISREG(st.st_mode) || is_standard_stream(st))) return open_directly(path);
    std::string target = follow_links(path);
    if (exists) {
        // The file must take writing as before: a read-only output stays so.
        int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) return false;
        close_fd(probe);
    }
    const std::string folder = folder_of(target);
    if (exists && sticky_keeps_others_files(folder, st)) return open_directly(path);
    std::string temp = folder + ".tamrel-XXXXXX";
    catch_ending_signals();
    // No signal between the file's making and its name's publishing.
    sigset_t block = ending_signals();
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &block, &old);
    int fd = ::mkstemp(&temp[0]);
    const int made_errno = errno;
    if (fd >= 0) {
        temp_ = temp;
        pending_temp.store(temp_.c_str());
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) {
        // Only a folder that takes no new file is written past; a full disk
        // must not cost the output it already holds.
        if (made_errno == EACCES || made_errno == EPERM || made_errno == EROFS) return open_directly(path);
        return false;
    }
    fd_ = fd;
    target_ = target;
    if (exists) {
        // Ownership can only be kept where the system lets us.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) errno = 0;
    }
    if (::fchmod(fd_, exists ? st.st_mode & 0777 : new_file_mode()) != 0) {
        // A replacement that can't have the output's mode is no replacement.
        discard();
        return open_directly(path);
    }
    return true;
}

bool OutputFile::write_all(const Byte* data, std::size_t n) { return write_retrying(fd_, data, n); }

bool OutputFile::commit() {
    int fd = fd_;
    fd_ = -1;
    bool ok = fd >= 0 && close_fd(fd);
    if (temp_.empty()) return ok;
    if (!ok || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        discard();
        return false;
    }
    pending_temp.store(nullptr);
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) close_fd(fd_);
    fd_ = -1;
    if (temp_.empty()) return;
    ::unlink(temp_.c_str());
    pending_temp.store(nullptr);
    temp_.clear();
}

bool path_exists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

bool StandardOutput::write_all(const Byte* data, std::size_t n) {
    return !stdout_was_closed && write_retrying(1, data, n);
}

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
