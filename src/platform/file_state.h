// What a file was when looked at: enough to tell it from a changed file
// or another one.
#ifndef TAMREL_FILE_STATE_H
#define TAMREL_FILE_STATE_H

#include <cstdint>

namespace tamrel {

// Times in nanoseconds since 1970.
struct FileState {
    std::uint64_t size = 0;
    long long mtime_ns = 0;
    long long ctime_ns = 0;  // 0 where the system keeps none (Windows)
    std::uint64_t id = 0;    // the inode; the file index on Windows
};

inline bool operator==(const FileState& a, const FileState& b) {
    return a.size == b.size && a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns && a.id == b.id;
}
inline bool operator!=(const FileState& a, const FileState& b) { return !(a == b); }

}  // namespace tamrel

#endif
