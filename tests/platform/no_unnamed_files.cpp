// Preloaded into tamrel by tests: a file system that makes no file
// without a name (as NFS makes none), so that a new output is written
// through a temporary name.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>

namespace {

using Real = int (*)(int, const char*, int, ...);

bool unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// The mode is there only where the file may be made.
mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || unnamed(flags) ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

int open_at(int dir, const char* path, int flags, mode_t mode) {
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "openat"));
    if (unnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(dir, path, flags, mode);
}

}  // namespace

extern "C" int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_at(dir, path, flags, mode);
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_at(dir, path, flags, mode);
}
