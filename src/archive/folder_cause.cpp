/*
 * Picks the fixed words for a cause by its kind and has say write them with the folder, the reason
 * and the count.
 */
#include "archive/folder_cause.h"

#include "archive/message_texts.h"

namespace tamrel {
namespace {

// " (3 documents failed)": what one cause cost.
std::string documents_failed(std::size_t n) {
    return " (" + std::to_string(n) + (n == 1 ? " document" : " documents") + " failed)";
}

}  // namespace

void say_cause(TextWriter& console, const FolderCause& cause, std::size_t documents) {
    // Any kind but the two tested gets the folder-making words, so none must not come here.
    const char* what = cause.kind == FolderCause::link          ? kLinkInTheWay
                       : cause.kind == FolderCause::not_written ? kCouldNotWriteInFolder
                                                                : kCouldNotMakeFolder;
    say(console, what, cause.folder, cause.error, documents_failed(documents));
}

}  // namespace tamrel
