#include "archive/progress.h"

#include <algorithm>

namespace tamrel {
namespace {

// The progress line on a terminal: "1234 of 5000 documents".
constexpr char kProgressOf[] = " of ";
constexpr char kProgressEnd[] = " documents";

}  // namespace

Progress::Progress(std::size_t total, bool wanted)
    : total_(total), on_(wanted && standard_error_is_terminal()) {}

void Progress::show(std::size_t done) {
    if (!on_) return;
    std::string line = "\r" + std::to_string(done) + kProgressOf + std::to_string(total_) + kProgressEnd;
    std::size_t len = line.size() - 1;
    if (len < shown_) line += std::string(shown_ - len, ' ');
    // While the line is written, a signal blanks out the wider of the two.
    note_progress_shown(std::max(len, shown_));
    shown_ = len;
    put(line);
    note_progress_shown(len);
}

void Progress::erase() {
    if (shown_ == 0) return;
    put("\r" + std::string(shown_, ' ') + "\r");
    shown_ = 0;
    note_progress_shown(0);
}

void Progress::put(const std::string& s) {
    // A progress line that can't be shown is no failure of the run.
    (void)err_.write_all(reinterpret_cast<const Byte*>(s.data()), s.size());
}

}  // namespace tamrel
