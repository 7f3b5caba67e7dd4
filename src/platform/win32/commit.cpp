// The output written and put in place or thrown away (Windows).

#include "shared.h"

namespace tamrel {

using namespace win32;

bool OutputFile::write_all(const Byte* data, std::size_t n) {
    if (write_handle(as_handle(handle_), data, n)) return true;
    error_ = static_cast<int>(::GetLastError());
    return false;
}

void OutputFile::keep_times(long long atime_ns, long long mtime_ns) {
    keep_times_ = true;
    atime_ns_ = atime_ns;
    mtime_ns_ = mtime_ns;
}

bool OutputFile::writes_directly(FileState& state) const {
    return handle_ != nullptr && own_handle_ && temp_.empty() && state_of_handle(as_handle(handle_), state);
}

// The times asked for, then the handle closed, then the hook with what the
// file is: the system may set its time of writing only at the close.
bool OutputFile::finish_written(void* handle) const {
    HANDLE h = as_handle(handle);
    bool ok = true;
    if (keep_times_) {
        const FILETIME access = filetime_of(atime_ns_);
        const FILETIME write = filetime_of(mtime_ns_);
        ok = ::SetFileTime(h, nullptr, &access, &write) != 0;
    }
    FileState state;
    // Written in place, the file is looked at by the handle, before the close.
    const bool direct_known = !temp_.empty() || state_of_handle(h, state);
    ok = ::CloseHandle(h) != 0 && ok && direct_known;
    if (hook_ == nullptr || !ok) return ok;
    if (!temp_.empty() && look_at_path(temp_, state) != PathKind::regular) return false;
    return hook_->before_publish(state);
}

bool OutputFile::commit() {
    HANDLE h = as_handle(handle_);
    handle_ = nullptr;
    bool ok = h != nullptr && (!own_handle_ || finish_written(h));
    if (!ok) error_ = static_cast<int>(::GetLastError());
    if (temp_.empty()) return ok;
    if (ok && !target_unchanged()) {
        error_ = kReplacedDuringTheRun;
        ok = false;
    }
    if (ok && !::MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error_ = static_cast<int>(::GetLastError());
        ok = false;
    }
    if (!ok) {
        discard();
        return false;
    }
    forget_temp();
    return true;
}

void OutputFile::discard() {
    if (handle_ != nullptr && own_handle_) ::CloseHandle(as_handle(handle_));
    handle_ = nullptr;
    if (temp_.empty()) return;
    ::DeleteFileA(temp_.c_str());
    forget_temp();
}

void OutputFile::forget_temp() {
    pending.remove(slot_);
    slot_ = TempTable::kNoSlot;
    wait_if_ending();
    temp_.clear();
}

bool OutputFile::create_standard_output() {
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!usable(h)) {
        error_ = static_cast<int>(ERROR_INVALID_HANDLE);
        return false;
    }
    handle_ = h;
    own_handle_ = false;
    return true;
}

// Windows grows the file as it is written.
void OutputFile::expect(std::uint64_t /*bytes*/) {}
}  // namespace tamrel
