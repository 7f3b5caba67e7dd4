// The record of results: what the archive mode wrote into an output
// folder, one entry a line, so that a later run knows which files are its
// own and which of them are current. Entries are text and check
// themselves; later entries win. Pure logic: the file is platform.h's.
#ifndef TAMREL_RECORD_H
#define TAMREL_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_state.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel {

// The record's name in the output folder: a dot first, so that listings
// of the results leave it out.
constexpr char kRecordName[] = ".tamrel.record";

// A 64-bit digest (FNV-1a), for the tables, the settings and each entry's
// check: it tells changes apart, it guards against nobody.
std::uint64_t digest(const Byte* data, std::size_t n, std::uint64_t seed = 0);
std::uint64_t digest(const std::string& s, std::uint64_t seed = 0);

// Passes a source's bytes on as they are read, digested on the way: a
// table's digest is that of the very bytes it was made from.
class DigestingSource : public ByteSource {
public:
    explicit DigestingSource(ByteSource& from) : from_(from), digest_(tamrel::digest(nullptr, 0)) {}
    long read_some(Byte* buf, std::size_t cap) override;
    std::uint64_t digest() const { return digest_; }

private:
    ByteSource& from_;
    std::uint64_t digest_;
};

// Every setting that changes a result's bytes, one "name=value" line each,
// in one canonical string: a new setting is one more `add`.
class SettingsKey {
public:
    void add(const char* name, const std::string& value);
    void add(const char* name, std::uint64_t number);
    const std::string& text() const { return text_; }
    std::uint64_t digest() const;

private:
    std::string text_;
};

enum class EntryKind : char {
    written = 'c',    // the result as committed, from the document's state
    unsettled = 'u',  // committed, but the document changed while it was read
    direct = 'w',     // an existing result written in place: its bytes unknown until an entry follows
    removed = 'x',    // the result deleted (--delete)
};

struct RecordEntry {
    EntryKind kind = EntryKind::written;
    std::string result;    // below the output folder, with "/"; empty once in a Record
    std::string document;  // as given on the command line
    FileState doc;         // when it was opened
    std::uint64_t settings = 0;
    FileState out;  // the result as written (only `id` for `direct`)
};

// One line of the record, its LF included.
std::string format_entry(const RecordEntry& e);
// One line without its LF; false for a torn or foreign one, and for one
// whose result is not a plain path below the output folder.
bool parse_entry(const Byte* data, std::size_t n, RecordEntry& e);

// The record as read: for each result, the last few files tamrel wrote
// there (two runs may commit one result in either order), the newest
// first. Grows only by what it holds (an entry's bytes: docs/design.md).
class Record {
public:
    // Every complete line of `bytes`, in order, read on up to `threads`
    // threads; a line that does not check is passed over.
    void load(const Byte* data, std::size_t n, std::size_t threads = 1);
    void add(RecordEntry e);

    // The entry whose file `now` is at `result`, or null: the file is not
    // tamrel's, or has changed since.
    const RecordEntry* owner(const std::string& result, const FileState& now) const;
    // Whether an entry says that `now` at its result came from `document`
    // in state `doc` with `settings`, and is still as written.
    // Whether `now` is the file the entry says tamrel wrote.
    static bool names_file(const RecordEntry& e, const FileState& now);
    static bool is_current(const RecordEntry& e, const std::string& document, const FileState& doc,
                           std::uint64_t settings);

    // The results it lists.
    std::vector<std::string> results() const;
    std::size_t lines() const { return lines_; }
    std::size_t size() const { return by_result_.size(); }
    bool lists(const std::string& result) const { return by_result_.count(result) != 0; }
    // One entry a result, as lines: the one `choose` picks among those
    // kept for it, newest first. What a compacted record holds.
    template <class Choose>
    std::string compacted(Choose choose) const {
        std::string text;
        for (const std::string& name : results()) {
            RecordEntry e = *choose(name, by_result_.at(name));
            e.result = name;
            text += format_entry(e);
        }
        return text;
    }

private:
    // The entries of the whole lines of `data`; how many lines.
    static std::size_t read_lines(const Byte* data, std::size_t n, std::vector<RecordEntry>& entries);

    // Two runs may each add an entry before putting their file in place,
    // in either order: the file there may be either's.
    static constexpr std::size_t kKeptPerResult = 2;
    std::unordered_map<std::string, std::vector<RecordEntry>> by_result_;
    std::size_t lines_ = 0;
};

}  // namespace tamrel

#endif
