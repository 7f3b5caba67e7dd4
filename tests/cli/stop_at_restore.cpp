// Preloaded into tamrel by a terminal test: a stop (^Z) that comes the
// moment the key wait gives the terminal back, when the wait is over but
// its signal handlers are still in place. No timing can hit that reliably.
#include <dlfcn.h>
#include <signal.h>
#include <termios.h>

extern "C" int tcsetattr(int fd, int when, const struct termios* settings) {
    using Real = int (*)(int, int, const struct termios*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
    static bool stopped = false;
    int result = real(fd, when, settings);
    if (!stopped && (settings->c_lflag & ICANON) != 0) {
        stopped = true;
        ::raise(SIGTSTP);
    }
    return result;
}
