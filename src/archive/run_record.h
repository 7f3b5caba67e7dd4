// The output folder's record of results as a run keeps it: read as the
// run begins (on a thread of its own while the plan looks at the files),
// each result's entry added as it is committed, the results it lists and
// the plan does not removed with --delete, compacted when it has grown.
#ifndef TAMREL_ARCHIVE_RUN_RECORD_H
#define TAMREL_ARCHIVE_RUN_RECORD_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/folder_cause.h"
#include "archive/record.h"
#include "platform/platform.h"
#include "text/textio.h"

namespace tamrel {

// The record at `path`, read on up to `threads` threads into `record`:
// false, with `error`, when it is there but can't be read (none is an
// empty record).
bool read_record(const std::string& path, std::size_t threads, Record& record, int& error);

// The output folder's record read as the run begins, on a thread of its
// own, while the plan looks at the files: the reading and the looking take
// the same time.
class RecordReading {
public:
    RecordReading(const std::string& output_dir, std::size_t threads);
    RecordReading(const RecordReading&) = delete;
    RecordReading& operator=(const RecordReading&) = delete;
    ~RecordReading();

    // Waits for it: as read_record.
    bool wait(Record& record, int& error);

private:
    void read() { ok_ = read_record(path_, threads_, record_, error_); }

    std::string path_;
    std::size_t threads_;
    Record record_;
    bool ok_ = false;
    int error_ = kNoReason;
    bool done_ = false;
    std::thread thread_;
};

// The output folder's record, as a run keeps it: read at the start, each
// result's entry added as it is committed.
class RunRecord {
public:
    // `output_dir` as given with -o; `settings`, the digest of everything
    // that changes a result's bytes; the record read on up to `threads`
    // threads.
    RunRecord(const std::string& output_dir, std::uint64_t settings, std::size_t threads = 1);

    // Reads the record, if there is one; false when it can't be read.
    bool load();
    // The same, as `reading` read it.
    bool load(RecordReading& reading) { return reading.wait(record_, error_); }
    const Record& record() const { return record_; }
    std::string path() const;
    // The result's name below the output folder, as the record keys it.
    std::string key_of(const std::string& result) const;

    // For each job, the entry of the file that the plan saw at its result
    // (`looks`), or null; `refused` gets the results that are there but are
    // not tamrel's, or no longer as it wrote them.
    std::vector<const RecordEntry*> owners(const std::vector<ArchiveJob>& jobs,
                                           const std::vector<JobLook>& looks,
                                           std::vector<std::size_t>& refused);

    // Opens the record for adding entries, the output folder made first
    // (with no permission bits beyond `dir_mode`).
    bool open_for_entries(unsigned dir_mode = kAllModeBits);
    // Why load or open_for_entries failed.
    int error() const { return error_; }
    // When open_for_entries failed because the output folder can't be made
    // or takes no new file: that, as the cause of every document's failure.
    const FolderCause& folder_cause() const { return cause_; }
    bool add(const RecordEntry& e) {
        added_.fetch_add(1);
        return file_.append(format_entry(e));
    }
    std::uint64_t settings() const { return settings_; }

    // --delete: removes every result the record lists that is not among
    // `results` (the whole plan's), provided it still is as tamrel wrote
    // it, and the folders that leaves empty. Each that can't be removed is
    // said on `messages` and counted failed.
    struct Deleted {
        std::size_t removed = 0;
        std::size_t failed = 0;
    };
    Deleted delete_others(const std::vector<std::string>& results, TextWriter& messages);
    // Rewrites the record with only its live entries, when it has grown
    // well past them and no other run has it open.
    void compact_if_grown(const std::vector<ArchiveJob>& jobs);

private:
    void match(const std::vector<ArchiveJob>& jobs, const std::vector<JobLook>& looks,
               std::vector<const RecordEntry*>& owners, std::vector<std::size_t>& refused) const;

    std::string output_dir_;
    std::string prefix_;  // output_dir_ with its separator
    std::uint64_t settings_;
    std::size_t threads_;
    Record record_;
    AppendFile file_;
    std::atomic<std::size_t> added_{0};
    int error_ = kNoReason;
    FolderCause cause_;
};

}  // namespace tamrel

#endif
