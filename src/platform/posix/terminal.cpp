// The processors a run may use and the wait for a key (POSIX).

#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <thread>

#include "shared.h"

namespace tamrel {

using namespace posix;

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
