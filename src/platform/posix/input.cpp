// An input file: read, or mapped with a lost page recovered (POSIX).

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "shared.h"

namespace tamrel {

using namespace posix;

// ---- Mapped input (POSIX) ------------------------------------------------------

// A mapped input, on the list of the thread that reads it. The fault
// handler walks that list alone, so each thread recovers only its own.
struct MappedRange {
    Byte* begin = nullptr;
    std::size_t len = 0;
    std::size_t released = 0;       // pages before this are handed back
    std::atomic<bool> lost{false};  // some page of it was gone
    MappedRange* next = nullptr;
    MappedRange** list = nullptr;  // the reading thread's list, once taken
};

namespace {

// Pages before the unread bytes are handed back this many bytes at a time
// (a multiple of any page size), so that the mapping does not pile up in
// the run's resident memory.
constexpr std::size_t kReleaseStep = std::size_t{1} << 20;

thread_local MappedRange* thread_ranges = nullptr;
std::size_t page_bytes = 0;  // set before the handler is installed

MappedRange* range_holding(const Byte* at) {
    for (MappedRange* r = thread_ranges; r != nullptr; r = r->next) {
        if (at >= r->begin && at < r->begin + r->len) return r;
    }
    return nullptr;
}

// A page of a mapped input that the file no longer has: it and the rest of
// the mapping become zeros, so that the read goes on and its reader sees
// the input lost. Any other fault ends the run as it would have.
extern "C" void recover_lost_page(int sig, siginfo_t* info, void* /*context*/) {
    const int saved_errno = errno;
    const auto* at = static_cast<const Byte*>(info->si_addr);
    MappedRange* range = info->si_code > 0 ? range_holding(at) : nullptr;
    if (range == nullptr) {
        raise_as_default(sig);
        return;
    }
    const auto offset = static_cast<std::size_t>(at - range->begin) / page_bytes * page_bytes;
    void* zeros = ::mmap(range->begin + offset, range->len - offset, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) {
        raise_as_default(sig);
        return;
    }
    range->lost.store(true);
    errno = saved_errno;
}

// Once per process; false when faults can't be caught, and then nothing
// is mapped.
bool catch_lost_pages() {
    static const bool caught = [] {
        long page = ::sysconf(_SC_PAGESIZE);
        if (page <= 0 || kReleaseStep % static_cast<std::size_t>(page) != 0) return false;
        page_bytes = static_cast<std::size_t>(page);
        struct sigaction act {};
        act.sa_sigaction = recover_lost_page;
        act.sa_flags = SA_SIGINFO;
        sigemptyset(&act.sa_mask);
        return ::sigaction(SIGBUS, &act, nullptr) == 0;
    }();
    return caught;
}

void unmap(MappedRange* range) {
    if (range == nullptr) return;
    for (MappedRange** at = range->list; at != nullptr && *at != nullptr; at = &(*at)->next) {
        if (*at == range) {
            *at = range->next;
            break;
        }
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);  // off the list before it goes
    ::munmap(range->begin, range->len);
    delete range;
}

// The size of a regular file, else 0; a sparse file's holes hold nothing:
// a 64 GiB one of a few blocks must not have 64 GiB of disk taken for its
// output beforehand.
std::uint64_t size_held(const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || st.st_blocks < 0) return 0;
    constexpr std::uint64_t kBlockBytes = 512;  // the unit of st_blocks
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t stored = static_cast<std::uint64_t>(st.st_blocks) * kBlockBytes;
    return stored < size ? stored : size;
}

}  // namespace

void InputFile::map_if_large(std::uint64_t size) {
    if (size < kMapAtLeast || size >= kMapBelow || is_standard_input()) return;
    if (!catch_lost_pages()) return;
    const auto len = static_cast<std::size_t>(size);
    void* at = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (at == MAP_FAILED) return;  // read instead
    ::madvise(at, len, MADV_SEQUENTIAL);
    mapped_ = new MappedRange;
    mapped_->begin = static_cast<Byte*>(at);
    mapped_->len = len;
}

Span InputFile::whole() {
    if (mapped_ == nullptr) return {};
    if (mapped_->list == nullptr) {
        mapped_->next = thread_ranges;
        mapped_->list = &thread_ranges;
        std::atomic_signal_fence(std::memory_order_seq_cst);  // linked before it is on the list
        thread_ranges = mapped_;
    }
    return {mapped_->begin, mapped_->len};
}

bool InputFile::whole_intact() const { return mapped_ == nullptr || !mapped_->lost.load(); }

// A file cut within the page of its new end gives no fault: the rest of
// that page reads as zeros. Only its size tells.
void InputFile::recheck_whole() {
    struct stat st {};
    if (mapped_ == nullptr || ::fstat(fd_, &st) != 0) return;
    if (st.st_size < static_cast<off_t>(mapped_->len)) mapped_->lost.store(true);
}

void InputFile::release(std::size_t n) {
    if (mapped_ == nullptr) return;
    std::size_t upto = n / kReleaseStep * kReleaseStep;
    if (upto <= mapped_->released) return;
    ::madvise(mapped_->begin + mapped_->released, upto - mapped_->released, MADV_DONTNEED);
    mapped_->released = upto;
}

InputFile::~InputFile() { close(); }

bool InputFile::open(const char* path) {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    return take_opened(false);
}

bool InputFile::take_opened(bool regular_only) {
    owned_ = true;
    read_at_size_ = 0;
    read_so_far_ = 0;
    ends_at_opened_size_ = regular_only;
    error_ = kNoReason;
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    const bool looked = ::fstat(fd_, &st) == 0;
    if (!looked || S_ISDIR(st.st_mode) || (regular_only && !S_ISREG(st.st_mode))) {
        const int why = !looked ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        error_ = why == EINVAL ? kNotARegularFile : why;
        close();
        errno = why;
        return false;
    }
    mode_bits_ = S_ISREG(st.st_mode) ? st.st_mode & kAllModeBits : kAllModeBits;
    regular_size_ = size_held(st);
    opened_ = state_of(st);
    opened_atime_ns_ = ns_of(st.st_atim);
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        read_at_size_ = static_cast<std::uint64_t>(st.st_size);
        map_if_large(read_at_size_);
    }
    return true;
}

// A large file that ends short of the size it was opened with has lost
// bytes while it was read: a read failure, as where it is mapped or read in
// parts.
long InputFile::read_some(Byte* buf, std::size_t cap) {
    // Saves the read that would only find the end.
    if (ends_at_opened_size_ && read_at_size_ > 0 && read_so_far_ == read_at_size_) return 0;
    const long got = read_retrying(fd_, buf, cap);
    if (got < 0) error_ = errno;
    if (got > 0) read_so_far_ += static_cast<std::uint64_t>(got);
    if (got == 0 && cap > 0 && read_at_size_ >= kMapAtLeast && read_so_far_ < read_at_size_) {
        error_ = kCutShortWhileRead;
        return -1;
    }
    return got;
}

// A read short of the size the file was opened with is taken as a
// failure by whoever reads in parts.
long InputFile::read_at(std::uint64_t offset, Byte* buf, std::size_t cap) {
    const long got = pread_retrying(fd_, buf, cap, offset);
    if (got < 0) error_ = errno;
    if (got == 0 && cap > 0 && offset < read_at_size_) error_ = kCutShortWhileRead;
    return got;
}

int InputFile::error() const {
    return mapped_ != nullptr && !whole_intact() ? kCutShortWhileRead : error_.load();
}

bool InputFile::open_standard_input() {
    owned_ = false;
    read_at_size_ = 0;  // read from where it stands
    read_so_far_ = 0;
    ends_at_opened_size_ = false;
    fd_ = 0;
    struct stat st {};
    regular_size_ = ::fstat(fd_, &st) == 0 ? size_held(st) : 0;
    return true;
}

void InputFile::close() {
    unmap(mapped_);
    mapped_ = nullptr;
    if (fd_ >= 0 && owned_) close_fd(fd_);
    fd_ = -1;
}

bool InputFile::is_same_file(const char* path) const {
    struct stat mine {};
    struct stat other {};
    return ::fstat(fd_, &mine) == 0 && ::stat(path, &other) == 0 && same_identity(mine, other);
}

std::uint64_t InputFile::regular_size() const { return regular_size_; }

bool InputFile::state_now(FileState& state) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    state = state_of(st);
    return true;
}

bool InputFile::is_standard_input() const {
    struct stat mine {};
    struct stat in {};
    return ::fstat(fd_, &mine) == 0 && ::fstat(0, &in) == 0 && same_identity(mine, in);
}
}  // namespace tamrel
