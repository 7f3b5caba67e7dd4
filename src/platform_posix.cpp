#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (fd == 1) stdout_was_closed = true;
    }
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
    return true;
}

long InputFile::read_some(Byte* buf, std::size_t cap) { return read_retrying(fd_, buf, cap); }

void InputFile::close() {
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

OutputFile::~OutputFile() {
    if (fd_ >= 0) close_fd(fd_);
}

bool OutputFile::create(const char* path) {
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool OutputFile::write_all(const Byte* data, std::size_t n) { return write_retrying(fd_, data, n); }

bool OutputFile::close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 && close_fd(fd);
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

extern "C" void restore_terminal_for(int sig);

void catch_signal(int sig) {
    struct sigaction act {};
    act.sa_handler = restore_terminal_for;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
}

// A signal during the wait must not leave the terminal without echo. A
// stop (^Z) gives the terminal back as it was and takes it again when the
// run goes on.
extern "C" void restore_terminal_for(int sig) {
    int saved_errno = errno;
    ::tcsetattr(0, TCSANOW, &saved_terminal);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    // Only a stop comes back here, once the run is continued.
    catch_signal(sig);
    ::tcsetattr(0, TCSANOW, &raw_terminal);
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
    bool waited = ::tcsetattr(0, TCSANOW, &raw_terminal) == 0;
    if (waited) {
        read_one_byte();
        ::tcflush(0, TCIFLUSH);  // the rest of a key that sends several bytes
        ::tcsetattr(0, TCSANOW, &saved_terminal);
    }
    for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kRestoreSignals[i], &old[i], nullptr);
    return waited;
}

}  // namespace

void wait_for_key(TextWriter& console) {
    console.flush();
    if (::isatty(0) && wait_on_terminal()) return;
    read_one_byte();
}

}  // namespace tamrel
