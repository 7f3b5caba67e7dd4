// The processors a run may use and the wait for a key (Windows).

#include <thread>

#include "shared.h"

namespace tamrel {

using namespace win32;

// The process's affinity mask where it leaves out some of its group's
// processors; otherwise (the whole group, or a machine of several groups
// that a mask can't tell) all of them.
unsigned processors_available() {
    const unsigned all = std::thread::hardware_concurrency();
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0 &&
        process != system) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    return all == 0 ? 1 : all;
}

// ---- Key wait (Windows) ---------------------------------------------------

namespace {

bool is_modifier(WORD key) {
    return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL || key == VK_NUMLOCK ||
           key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN;
}

// Reading console input events shows nothing and leaves the console's mode
// alone, so there is nothing to restore when the run is interrupted. False
// when the console can't be read before a key came.
bool wait_on_console(HANDLE in) {
    for (;;) {
        INPUT_RECORD rec{};
        DWORD got = 0;
        if (!::ReadConsoleInputA(in, &rec, 1, &got) || got == 0) return false;
        if (rec.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = rec.Event.KeyEvent;
        if (key.bKeyDown && !is_modifier(key.wVirtualKeyCode)) return true;
    }
}

}  // namespace

void wait_for_key(TextWriter& console) {
    console.flush();
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!usable(in)) return;
    DWORD mode = 0;
    if (::GetConsoleMode(in, &mode)) wait_on_console(in);
}
}  // namespace tamrel
