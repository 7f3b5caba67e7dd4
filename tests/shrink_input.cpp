// Preloaded into tamrel by a test: the moment the output is first written
// to, when the input is open and partly read, the file named by
// TAMREL_SHRINK is cut to TAMREL_SHRINK_TO bytes. No timing can hit that
// moment reliably.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

extern "C" ssize_t write(int fd, const void* data, size_t n) {
    using Real = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "write"));
    static std::atomic<bool> cut{false};
    if (fd > 2 && !cut.exchange(true)) {
        const char* path = std::getenv("TAMREL_SHRINK");
        const char* to = std::getenv("TAMREL_SHRINK_TO");
        if (path != nullptr && to != nullptr && ::truncate(path, std::strtoll(to, nullptr, 10)) != 0)
            _exit(125);
    }
    return real(fd, data, n);
}
