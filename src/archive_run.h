// Converting documents: one into its output, and the archive mode's run
// of many on threads of their own, with each one's messages printed in the
// plan's order and the outcomes counted. The command line decides what to
// do with the counts (the summary, the exit status).
#ifndef TAMREL_ARCHIVE_RUN_H
#define TAMREL_ARCHIVE_RUN_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive.h"
#include "codevals.h"
#include "convert.h"
#include "format.h"
#include "options.h"
#include "platform.h"
#include "tags.h"
#include "textio.h"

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
};

// What one document's conversion left for the run.
struct DocumentResult {
    bool failed = false;
    bool tilde_used = false;
    std::vector<UnmatchedCode> unmatched;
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

// Converts the opened `in` into `out_name` ("-": standard output), or, for
// a result, into `place` (`out_name` then names it in messages), no wider
// open than `in`; its messages (a failure, the tilde notice) go to
// `messages`. The output is made only once the input and the table are at
// hand, and is replaced only when all went well. Running out of memory is
// a failure like others.
DocumentResult convert_document(InputFile& in, const char* in_name, const char* out_name,
                                const DocumentSettings& settings, TextWriter& messages,
                                const ResultPlace* place = nullptr);

enum class Outcome { converted, skipped, failed };

// What a run did, document by document, counted.
struct RunCounts {
    std::size_t converted = 0;
    std::size_t with_tildes = 0;  // of the converted
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t left_out = 0;  // files of walked folders not taken (--include)
};

// A fixed text with each "#" in it replaced by the next of `numbers`.
void put_counted(TextWriter& console, const char* text, const std::size_t* numbers);
// The archive mode's last line, with the counts.
void summarize(TextWriter& console, const RunCounts& counts);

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

// The archive mode: every job of the plan converted with `settings`, as
// many at once as `opts` asks for (-j), each job's messages printed to
// `console` in the jobs' order. With --update, a result newer than its
// document and `table_time` is skipped.
class ArchiveRun {
public:
    ArchiveRun(const Options& opts, const std::vector<ArchiveJob>& jobs, const DocumentSettings& settings,
               long long table_time, TextWriter& console);

    RunCounts run();
    // With --unmatched, after run(): the codes written as ~, in the order
    // they first came.
    const std::vector<ArchiveCode>& codes() const { return codes_; }

private:
    struct JobReport {
        Outcome outcome = Outcome::failed;
        bool tilde_used = false;
        Bytes messages;
        std::vector<UnmatchedCode> unmatched;
    };

    void work();
    JobReport convert_job(const ArchiveJob& job, TextWriter& messages, DocumentFolder& documents,
                          FolderMaker& folders);
    void finish(std::size_t i, JobReport report);
    void print(std::size_t i);
    void count(const JobReport& r);
    void gather(std::size_t job, const std::vector<UnmatchedCode>& codes);

    const Options& opts_;
    const std::vector<ArchiveJob>& jobs_;
    const DocumentSettings& settings_;
    const long long table_time_;
    TextWriter& console_;
    OutputTop top_;  // DIR, for every job

    JobOrder order_{0, 1};
    std::atomic<std::size_t> next_{0};  // the next turn of order_
    std::mutex print_;                  // guards everything below
    std::vector<JobReport> reports_;
    std::vector<bool> done_;
    std::size_t printed_ = 0;
    Progress progress_;
    std::chrono::steady_clock::time_point last_shown_{};
    RunCounts counts_;
    std::vector<ArchiveCode> codes_;
    std::unordered_map<std::string, std::size_t> code_at_;
};

}  // namespace tamrel

#endif
