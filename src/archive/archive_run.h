// Converting documents: one into its output, and the archive mode's run
// of many on threads of their own, with each one's messages printed in the
// plan's order and the outcomes counted. The command line decides what to
// do with the counts (the summary, the exit status).
#ifndef TAMREL_ARCHIVE_RUN_H
#define TAMREL_ARCHIVE_RUN_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/record.h"
#include "codes/codevals.h"
#include "codes/tags.h"
#include "convert/convert.h"
#include "guess/guess.h"
#include "platform/platform.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel {

// What converting one document takes besides its names: the same for
// every document of a run, and never changed while documents convert.
struct DocumentSettings {
    const CodevalTable& table;
    Span drop_chars;
    ConvertOptions convert;
    bool lf_only = false;
    const TagTable* tags = nullptr;  // Markdown, with these tags
    bool quiet = false;              // no tilde notice
    bool preserve_times = false;     // -p: the result gets the document's times
    bool guess_charset = false;      // -c auto: each document's set guessed from its head
};

// What one document's conversion left for the run.
struct DocumentResult {
    bool failed = false;
    bool tilde_used = false;
    CharsetGuess charset;  // with DocumentSettings::guess_charset
    std::vector<UnmatchedCode> unmatched;
    // A result of the archive mode whose folder takes no new file: not
    // said here, for the run says it once for all of that folder's.
    bool folder_refused = false;
    int error = kNoReason;
};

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

// Where a result of the archive mode is made: `name` in `folder`.
struct ResultPlace {
    const ResultFolder& folder;
    const char* name;
};

// What converting a document's text left besides the bytes written.
struct TextConverted {
    bool tilde_used = false;
    std::vector<UnmatchedCode> unmatched;
};

// Converts the text that `reader` reads onto `out` as `settings` ask: plain
// text or Markdown. Whether all was read and written is for the caller to
// ask of both.
TextConverted convert_text(TextReader& reader, TextWriter& out, const DocumentSettings& settings);

// Asked, when given to convert_document, before the result is put in
// place, and before an existing file is written in place.
class ResultHook : public CommitHook {
public:
    virtual bool before_direct_write(const FileState& file) = 0;
};

// -c auto: `settings` made those of a document whose head (its first
// kGuessFrom bytes, or all) is `head`: read in the set guessed from it,
// its tag table in that set, kept in `tags`. Gives the guess.
CharsetGuess read_in_guessed_set(DocumentSettings& settings, Span head, TagTable& tags);
// "Unsure of the character set of NAME: took SET, next SET".
void say_unsure(TextWriter& messages, const char* in_name, const CharsetGuess& guess);

// Converts the opened `in` into `out_name` ("-": standard output), or, for
// a result, into `place` (`out_name` then names it in messages), no wider
// open than `in`; its messages (a failure, the tilde notice) go to
// `messages`. The output is made only once the input and the table are at
// hand, and is replaced only when all went well; `hook` is asked first.
// Running out of memory is a failure like others.
DocumentResult convert_document(InputFile& in, const char* in_name, const char* out_name,
                                const DocumentSettings& settings, TextWriter& messages,
                                const ResultPlace* place = nullptr, ResultHook* hook = nullptr);
// ---- The record of results --------------------------------------------------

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

enum class Outcome { converted, skipped, failed };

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

// One cause said once, with the number of documents it cost.
void say_cause(TextWriter& console, const FolderCause& cause, std::size_t documents);

// A fixed text with each "#" in it replaced by the next of `numbers`.
void put_counted(TextWriter& console, const char* text, const std::size_t* numbers);
// Inputs that give no document: said with the count of files left out.
void say_no_documents(TextWriter& console, std::size_t left_out);
// The archive mode's last line, with the counts; with --delete
// (`deleting`), the results deleted too; with `sets` (-c auto), those of
// the unsure documents and of the documents read in each set.
void summarize(TextWriter& console, const RunCounts& counts, bool deleting = false, bool sets = false);

// A code of the archive: how often it came, in how many documents, and
// where it came first.
struct ArchiveCode {
    Bytes code;
    std::size_t count = 0;
    std::size_t documents = 0;
    std::size_t first_job = 0;
    std::size_t first_line = 0;
};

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

// What a whole run is asked to do, besides converting each document.
struct RunSettings {
    const char* output_dir = ".";  // DIR
    std::size_t jobs = 1;          // documents converted at once, at most
    bool update = false;           // --update: a current result is skipped
    bool quiet = false;            // no progress line
    bool list_unmatched = false;   // the codes written as ~ gathered
};

// The archive mode: every job of the plan converted with `settings`, as
// many at once as `whole` asks for, each job's messages printed to
// `console` in the jobs' order, each result's entry added to `record`.
// With --update, a result whose entry says it is current is skipped;
// `looks` are what the plan saw, `owners` the entries of the results seen.
class ArchiveRun {
public:
    ArchiveRun(const RunSettings& whole, const std::vector<ArchiveJob>& jobs,
               const DocumentSettings& settings, RunRecord& record, const std::vector<JobLook>& looks,
               const std::vector<const RecordEntry*>& owners, TextWriter& console);

    RunCounts run();
    // With --unmatched, after run(): the codes written as ~, in the order
    // they first came.
    const std::vector<ArchiveCode>& codes() const { return codes_; }

private:
    struct JobReport {
        Outcome outcome = Outcome::failed;
        bool tilde_used = false;
        CharsetGuess charset;
        Bytes messages;
        std::vector<UnmatchedCode> unmatched;
        FolderCause cause;  // of a failure said once for the run
    };
    struct CauseCount {
        FolderCause cause;
        std::size_t documents = 0;
    };

    void work();
    JobReport convert_job(std::size_t i, TextWriter& messages, DocumentFolder& documents,
                          FolderMaker& folders);
    bool is_current(std::size_t i) const;
    void finish(std::size_t i, JobReport report);
    void print_ready();
    void print(std::size_t i);
    void count(const JobReport& r);
    void gather(std::size_t job, const std::vector<UnmatchedCode>& codes);
    void note_cause(const FolderCause& cause);
    void say_causes();

    const RunSettings& whole_;
    const std::vector<ArchiveJob>& jobs_;
    const DocumentSettings& settings_;
    RunRecord& record_;
    const std::vector<JobLook>& looks_;
    const std::vector<const RecordEntry*>& owners_;
    TextWriter& console_;
    OutputTop top_;  // DIR, for every job

    std::vector<std::size_t> to_convert_;  // the jobs not current, in order
    JobOrder order_{0, 1};                 // of to_convert_
    std::atomic<std::size_t> next_{0};     // the next turn of order_
    std::mutex print_;                     // guards everything below
    std::vector<JobReport> reports_;
    std::vector<bool> done_;
    std::size_t printed_ = 0;
    Progress progress_;
    std::chrono::steady_clock::time_point last_shown_{};
    RunCounts counts_;
    std::vector<ArchiveCode> codes_;
    std::vector<CauseCount> causes_;  // in the order they first came
    std::unordered_map<std::string, std::size_t> cause_at_;
    std::unordered_map<std::string, std::size_t> code_at_;
};

}  // namespace tamrel

#endif
