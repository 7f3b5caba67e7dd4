// --files-from: the documents a list names, for the archive mode and the
// survey alike.
#ifndef TAMREL_CLI_DOCUMENT_LIST_H
#define TAMREL_CLI_DOCUMENT_LIST_H

#include <vector>

#include "archive/archive.h"
#include "cli/options.h"
#include "text/textio.h"

namespace tamrel {

// The documents of --files-from, after those of the operands; a status
// when the list can't be had or names a path that leads out of DIR.
int read_document_list(const Options& opts, TextWriter& console, std::vector<Found>& found);

}  // namespace tamrel

#endif
