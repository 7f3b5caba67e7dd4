// The archive mode's progress line on a terminal.
#ifndef TAMREL_ARCHIVE_PROGRESS_H
#define TAMREL_ARCHIVE_PROGRESS_H

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace tamrel {

// One line on standard error while it is a terminal and `wanted`,
// rewritten in place and erased before anything else is printed. Its
// numbers are written as the summary writes them, in plain digits.
class Progress {
public:
    Progress(std::size_t total, bool wanted);
    void show(std::size_t done);
    void erase();

private:
    void put(const std::string& s);

    StandardError err_;
    std::size_t total_;
    bool on_;
    std::size_t shown_ = 0;
};

}  // namespace tamrel

#endif
