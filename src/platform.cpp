#include "platform.h"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace tamrel {

// ---- DOS text reading -----------------------------------------------------

TextReader::TextReader(ByteSource& src, std::size_t chunk) : src_(src), buf_(chunk < 2 ? 2 : chunk) {}

bool TextReader::next_line(Span& line) {
    while (!error_) {
        Byte* base = buf_.data();
        void* lf = end_ > scan_ ? std::memchr(base + scan_, kLf, end_ - scan_) : nullptr;
        if (lf != nullptr) {
            auto stop = static_cast<std::size_t>(static_cast<Byte*>(lf) - base);
            begin_ = take_line(line, stop);
            scan_ = begin_;
            return true;
        }
        scan_ = end_;
        if (at_end_) {
            if (begin_ == end_) return false;
            line = Span(base + begin_, end_ - begin_);  // a CR at the very end stays
            begin_ = scan_ = end_;
            return true;
        }
        fill();
    }
    return false;
}

Span TextReader::buffered_lines() const {
    const Byte* base = buf_.data();
    std::size_t end = end_;
    while (end > begin_ && base[end - 1] != kLf) --end;  // the last line is short
    return {base + begin_, end - begin_};
}

// The line up to the LF at `lf`. Only the CR right before a line's LF can
// pair with it, so CR LF becomes LF by writing the LF over that CR; any
// other CR is a lone one and stays. Returns where the next line begins.
std::size_t TextReader::take_line(Span& line, std::size_t lf) {
    Byte* base = buf_.data();
    std::size_t stop = lf;
    if (lf > begin_ && base[lf - 1] == kCr) base[--stop] = kLf;
    line = Span(base + begin_, stop + 1 - begin_);
    return lf + 1;
}

// Reads more bytes behind the unread ones, moving those to the front and
// growing the buffer only for a line that does not fit. The bytes stay as
// read; a Ctrl-Z among them ends the input there.
bool TextReader::fill() {
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        scan_ -= begin_;
        begin_ = 0;
    }
    if (buf_.size() - end_ < buf_.size() / 2) buf_.resize(buf_.size() * 2);
    long got = src_.read_some(buf_.data() + end_, buf_.size() - end_);
    if (got < 0) {
        error_ = true;
        return false;
    }
    if (got == 0) {
        at_end_ = true;
        return false;
    }
    Byte* fresh = buf_.data() + end_;
    auto n = static_cast<std::size_t>(got);
    if (const void* z = std::memchr(fresh, kCtrlZ, n)) {
        n = static_cast<std::size_t>(static_cast<const Byte*>(z) - fresh);
        at_end_ = true;
    }
    end_ += n;
    return true;
}

// ---- DOS text writing -----------------------------------------------------

TextWriter::TextWriter(ByteSink& sink, std::size_t cap) : sink_(sink), buf_(cap < 2 ? 2 : cap) {}

void TextWriter::put(Byte b) {
    if (len_ == buf_.size()) flush();
    buf_[len_++] = b;
}

void TextWriter::raw_long(const Byte* data, std::size_t n) {
    if (n == 0) return;
    if (n > buf_.size() - len_) {
        flush();
        if (n >= buf_.size()) {
            if (ok_ && !sink_.write_all(data, n)) ok_ = false;
            return;
        }
    }
    std::memcpy(buf_.data() + len_, data, n);
    len_ += n;
}

void TextWriter::newline() {
    if (buf_.size() - len_ < 2) flush();
    buf_[len_++] = kCr;
    buf_[len_++] = kLf;
}

void TextWriter::text(const Byte* data, std::size_t n) {
    while (n > 0) {
        const void* lf = std::memchr(data, kLf, n);
        std::size_t run = lf ? static_cast<std::size_t>(static_cast<const Byte*>(lf) - data) : n;
        raw(data, run);
        if (lf == nullptr) return;
        newline();
        data += run + 1;
        n -= run + 1;
    }
}

void TextWriter::text(const char* s) { text(reinterpret_cast<const Byte*>(s), std::strlen(s)); }

bool TextWriter::flush() {
    if (ok_ && len_ > 0 && !sink_.write_all(buf_.data(), len_)) ok_ = false;
    len_ = 0;
    return ok_;
}

#ifndef _WIN32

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

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSignalCount = sizeof kRestoreSignals / sizeof kRestoreSignals[0];
struct termios saved_terminal;

// A signal during the wait must not leave the terminal without echo.
extern "C" void restore_terminal_and_reraise(int sig) {
    ::tcsetattr(0, TCSANOW, &saved_terminal);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void read_one_byte() {
    Byte key = 0;
    read_retrying(0, &key, 1);
}

// False when the terminal's settings can't be had.
bool wait_on_terminal() {
    if (::tcgetattr(0, &saved_terminal) != 0) return false;
    struct sigaction old[kSignalCount];
    struct sigaction act {};
    act.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&act.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kRestoreSignals[i], nullptr, &old[i]);
        if (old[i].sa_handler != SIG_IGN) ::sigaction(kRestoreSignals[i], &act, nullptr);
    }
    struct termios raw = saved_terminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    bool waited = ::tcsetattr(0, TCSANOW, &raw) == 0;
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

#else  // _WIN32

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

}  // namespace

// Handles are Win32 handles, written and read as raw bytes: there is no
// C runtime text mode in the way, so line ends are the program's own.
void platform_init() {}

InputFile::~InputFile() { close(); }

bool InputFile::open(const char* path) {
    HANDLE h =
        ::CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        close();
        return false;
    }
    return true;
}

long InputFile::read_some(Byte* buf, std::size_t cap) { return read_handle(as_handle(handle_), buf, cap); }

void InputFile::close() {
    if (handle_ != nullptr) ::CloseHandle(as_handle(handle_));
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

bool InputFile::is_standard_input() const {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION theirs{};
    return usable(in) && ::GetFileInformationByHandle(as_handle(handle_), &mine) &&
           ::GetFileInformationByHandle(in, &theirs) && same_identity(mine, theirs);
}

OutputFile::~OutputFile() {
    if (handle_ != nullptr) ::CloseHandle(as_handle(handle_));
}

bool OutputFile::create(const char* path) {
    HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    return true;
}

bool OutputFile::write_all(const Byte* data, std::size_t n) {
    return write_handle(as_handle(handle_), data, n);
}

bool OutputFile::close() {
    HANDLE h = as_handle(handle_);
    handle_ = nullptr;
    return h != nullptr && ::CloseHandle(h) != 0;
}

bool StandardOutput::write_all(const Byte* data, std::size_t n) {
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return usable(h) && write_handle(h, data, n);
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
    if (::GetConsoleMode(in, &mode) && wait_on_console(in)) return;
    Byte key = 0;
    read_handle(in, &key, 1);
}

#endif  // _WIN32

}  // namespace tamrel
