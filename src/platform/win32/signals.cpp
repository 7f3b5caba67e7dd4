// The console break: the temporary files and the progress line cleaned
// up first (Windows).

#include <atomic>
#include <mutex>
#include <string>

#include "shared.h"

namespace tamrel {
namespace win32 {

TempTable pending;

std::size_t list_temp(const std::string& path) {
    TempName listed{};
    path.copy(listed.path, MAX_PATH);
    return pending.add(listed);
}

}  // namespace win32

using namespace win32;

namespace {

// How long the handler waits at most for a job that is making its
// temporary file.
constexpr DWORD kMakingWaitMs = 1;
constexpr int kMakingWaitTries = 1000;

// The width of the progress line on standard error, for the handler to
// blank out.
std::atomic<std::size_t> progress_shown{0};

void erase_progress_line() {
    const std::size_t width = progress_shown.exchange(0);
    if (width == 0) return;
    const std::string blank = "\r" + std::string(width, ' ') + "\r";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), blank.data(), static_cast<DWORD>(blank.size()), &written,
                nullptr);
}

BOOL WINAPI remove_temp_on_break(DWORD /*event*/) {
    erase_progress_line();
    int tries = 0;
    pending.end(
        [&tries] {
            ::Sleep(kMakingWaitMs);
            return ++tries < kMakingWaitTries;
        },
        [](const TempName& temp) { ::DeleteFileA(temp.path); });
    return FALSE;  // the run ends as it would have
}

void set_break_handler() { ::SetConsoleCtrlHandler(remove_temp_on_break, TRUE); }

}  // namespace

namespace win32 {

void wait_if_ending() {
    while (pending.is_ending()) ::Sleep(1000);
}

void catch_break() {
    static std::once_flag handler_set;
    std::call_once(handler_set, set_break_handler);
}

}  // namespace win32

void note_progress_shown(std::size_t width) {
    catch_break();
    progress_shown.store(width);
}
}  // namespace tamrel
