// Preloaded into tamrel by tests: cuts the file named by TAMREL_SHRINK to
// TAMREL_SHRINK_TO bytes at one exact moment, which no timing can hit
// reliably. TAMREL_SHRINK_WHEN says which: "written", the first time any
// output is written to (the input is open and partly read then), or
// "mapped", the moment that file is mapped (on whichever thread maps it).
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> cut{false};

bool wanted_when(const char* when) {
    const char* w = std::getenv("TAMREL_SHRINK_WHEN");
    return w != nullptr && std::strcmp(w, when) == 0;
}

void cut_once() {
    if (cut.exchange(true)) return;
    const char* path = std::getenv("TAMREL_SHRINK");
    const char* to = std::getenv("TAMREL_SHRINK_TO");
    if (path == nullptr || to == nullptr || ::truncate(path, std::strtoll(to, nullptr, 10)) != 0) _exit(125);
}

bool names_the_file(int fd) {
    const char* path = std::getenv("TAMREL_SHRINK");
    char name[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
    if (path == nullptr || n <= 0) return false;
    name[n] = '\0';
    return std::strcmp(name, path) == 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t n) {
    using Real = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "write"));
    if (fd > 2 && wanted_when("written")) cut_once();
    return real(fd, data, n);
}

extern "C" void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
    using Real = void* (*)(void*, size_t, int, int, int, off_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mmap"));
    void* at = real(addr, len, prot, flags, fd, offset);
    if (at != MAP_FAILED && fd >= 0 && wanted_when("mapped") && names_the_file(fd)) cut_once();
    return at;
}
