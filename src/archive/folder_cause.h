// A cause that costs a run many documents, kept and said once with the
// number of documents it cost.
#ifndef TAMREL_ARCHIVE_FOLDER_CAUSE_H
#define TAMREL_ARCHIVE_FOLDER_CAUSE_H

#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "text/textio.h"

namespace tamrel {

// One cause that costs a run many documents, said once with their number:
// a result's folder that can't be made, a link in its place, a folder that
// takes no new file.
struct FolderCause {
    enum Kind { none, not_made, link, not_written };
    Kind kind = none;
    std::string folder;
    int error = kNoReason;
    bool operator==(const FolderCause& o) const { return kind == o.kind && folder == o.folder; }
};

// One cause said once, with the number of documents it cost.
void say_cause(TextWriter& console, const FolderCause& cause, std::size_t documents);

}  // namespace tamrel

#endif
