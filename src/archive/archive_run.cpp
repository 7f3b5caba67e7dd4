#include "archive/archive_run.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/at_once.h"
#include "archive/message_texts.h"

namespace tamrel {
namespace {

// The messages and the progress line go out at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// A job's messages are short: a failure, or the notice.
constexpr std::size_t kMessageBuffer = 1024;

// A folder that can't be made because its parent takes nothing new is the
// parent's fault: one cause for all the folders made there. DIR itself is
// said as it is.
FolderCause cause_of(const FolderFailure& failure, const std::string& top) {
    if (failure.link) return {FolderCause::link, failure.where, kNoReason};
    if (failure.where != top && is_write_refusal(failure.error)) {
        const std::size_t cut = last_separator(failure.where);
        if (cut != std::string::npos)
            return {FolderCause::not_written, failure.where.substr(0, cut), failure.error};
    }
    return {FolderCause::not_made, failure.where, failure.error};
}

// Collects a job's messages, to be printed in the order the jobs were found.
class MessageSink : public ByteSink {
public:
    bool write_all(const Byte* data, std::size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
        return true;
    }
    Bytes bytes;
};

// Adds a result's entry to the record just before the result is put in
// place: a kill between the two leaves an entry for a file that is not
// there, never a result the record does not know.
class EntryHook : public ResultHook {
public:
    EntryHook(RunRecord& record, const ArchiveJob& job, const InputFile& in, long long opened_at)
        : record_(record), job_(job), in_(in), opened_at_(opened_at) {}

    bool before_direct_write(const FileState& file) override {
        RecordEntry e = entry(EntryKind::direct);
        e.out.id = file.id;
        return record_.add(e);
    }

    bool before_publish(const FileState& written) override {
        RecordEntry e = entry(settled() ? EntryKind::written : EntryKind::unsettled);
        e.out = written;
        return record_.add(e);
    }

private:
    RecordEntry entry(EntryKind kind) const {
        RecordEntry e;
        e.kind = kind;
        e.result = record_.key_of(job_.result);
        e.document = job_.document;
        e.doc = in_.opened_state();
        e.settings = record_.settings();
        return e;
    }

    // A document changed while it was read, or in the very tick it was
    // opened (which its time can't tell), is converted again next time.
    bool settled() const {
        FileState now;
        return in_.state_now(now) && now == in_.opened_state() && now.mtime_ns < opened_at_;
    }

    RunRecord& record_;
    const ArchiveJob& job_;
    const InputFile& in_;
    long long opened_at_;
};

}  // namespace

ArchiveRun::ArchiveRun(const RunSettings& whole, const std::vector<ArchiveJob>& jobs,
                       const DocumentSettings& settings, RunRecord& record, const std::vector<JobLook>& looks,
                       const std::vector<const RecordEntry*>& owners, TextWriter& console)
    : whole_(whole),
      jobs_(jobs),
      settings_(settings),
      record_(record),
      looks_(looks),
      owners_(owners),
      console_(console),
      top_(whole.output_dir),
      reports_(jobs.size()),
      done_(jobs.size(), false),
      progress_(jobs.size(), !whole.quiet) {}

RunCounts ArchiveRun::run() {
    // --update: the current results are told first (on the jobs' threads:
    // each is a look into the record), so that only the others are given
    // out.
    std::vector<char> current(jobs_.size(), 0);
    if (whole_.update)
        for_each_at_once(
            jobs_.size(), whole_.jobs, [&](std::size_t i) { current[i] = is_current(i) ? 1 : 0; },
            kQuickCallsATurn);
    to_convert_.reserve(jobs_.size());
    {
        std::lock_guard<std::mutex> lock(print_);
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            if (current[i] == 0) {
                to_convert_.push_back(i);
                continue;
            }
            reports_[i].outcome = Outcome::skipped;
            done_[i] = true;
        }
        print_ready();
    }
    // Fewer jobs at once rather than jobs that fail for want of files.
    const std::size_t threads = std::min({whole_.jobs, to_convert_.size(), jobs_within(open_files_limit())});
    order_ = JobOrder(to_convert_.size(), threads);
    std::vector<std::thread> workers;
    try {
        for (std::size_t i = 1; i < threads; ++i) workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // The system gave fewer threads than asked for: the others do it all.
    }
    work();
    for (std::thread& t : workers) t.join();
    progress_.erase();
    say_causes();
    return counts_;
}

void ArchiveRun::work() {
    // Written as to the console, kept with bare LFs for the console to
    // write as it writes everything.
    MessageSink sink;
    LfOnlySink bare_lf(sink);
    TextWriter messages(bare_lf, kMessageBuffer);
    DocumentFolder documents;
    FolderMaker folders(top_);
    for (;;) {
        const std::size_t turn = next_.fetch_add(1);
        if (turn >= order_.turns()) return;
        const std::size_t at = order_.job(turn);
        if (at == JobOrder::kNone) continue;
        const std::size_t i = to_convert_[at];
        JobReport report = convert_job(i, messages, documents, folders);
        messages.flush();
        bare_lf.finish();
        report.messages.swap(sink.bytes);
        sink.bytes.clear();
        finish(i, std::move(report));
    }
}

// --update: the entry of the file there says that it came from this very
// document, as it is now, with these settings and tables.
// The document as the plan saw it: a document changed since is converted
// the next time.
bool ArchiveRun::is_current(std::size_t i) const {
    const RecordEntry* owner = owners_[i];
    return owner != nullptr && looks_[i].document_seen &&
           Record::is_current(*owner, jobs_[i].document, looks_[i].document, record_.settings());
}

ArchiveRun::JobReport ArchiveRun::convert_job(std::size_t i, TextWriter& messages, DocumentFolder& documents,
                                              FolderMaker& folders) {
    const ArchiveJob& job = jobs_[i];
    JobReport report;
    const long long opened_at = file_clock_now_ns();
    InputFile in;
    if (!(job.walked ? in.open_document(job.document.c_str(), job.named, documents)
                     : in.open(job.document.c_str()))) {
        say(messages, kCouldNotOpen, job.document, in.error());
        return report;
    }
    std::string name;
    FolderFailure failure;
    const ResultFolder* folder = folders.folder_for(job.result, job.document, name, failure);
    if (folder == nullptr) {
        report.cause = cause_of(failure, folders.top_path());
        return report;
    }
    const ResultPlace place{*folder, name.c_str()};
    EntryHook hook(record_, job, in, opened_at);
    DocumentResult r =
        convert_document(in, job.document.c_str(), job.result.c_str(), settings_, messages, &place, &hook);
    if (r.folder_refused) {
        report.cause = {FolderCause::not_written, job.result.substr(0, job.result.size() - name.size() - 1),
                        r.error};
    }
    report.outcome = r.failed ? Outcome::failed : Outcome::converted;
    report.tilde_used = r.tilde_used;
    report.charset = r.charset;
    report.unmatched = std::move(r.unmatched);
    return report;
}

// Prints every report that is next in order, as soon as it is there.
void ArchiveRun::finish(std::size_t i, JobReport report) {
    std::lock_guard<std::mutex> lock(print_);
    reports_[i] = std::move(report);
    done_[i] = true;
    print_ready();
}

// With print_ held.
void ArchiveRun::print_ready() {
    bool printed = false;
    while (printed_ < jobs_.size() && done_[printed_]) {
        print(printed_);
        ++printed_;
        printed = true;
    }
    // Messages and the progress line go out ten times a second at most:
    // a write for each small document would cost more than its
    // conversion.
    const auto now = std::chrono::steady_clock::now();
    if (printed && now - last_shown_ >= kProgressEvery) {
        last_shown_ = now;
        console_.flush();
        progress_.show(printed_);
    }
}

void ArchiveRun::print(std::size_t i) {
    JobReport& r = reports_[i];
    count(r);
    if (r.cause.kind != FolderCause::none) note_cause(r.cause);
    if (!r.messages.empty()) {
        progress_.erase();
        console_.text(r.messages.data(), r.messages.size());
    }
    if (whole_.list_unmatched) gather(i, r.unmatched);
    reports_[i] = JobReport();
}

void ArchiveRun::count(const JobReport& r) {
    switch (r.outcome) {
    case Outcome::converted:
        ++counts_.converted;
        if (r.tilde_used) ++counts_.with_tildes;
        if (settings_.guess_charset) {
            if (r.charset.unsure) ++counts_.unsure;
            if (r.charset.guessed) {
                ++counts_.read_in[static_cast<std::size_t>(r.charset.set)];
            } else {
                ++counts_.no_guess;
            }
        }
        break;
    case Outcome::skipped:
        ++counts_.skipped;
        break;
    case Outcome::failed:
        ++counts_.failed;
        break;
    }
}

void ArchiveRun::gather(std::size_t job, const std::vector<UnmatchedCode>& codes) {
    for (const UnmatchedCode& c : codes) {
        std::string key(c.code.begin(), c.code.end());
        auto [at, is_new] = code_at_.emplace(key, codes_.size());
        if (is_new) codes_.push_back({c.code, 0, 0, job, c.first_line});
        ArchiveCode& a = codes_[at->second];
        a.count += c.count;
        a.documents += 1;
    }
}

void ArchiveRun::note_cause(const FolderCause& cause) {
    const std::string key = std::to_string(cause.kind) + cause.folder;
    auto [at, is_new] = cause_at_.emplace(key, causes_.size());
    if (is_new) causes_.push_back({cause, 0});
    ++causes_[at->second].documents;
}

// After every document's own messages, each cause once, in the order the
// causes first came, with the number of documents it cost.
void ArchiveRun::say_causes() {
    for (const CauseCount& c : causes_) say_cause(console_, c.cause, c.documents);
}

}  // namespace tamrel
