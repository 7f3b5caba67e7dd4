// What a run did, counted, and the archive mode's last line that says it.
#ifndef TAMREL_ARCHIVE_SUMMARY_H
#define TAMREL_ARCHIVE_SUMMARY_H

#include <array>
#include <cstddef>

#include "text/charset.h"
#include "text/textio.h"

namespace tamrel {

// What a run did, document by document, counted.
struct RunCounts {
    std::size_t converted = 0;
    std::size_t with_tildes = 0;  // of the converted
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t left_out = 0;     // files of walked folders not taken (--include)
    std::size_t deleted = 0;      // --delete: results removed
    std::size_t not_deleted = 0;  // --delete: results that could not be removed
    // With -c auto, of the converted: those unsure of their set, those read
    // in each set, and those that needed no guess (no byte from 128 on).
    std::size_t unsure = 0;
    std::array<std::size_t, kCharsetCount> read_in{};
    std::size_t no_guess = 0;
};

// A fixed text with each "#" in it replaced by the next of `numbers`.
void put_counted(TextWriter& console, const char* text, const std::size_t* numbers);
// Inputs that give no document: said with the count of files left out.
void say_no_documents(TextWriter& console, std::size_t left_out);
// The archive mode's last line, with the counts; with --delete
// (`deleting`), the results deleted too; with `sets` (-c auto), those of
// the unsure documents and of the documents read in each set.
void summarize(TextWriter& console, const RunCounts& counts, bool deleting = false, bool sets = false);

}  // namespace tamrel

#endif
