// The little of platform.h that the converter reaches in a browser: the
// page reads and writes no files, so a message has no reason from a
// system call; a reason is given in the system library's words.
#include <system_error>

#include "platform/platform.h"

namespace tamrel {

std::string reason_text(int error) {
    if (error == kNoReason) return {};
    return std::generic_category().message(error);
}

}  // namespace tamrel
