// Preloaded into tamrel by tests: a system that links no file by its
// descriptor alone (linkat with AT_EMPTY_PATH), as Linux before 6.10
// refuses it to a process without CAP_DAC_READ_SEARCH, so that a new
// output without a name is linked through /proc/self/fd.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

using Real = int (*)(int, const char*, int, const char*, int);

}  // namespace

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "linkat"));
    if ((flags & AT_EMPTY_PATH) != 0) {
        errno = ENOENT;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}
