// Temporary names, a run's mark and the temporary files of runs that
// were killed (POSIX).

#include <dirent.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "shared.h"

namespace tamrel::posix {

namespace {

// The tag of this run's temporary files; set before any is made.
char temp_tag[kTagChars + 1] = {};

// The process id, asked once; a child of fork asks again, so that its
// names are not its parent's.
std::atomic<pid_t> known_pid{0};

extern "C" void forget_pid() { known_pid.store(0, std::memory_order_relaxed); }

pid_t own_pid() {
    static const bool forgotten_on_fork = ::pthread_atfork(nullptr, nullptr, forget_pid) == 0;
    pid_t pid = known_pid.load(std::memory_order_relaxed);
    if (pid == 0 || !forgotten_on_fork) {
        pid = ::getpid();
        if (forgotten_on_fork) known_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace

std::string random_letters(std::size_t count) {
    static std::atomic<std::uint64_t> counter{0};
    constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::uint64_t kLetterCount = sizeof kLetters - 1;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
    x ^= static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30);
    x ^= static_cast<std::uint64_t>(own_pid()) << 40;
    // splitmix64's finish, so that close seeds give unlike names
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    std::string letters;
    for (std::size_t i = 0; i < count; ++i, x /= kLetterCount) letters += kLetters[x % kLetterCount];
    return letters;
}

std::string random_temp_name() {
    std::string name = kTempPrefix;
    if (temp_tag[0] != '\0') name.append(temp_tag).append(1, kTagEnd);
    return name + random_letters(kTempRandomChars);
}

namespace {

bool begins_with(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The names in the folder `dir` (a descriptor that is used up).
template <class Each>
void each_entry(int dir, Each each) {
    if (dir < 0) return;
    DIR* d = ::fdopendir(dir);
    if (d == nullptr) {
        close_fd(dir);
        return;
    }
    while (const struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        each(::dirfd(d), e->d_name, e->d_type);
    }
    ::closedir(d);
}

int open_folder_to_list(int folder) { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The tag of a temporary name of an archive run, or empty.
std::string temp_tag_of(const char* name) {
    if (!begins_with(name, kTempPrefix)) return {};
    const char* tag = name + std::strlen(kTempPrefix);
    if (std::strlen(tag) != kTagChars + 1 + kTempRandomChars || tag[kTagChars] != kTagEnd) return {};
    return {tag, kTagChars};
}

bool is_folder_entry(int dir, const char* name, unsigned char type) {
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Every folder below `dir` walked, no link followed, and the temporary
// files of the tags in `dead` removed.
void remove_temps_below(int dir, const std::vector<std::string>& dead) {
    each_entry(dir, [&](int at, const char* name, unsigned char type) {
        const std::string tag = temp_tag_of(name);
        if (!tag.empty() && std::find(dead.begin(), dead.end(), tag) != dead.end()) {
            ::unlinkat(at, name, 0);
        } else if (is_folder_entry(at, name, type)) {
            const int sub = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) remove_temps_below(sub, dead);
        }
    });
}

}  // namespace

}  // namespace tamrel::posix

namespace tamrel {

using namespace posix;

RunMark::~RunMark() {
    if (fd_ < 0) return;
    const int dir = run_mark_dir.exchange(-1);
    ::unlink(path_.c_str());
    if (dir >= 0) close_fd(dir);
    close_fd(fd_);
    temp_tag[0] = '\0';
}

bool RunMark::take(const std::string& dir) {
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    // A mark no run holds is a killed run's: its temporary files go.
    std::vector<std::string> dead;
    std::vector<std::string> dead_marks;
    // Each listing on a descriptor of its own: a copy would share the place
    // the last one reached.
    each_entry(open_folder_to_list(folder), [&](int at, const char* name, unsigned char) {
        if (!begins_with(name, kRunMarkPrefix)) return;
        const int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            dead.emplace_back(name + std::strlen(kRunMarkPrefix));
            dead_marks.emplace_back(name);
        }
        close_fd(fd);
    });
    if (!dead.empty()) {
        remove_temps_below(open_folder_to_list(folder), dead);
        for (const std::string& mark : dead_marks) ::unlinkat(folder, mark.c_str(), 0);
    }
    // A new mark, locked before any temporary file has its tag; should a
    // cleaning run have taken it for a dead one meanwhile, another.
    constexpr int kTries = 16;
    for (int i = 0; i < kTries && fd_ < 0; ++i) {
        const std::string tag = random_letters(kTagChars);
        const std::string name = kRunMarkPrefix + tag;
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        path_ = dir;
        if (dir.back() != '/') path_ += '/';
        path_ += name;
        if (lock_retrying(fd, LOCK_EX) && still_named(fd, path_)) {
            fd_ = fd;
            tag.copy(temp_tag, kTagChars);
            temp_tag[kTagChars] = '\0';
            name.copy(run_mark_name, sizeof run_mark_name - 1);
            run_mark_name[name.size()] = '\0';
            run_mark_dir.store(folder);
            return true;
        }
        close_fd(fd);
    }
    close_fd(folder);
    return false;
}
}  // namespace tamrel
