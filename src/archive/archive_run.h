// The archive mode's run of many documents on threads of their own, with
// each one's messages printed in the plan's order and the outcomes
// counted. The command line decides what to do with the counts (the
// summary, the exit status).
#ifndef TAMREL_ARCHIVE_ARCHIVE_RUN_H
#define TAMREL_ARCHIVE_ARCHIVE_RUN_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/convert_document.h"
#include "archive/folder_cause.h"
#include "archive/progress.h"
#include "archive/record.h"
#include "archive/run_record.h"
#include "archive/summary.h"
#include "codes/code.h"
#include "guess/guess.h"
#include "platform/platform.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel {

enum class Outcome { converted, skipped, failed };

// A code of the archive: how often it came, in how many documents, and
// where it came first.
struct ArchiveCode {
    Bytes code;
    std::size_t count = 0;
    std::size_t documents = 0;
    std::size_t first_job = 0;
    std::size_t first_line = 0;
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
