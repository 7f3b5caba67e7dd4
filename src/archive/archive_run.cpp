#include "archive/archive_run.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "archive/at_once.h"
#include "archive/message_texts.h"
#include "markdown/markdown.h"

namespace tamrel {

namespace {

constexpr char kStandardStream[] = "-";
// The progress line on a terminal: "1234 of 5000 documents".
constexpr char kProgressOf[] = " of ";
constexpr char kProgressEnd[] = " documents";
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// A job's messages are short: a failure, or the notice.
constexpr std::size_t kMessageBuffer = 1024;
// The archive mode's last line; each "#" is a count, in this order. The
// files left out are counted only where there are any, so that the line
// stays as scripts have read it.
constexpr char kSummary[] = "Documents: # converted, # with codes written as ~, # skipped, # failed\n";
constexpr char kSummaryLeftOut[] = ", # left out";
constexpr char kSummaryDeleted[] = "; results deleted: #";
constexpr char kCountMark = '#';
// With -c auto, before its line end: ", 1 unsure of their set; read in
// ascii 2, cp850 3".
constexpr char kSummaryUnsure[] = ", # unsure of their set";
constexpr char kSummaryReadIn[] = "; read in ";
constexpr char kSummarySetsBetween[] = ", ";
constexpr char kNoGuessNeeded[] = "ascii";

bool create_output(OutputFile& out_file, const char* out_name) {
    return std::strcmp(out_name, kStandardStream) == 0 ? out_file.create_standard_output()
                                                       : out_file.create(out_name);
}

bool create_output(OutputFile& out_file, const char* out_name, const ResultPlace* place, unsigned most_mode) {
    if (place == nullptr) return create_output(out_file, out_name);
    return out_file.create_in(place->folder, place->name, most_mode);
}

DocumentResult convert_into(InputFile& in, const char* in_name, const char* out_name,
                            const DocumentSettings& settings, TextWriter& messages, const ResultPlace* place,
                            ResultHook* hook) {
    DocumentResult result;
    result.failed = true;
    OutputFile out_file;
    if (!create_output(out_file, out_name, place, in.mode_bits())) {
        if (place != nullptr && out_file.folder_refused()) {
            result.folder_refused = true;
            result.error = out_file.error();
        } else if (out_file.link_in_way()) {
            say(messages, kLinkInTheWay, out_name);
        } else {
            say(messages, kCouldNotOpen, out_name, out_file.error());
        }
        return result;
    }
    FileState in_place;
    if (hook != nullptr && out_file.writes_directly(in_place) && !hook->before_direct_write(in_place)) {
        say(messages, kCouldNotWrite, out_name);
        return result;
    }
    out_file.set_commit_hook(hook);
    if (settings.preserve_times && in.opened_state().mtime_ns != 0)
        out_file.keep_times(in.opened_atime_ns(), in.opened_state().mtime_ns);
    out_file.expect(in.regular_size());
    LfOnlySink lf_only(out_file);
    ByteSink& sink = settings.lf_only ? static_cast<ByteSink&>(lf_only) : out_file;

    // -c auto: the set guessed from the document's head, which the reader
    // is then given again.
    HeadSource head_source(in);
    ByteSource* source = &in;
    DocumentSettings in_set = settings;
    TagTable tags_in_set;
    if (settings.guess_charset) {
        Span head;
        if (!head_source.read_head(kGuessFrom, head)) {
            say(messages, kCouldNotRead, in_name, in.error());
            return result;
        }
        result.charset = read_in_guessed_set(in_set, head, tags_in_set);
        source = &head_source;
    }
    TextReader reader(*source);
    TextWriter out(sink);
    TextConverted converted = convert_text(reader, out, in_set);
    bool written = out.flush() && (!settings.lf_only || lf_only.finish());
    // A long code is written straight from a mapped input, so a file cut
    // under it fails the write, not a read: the input is looked at again.
    if (!written) in.recheck_whole();
    if (reader.failed()) {
        say(messages, kCouldNotRead, in_name, in.error());
        return result;
    }
    // Until here an existing output is as it was; any failure leaves it so.
    if (!written || !out_file.commit()) {
        say(messages, kCouldNotWrite, out_name, out_file.error());
        return result;
    }
    result.failed = false;
    result.tilde_used = converted.tilde_used;
    if (result.charset.unsure) say_unsure(messages, in_name, result.charset);
    if (converted.tilde_used && !settings.quiet) say(messages, kTildeNotice, out_name);
    result.unmatched = std::move(converted.unmatched);
    return result;
}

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

// " (3 documents failed)": what one cause cost.
std::string documents_failed(std::size_t n) {
    return " (" + std::to_string(n) + (n == 1 ? " document" : " documents") + " failed)";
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

// "Unsure of the character set of NAME: took cp850, next cp437"
void say_unsure(TextWriter& messages, const char* in_name, const CharsetGuess& guess) {
    say(messages, kUnsureOfSet, in_name, kNoReason,
        std::string(kUnsureTook) + charset_name(guess.set) + kUnsureNext + charset_name(guess.runner_up));
}

CharsetGuess read_in_guessed_set(DocumentSettings& settings, Span head, TagTable& tags) {
    const CharsetGuess guess = guess_document_charset(head);
    settings.convert.decoding = &decoding_of(guess.set);
    if (settings.tags != nullptr) {
        tags = settings.tags->in_set(settings.convert.decoding);
        settings.tags = &tags;
    }
    return guess;
}

namespace {

TextConverted converted_of(const UnmatchedRecord& record) {
    TextConverted converted;
    converted.tilde_used = record.tilde_used;
    converted.unmatched = record.unmatched.list();
    return converted;
}

}  // namespace

TextConverted convert_text(TextReader& reader, TextWriter& out, const DocumentSettings& settings) {
    if (settings.tags != nullptr) {
        // The Markdown writer needs the code rules alone.
        const CodeRules rules(settings.table, DropList(settings.drop_chars), settings.convert.decoding,
                              settings.convert.decimals);
        MarkdownRun markdown(settings.convert.list_unmatched);
        write_markdown(reader, out, rules, *settings.tags, markdown);
        return converted_of(markdown);
    }
    Conversion conv{settings.table, DropList(settings.drop_chars), settings.convert};
    convert_stream(reader, out, conv);
    return converted_of(conv.record);
}

// A line without end, a code left open over a whole paragraph: both are
// held whole, so memory may run out on them.
DocumentResult convert_document(InputFile& in, const char* in_name, const char* out_name,
                                const DocumentSettings& settings, TextWriter& messages,
                                const ResultPlace* place, ResultHook* hook) {
    try {
        return convert_into(in, in_name, out_name, settings, messages, place, hook);
    } catch (const std::bad_alloc&) {
        // The output, gone out of scope, has taken its temporary file along.
        say(messages, kOutOfMemory, in_name);
        DocumentResult result;
        result.failed = true;
        return result;
    }
}

Progress::Progress(std::size_t total, bool wanted)
    : total_(total), on_(wanted && standard_error_is_terminal()) {}

void Progress::show(std::size_t done) {
    if (!on_) return;
    std::string line = "\r" + std::to_string(done) + kProgressOf + std::to_string(total_) + kProgressEnd;
    std::size_t len = line.size() - 1;
    if (len < shown_) line += std::string(shown_ - len, ' ');
    // While the line is written, a signal blanks out the wider of the two.
    note_progress_shown(std::max(len, shown_));
    shown_ = len;
    put(line);
    note_progress_shown(len);
}

void Progress::erase() {
    if (shown_ == 0) return;
    put("\r" + std::string(shown_, ' ') + "\r");
    shown_ = 0;
    note_progress_shown(0);
}

void Progress::put(const std::string& s) {
    // A progress line that can't be shown is no failure of the run.
    (void)err_.write_all(reinterpret_cast<const Byte*>(s.data()), s.size());
}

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

void put_counted(TextWriter& console, const char* text, const std::size_t* numbers) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == kCountMark) {
            console.text(std::to_string(*numbers++).c_str());
        } else {
            console.text(reinterpret_cast<const Byte*>(p), 1);
        }
    }
}

void say_no_documents(TextWriter& console, std::size_t left_out) {
    put_counted(console, kNoDocuments, &left_out);
    // --include helps only where it left files out.
    if (left_out > 0) console.text(kNoDocumentsHint);
    console.text("\n");
}

// With -c auto: how many were unsure of their set, and how many were read
// in each set, those with no byte from 128 on first.
void summarize_sets(TextWriter& console, const RunCounts& counts) {
    put_counted(console, kSummaryUnsure, &counts.unsure);
    const char* between = kSummaryReadIn;
    auto put_set = [&](const char* name, std::size_t n) {
        if (n == 0) return;
        console.text(between);
        console.text(name);
        console.text(" ");
        console.text(std::to_string(n).c_str());
        between = kSummarySetsBetween;
    };
    put_set(kNoGuessNeeded, counts.no_guess);
    for (const Charset set : kCharsets)
        put_set(charset_name(set), counts.read_in[static_cast<std::size_t>(set)]);
}

void summarize(TextWriter& console, const RunCounts& counts, bool deleting, bool sets) {
    const std::size_t numbers[] = {counts.converted, counts.with_tildes, counts.skipped, counts.failed};
    const std::string line = kSummary;
    const std::string before_end = line.substr(0, line.size() - 1);
    put_counted(console, before_end.c_str(), numbers);
    if (counts.left_out > 0) put_counted(console, kSummaryLeftOut, &counts.left_out);
    if (sets) summarize_sets(console, counts);
    if (deleting) put_counted(console, kSummaryDeleted, &counts.deleted);
    console.text("\n");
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

void say_cause(TextWriter& console, const FolderCause& cause, std::size_t documents) {
    const char* what = cause.kind == FolderCause::link          ? kLinkInTheWay
                       : cause.kind == FolderCause::not_written ? kCouldNotWriteInFolder
                                                                : kCouldNotMakeFolder;
    say(console, what, cause.folder, cause.error, documents_failed(documents));
}

// ---- The record of results ---------------------------------------------------

namespace {

// The record is rewritten once it holds this many lines more than twice
// its live entries: a run that converts everything again adds a line for
// each result.
constexpr std::size_t kCompactSlack = 1000;

}  // namespace

RunRecord::RunRecord(const std::string& output_dir, std::uint64_t settings, std::size_t threads)
    : output_dir_(output_dir), prefix_(join_path(output_dir, "")), settings_(settings), threads_(threads) {}

std::string RunRecord::path() const { return join_path(output_dir_, kRecordName); }

std::string RunRecord::key_of(const std::string& result) const { return result_key(result, prefix_); }

bool read_record(const std::string& path, std::size_t threads, Record& record, int& error) {
    Bytes bytes;
    bool exists = false;
    if (AppendFile::read(path, bytes, exists)) {
        record.load(bytes.data(), bytes.size(), threads);
        return true;
    }
    if (exists) error = last_error();
    return !exists;
}

RecordReading::RecordReading(const std::string& output_dir, std::size_t threads)
    : path_(join_path(output_dir, kRecordName)), threads_(threads) {
    try {
        thread_ = std::thread([this] { read(); });
    } catch (const std::system_error&) {
        // No thread to be had: read when waited for.
    }
}

RecordReading::~RecordReading() {
    if (thread_.joinable()) thread_.join();
}

bool RecordReading::wait(Record& record, int& error) {
    if (thread_.joinable()) {
        thread_.join();
    } else if (!done_) {
        read();
    }
    done_ = true;
    record = std::move(record_);
    record_ = Record();
    error = error_;
    return ok_;
}

bool RunRecord::load() { return read_record(path(), threads_, record_, error_); }

std::vector<const RecordEntry*> RunRecord::owners(const std::vector<ArchiveJob>& jobs,
                                                  const std::vector<JobLook>& looks,
                                                  std::vector<std::size_t>& refused) {
    std::vector<const RecordEntry*> owners(jobs.size(), nullptr);
    match(jobs, looks, owners, refused);
    // A run at work adds each entry before its file takes its name: a file
    // seen before that entry was read is known once the record is read
    // again, after the looking.
    if (!refused.empty()) {
        record_ = Record();
        if (!load()) return owners;
        match(jobs, looks, owners, refused);
    }
    return owners;
}

void RunRecord::match(const std::vector<ArchiveJob>& jobs, const std::vector<JobLook>& looks,
                      std::vector<const RecordEntry*>& owners, std::vector<std::size_t>& refused) const {
    // Each a look into the record, on several threads.
    for_each_at_once(
        jobs.size(), threads_,
        [&](std::size_t i) {
            const JobLook& look = looks[i];
            owners[i] = look.result == PathKind::regular
                            ? record_.owner(key_of(jobs[i].result), look.result_state)
                            : nullptr;
        },
        kQuickCallsATurn);
    refused.clear();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // A link is never followed nor replaced: its document fails alone.
        const PathKind kind = looks[i].result;
        if (kind != PathKind::none && kind != PathKind::link && owners[i] == nullptr) refused.push_back(i);
    }
}

bool RunRecord::open_for_entries(unsigned dir_mode) {
    // DIR made as the results' folders are, through no link another user
    // planted on its way.
    ResultFolder top;
    if (!top.open_top(output_dir_.c_str(), true, dir_mode)) {
        error_ = top.error();
        cause_ = {FolderCause::not_made, output_dir_, top.error()};
        return false;
    }
    if (file_.open(path())) return true;
    error_ = last_error();
    if (is_write_refusal(error_)) cause_ = {FolderCause::not_written, output_dir_, error_};
    return false;
}

RunRecord::Deleted RunRecord::delete_others(const std::vector<std::string>& results, TextWriter& messages) {
    std::unordered_set<std::string> planned;
    for (const std::string& result : results) planned.insert(key_of(result));
    Deleted done;
    // Each result reached from DIR through its folders, following no link:
    // a link planted on the way leads nowhere outside.
    ResultFolder top;
    if (!top.open_top(output_dir_.c_str())) {
        say(messages, kCouldNotOpen, output_dir_, top.error());
        ++done.failed;
        return done;
    }
    for (const std::string& key : record_.results()) {
        if (planned.count(key) != 0) continue;
        FileState now;
        bool ours = top.look_below(key, now) == PathKind::regular && record_.owner(key, now) != nullptr;
        const int why = ours ? top.remove_below(key, now) : kNoReason;
        // Changed by someone since it was looked at: no longer ours.
        if (why == kReplacedDuringTheRun) ours = false;
        if (why != kNoReason && why != kReplacedDuringTheRun) {
            say(messages, kCouldNotRemove, join_path(output_dir_, key), why);
            ++done.failed;
            continue;
        }
        // Gone, or changed by someone: forgotten; never removed.
        RecordEntry gone;
        gone.kind = EntryKind::removed;
        gone.result = key;
        if (add(gone) && ours) ++done.removed;
    }
    return done;
}

void RunRecord::compact_if_grown(const std::vector<ArchiveJob>& jobs) {
    std::size_t live = record_.size();
    // The live entries are at least those read: most runs need count no
    // further.
    if (record_.lines() + added_.load() <= 2 * live + kCompactSlack) return;
    for (const ArchiveJob& job : jobs)
        if (!record_.lists(key_of(job.result))) ++live;
    if (record_.lines() + added_.load() <= 2 * live + kCompactSlack) return;
    file_.compact([this](const Bytes& now) {
        Record whole;
        whole.load(now.data(), now.size());
        // The entry of the file that is there, if any is.
        ResultFolder top;
        const bool opened = top.open_top(output_dir_.c_str(), false);
        return whole.compacted([&](const std::string& key, const std::vector<RecordEntry>& kept) {
            FileState state;
            if (opened && top.look_below(key, state) == PathKind::regular) {
                for (const RecordEntry& e : kept)
                    if (Record::names_file(e, state)) return &e;
            }
            return &kept.front();
        });
    });
}

}  // namespace tamrel
