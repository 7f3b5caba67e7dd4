/*
 * Reads the code-value table and the tag table from files the caller has already opened, and turns
 * each outcome into an exit status. Bytes pass from the InputFile through a DigestingSource to a
 * TextReader, so one pass both fills the table and gives its digest. Running out of memory becomes
 * a reported status here too, so a caller need only compare the result with kExitOk.
 */
#include "cli/tables.h"

#include <cstddef>
#include <new>

#include "archive/record.h"
#include "cli/messages.h"

namespace tamrel {

namespace {

// A table cut short or too long only warns and still gives kExitOk; only a read error fails.
// run_one and run_survey pass `may_wait` as false when a document comes from standard input.
int load_table(TextWriter& console, InputFile& file, const char* name, CodevalTable& table, bool may_wait,
               std::uint64_t* digest) {
    DigestingSource source(file);
    TextReader reader(source);
    const LoadResult loaded = load_codevals(reader, table);
    // Taken only after loading, since the digest comes from what was read through `source`.
    if (digest != nullptr) *digest = source.digest();
    switch (loaded) {
    case LoadResult::read_error:
        return report(console, kCouldNotRead, name, file.error());
    case LoadResult::incomplete_pair:
        warn(console, kIncompletePair, may_wait);
        break;
    case LoadResult::too_many_entries:
        warn(console, kTooManyEntries, may_wait);
        break;
    case LoadResult::complete:
        break;
    }
    return kExitOk;
}

int load_tag_table(TextWriter& console, InputFile& file, const char* name, TagTable& tags,
                   std::uint64_t* digest) {
    DigestingSource source(file);
    TextReader reader(source);
    std::size_t bad_line = 0;
    const TagsLoad loaded = load_tags(reader, tags, bad_line);
    if (digest != nullptr) *digest = source.digest();
    switch (loaded) {
    case TagsLoad::read_error:
        return report(console, kCouldNotRead, name, file.error());
    // An unknown kind ends the run, while a tag without one is only mentioned.
    case TagsLoad::bad_kind:
        return report(console, kUnknownTagKind, name, kNoReason, at_line(bad_line));
    case TagsLoad::incomplete_pair:
        say(console, kTagWithoutKind, name);
        break;
    case TagsLoad::complete:
        break;
    }
    return kExitOk;
}

}  // namespace

int read_table(TextWriter& console, InputFile& file, const char* name, CodevalTable& table, bool may_wait,
               std::uint64_t* digest) {
    try {
        return load_table(console, file, name, table, may_wait, digest);
    } catch (const std::bad_alloc&) {
        return report(console, kOutOfMemory, name);
    }
}

int read_tags(const Options& opts, InputFile& file, TextWriter& console, TagTable& tags,
              std::uint64_t* digest) {
    // Without --tags the caller has opened no file; `tags` and `digest` stay as they were.
    if (opts.tags == nullptr) return kExitOk;
    int status = kExitOk;
    // A line without end is held whole, as in the code-value table.
    try {
        status = load_tag_table(console, file, opts.tags, tags, digest);
    } catch (const std::bad_alloc&) {
        status = report(console, kOutOfMemory, opts.tags);
    }
    // Reached after a failure too, unlike read_table, which leaves closing to its caller.
    file.close();
    return status;
}

}  // namespace tamrel
