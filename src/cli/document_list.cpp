/*
 * Reads the whole --files-from list, parses it and appends its documents to the caller's, which
 * stay as they were if the list fails.
 */
#include "cli/document_list.h"

#include <iterator>
#include <new>
#include <string>

#include "archive/doclist.h"
#include "cli/from_options.h"
#include "cli/help.h"
#include "cli/messages.h"
#include "platform/platform.h"

namespace tamrel {

// Callers check that opts.files_from is set before they call.
int read_document_list(const Options& opts, TextWriter& console, std::vector<Found>& found) {
    const char* name = opts.files_from;
    InputFile file;
    if (!open_input(file, name)) return open_failed(console, name, file.error());
    DocumentList list;
    // The list is held whole, so reading and parsing can both run out of memory; either becomes a
    // failure status here.
    try {
        std::string bytes;
        if (!read_all(file, bytes)) return report(console, kCouldNotRead, name, file.error());
        list = parse_document_list(bytes, opts.null_separated);
    } catch (const std::bad_alloc&) {
        return report(console, kOutOfMemory, name);
    }
    // A bad list is wrong use, status 2, which ends a survey without its report; a failed read
    // gives 1.
    switch (list.error) {
    case ListError::outside:
        return refused(console, kListedPathOutside, name, at_line(list.line));
    case ListError::nul_in_line:
        return refused(console, kNulInListOfLines, name, at_line(list.line));
    case ListError::none:
        break;
    }
    // A survey has no DIR that a listed file could be a result in.
    if (opts.output_dir != nullptr) leave_out_listed(list.found, opts.output_dir);
    found.insert(found.end(), std::make_move_iterator(list.found.begin()),
                 std::make_move_iterator(list.found.end()));
    return kExitOk;
}

}  // namespace tamrel
