// Preloaded into tamrel by tests: cuts the file named by TAMREL_SHRINK to
// TAMREL_SHRINK_TO bytes at one exact moment, which no timing can hit
// reliably. TAMREL_SHRINK_WHEN says which: "written", the first time any
// output is written to (the input is open and partly read then), or
// "mapped", when that file has been mapped and is told it will be read in
// order (on whichever thread maps it). Only calls made once the program
// runs are looked at, so that no sanitizer's start is in the way.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// Whether the mapping that starts at `at` is of the file to cut.
bool maps_the_file(const void* at) {
    const char* path = std::getenv("TAMREL_SHRINK");
    if (path == nullptr) return false;
    char start[32];
    std::snprintf(start, sizeof start, "%lx-",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(at)));
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.compare(0, std::strlen(start), start) != 0) continue;
        std::size_t name = line.find('/');
        return name != std::string::npos && line.compare(name, std::string::npos, path) == 0;
    }
    return false;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t n) {
    using Real = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "write"));
    if (fd > 2 && wanted_when("written")) cut_once();
    return real(fd, data, n);
}

extern "C" ssize_t writev(int fd, const struct iovec* pieces, int count) {
    using Real = ssize_t (*)(int, const struct iovec*, int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "writev"));
    if (fd > 2 && wanted_when("written")) cut_once();
    return real(fd, pieces, count);
}

extern "C" int madvise(void* at, size_t len, int advice) {
    using Real = int (*)(void*, size_t, int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "madvise"));
    int result = real(at, len, advice);
    if (advice == MADV_SEQUENTIAL && wanted_when("mapped") && maps_the_file(at)) cut_once();
    return result;
}
