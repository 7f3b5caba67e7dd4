// The signals that end a run: the temporary files, the run's mark and
// the progress line cleaned up first (POSIX).

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/pending_temps.h"
#include "shared.h"

namespace tamrel {
namespace posix {

std::atomic<int> run_mark_dir{-1};
char run_mark_name[sizeof kRunMarkPrefix + kTagChars] = {};

}  // namespace posix

using namespace posix;

namespace {

// The temporary files being written, for the signal handler to remove,
// each by its folder's descriptor and its name there.
struct TempEntry {
    int dir = -1;
    char name[kTempNameSize] = {};
};
PendingTemps<TempEntry> pending;
// How long a handler waits at most for the jobs between making a temporary
// file and listing it: each is one system call away.
constexpr long kMakingWaitNs = 1000L * 1000;
constexpr int kMakingWaitTries = 1000;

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

// By the folder's descriptor: a folder renamed meanwhile is no matter.
extern "C" void remove_temp_for(int sig) {
    int saved_errno = errno;
    erase_progress_line();
    int tries = 0;
    pending.end(
        [&tries] {
            struct timespec pause {
                0, kMakingWaitNs
            };
            ::nanosleep(&pause, nullptr);
            return ++tries < kMakingWaitTries;
        },
        [](const TempEntry& temp) { ::unlinkat(temp.dir, temp.name, 0); });
    const int mark_dir = run_mark_dir.load();
    if (mark_dir >= 0) ::unlinkat(mark_dir, run_mark_name, 0);
    raise_as_default(sig);
    errno = saved_errno;
}

}  // namespace

namespace posix {

bool begin_making_temp() { return pending.begin_making(); }

void end_making_temp() { pending.end_making(); }

int take_slot() {
    const std::size_t slot = pending.take();
    return slot == pending.kNoSlot ? -1 : static_cast<int>(slot);
}

void publish_slot(int slot, int dir, const std::string& name) {
    TempEntry temp;
    temp.dir = dir;
    name.copy(temp.name, kTempNameSize - 1);
    temp.name[name.size()] = '\0';
    pending.publish(static_cast<std::size_t>(slot), temp);
}

void free_slot(int slot) {
    if (slot >= 0) pending.remove(static_cast<std::size_t>(slot));
}

void raise_as_default(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    return set;
}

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

}  // namespace posix

void note_progress_shown(std::size_t width) {
    catch_ending_signals();
    progress_shown.store(width);
}
}  // namespace tamrel
