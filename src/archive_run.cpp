#include "archive_run.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "markdown.h"
#include "message_texts.h"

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
constexpr char kCountMark = '#';

bool create_output(OutputFile& out_file, const char* out_name) {
    return std::strcmp(out_name, kStandardStream) == 0 ? out_file.create_standard_output()
                                                       : out_file.create(out_name);
}

bool create_output(OutputFile& out_file, const char* out_name, const ResultPlace* place, unsigned most_mode) {
    if (place == nullptr) return create_output(out_file, out_name);
    return out_file.create_in(place->folder, place->name, most_mode);
}

DocumentResult convert_into(InputFile& in, const char* in_name, const char* out_name,
                            const DocumentSettings& settings, TextWriter& messages,
                            const ResultPlace* place) {
    DocumentResult result;
    result.failed = true;
    OutputFile out_file;
    if (!create_output(out_file, out_name, place, in.mode_bits())) {
        if (out_file.link_in_way()) {
            say(messages, kLinkInTheWay, out_name);
        } else {
            say(messages, kCouldNotOpen, out_name, out_file.error());
        }
        return result;
    }
    out_file.expect(in.regular_size());
    LfOnlySink lf_only(out_file);
    ByteSink& sink = settings.lf_only ? static_cast<ByteSink&>(lf_only) : out_file;

    TextReader reader(in);
    TextWriter out(sink);
    TextConverted converted = convert_text(reader, out, settings);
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
    if (converted.tilde_used && !settings.quiet) say(messages, kTildeNotice, out_name);
    result.unmatched = std::move(converted.unmatched);
    return result;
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

}  // namespace

TextConverted convert_text(TextReader& reader, TextWriter& out, const DocumentSettings& settings) {
    Conversion conv{settings.table, DropList(settings.drop_chars), settings.convert};
    TextConverted converted;
    if (settings.tags != nullptr) {
        MarkdownRun markdown;
        markdown.list_unmatched = settings.convert.list_unmatched;
        write_markdown(reader, out, conv.codes, *settings.tags, markdown);
        converted.tilde_used = markdown.tilde_used;
        converted.unmatched = markdown.unmatched.list();
    } else {
        convert_stream(reader, out, conv);
        converted.tilde_used = conv.tilde_used;
        converted.unmatched = conv.unmatched();
    }
    return converted;
}

// A line without end, a code left open over a whole paragraph: both are
// held whole, so memory may run out on them.
DocumentResult convert_document(InputFile& in, const char* in_name, const char* out_name,
                                const DocumentSettings& settings, TextWriter& messages,
                                const ResultPlace* place) {
    try {
        return convert_into(in, in_name, out_name, settings, messages, place);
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

ArchiveRun::ArchiveRun(const Options& opts, const std::vector<ArchiveJob>& jobs,
                       const DocumentSettings& settings, long long table_time, TextWriter& console)
    : opts_(opts),
      jobs_(jobs),
      settings_(settings),
      table_time_(table_time),
      console_(console),
      top_(opts.output_dir != nullptr ? opts.output_dir : "."),
      reports_(jobs.size()),
      done_(jobs.size(), false),
      progress_(jobs.size(), !opts.quiet) {}

RunCounts ArchiveRun::run() {
    const std::size_t jobs = opts_.jobs != 0 ? opts_.jobs : processors_available();
    // Fewer jobs at once rather than jobs that fail for want of files.
    const std::size_t threads = std::min({jobs, jobs_.size(), jobs_within(open_files_limit())});
    order_ = JobOrder(jobs_.size(), threads);
    std::vector<std::thread> workers;
    try {
        for (std::size_t i = 1; i < threads; ++i) workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // The system gave fewer threads than asked for: the others do it all.
    }
    work();
    for (std::thread& t : workers) t.join();
    progress_.erase();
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
        const std::size_t i = order_.job(turn);
        if (i == JobOrder::kNone) continue;
        JobReport report = convert_job(jobs_[i], messages, documents, folders);
        messages.flush();
        bare_lf.finish();
        report.messages.swap(sink.bytes);
        sink.bytes.clear();
        finish(i, std::move(report));
    }
}

ArchiveRun::JobReport ArchiveRun::convert_job(const ArchiveJob& job, TextWriter& messages,
                                              DocumentFolder& documents, FolderMaker& folders) {
    JobReport report;
    if (opts_.update && result_is_current(job.document, job.result, table_time_)) {
        report.outcome = Outcome::skipped;
        return report;
    }
    InputFile in;
    if (!(job.walked ? in.open_document(job.document.c_str(), documents) : in.open(job.document.c_str()))) {
        say(messages, kCouldNotOpen, job.document, in.error());
        return report;
    }
    std::string name;
    FolderFailure failure;
    const ResultFolder* folder = folders.folder_for(job.result, name, failure);
    if (folder == nullptr) {
        if (failure.link) {
            say(messages, kLinkInTheWay, failure.where);
        } else {
            say(messages, kCouldNotOpen, job.result, failure.error);
        }
        return report;
    }
    const ResultPlace place{*folder, name.c_str()};
    DocumentResult r =
        convert_document(in, job.document.c_str(), job.result.c_str(), settings_, messages, &place);
    report.outcome = r.failed ? Outcome::failed : Outcome::converted;
    report.tilde_used = r.tilde_used;
    report.unmatched = std::move(r.unmatched);
    return report;
}

// Prints every report that is next in order, as soon as it is there.
void ArchiveRun::finish(std::size_t i, JobReport report) {
    std::lock_guard<std::mutex> lock(print_);
    reports_[i] = std::move(report);
    done_[i] = true;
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
    if (!r.messages.empty()) {
        progress_.erase();
        console_.text(r.messages.data(), r.messages.size());
    }
    if (opts_.list_unmatched) gather(i, r.unmatched);
    reports_[i] = JobReport();
}

void ArchiveRun::count(const JobReport& r) {
    switch (r.outcome) {
    case Outcome::converted:
        ++counts_.converted;
        if (r.tilde_used) ++counts_.with_tildes;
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

void summarize(TextWriter& console, const RunCounts& counts) {
    const std::size_t numbers[] = {counts.converted, counts.with_tildes, counts.skipped, counts.failed};
    const std::string line = kSummary;
    const std::string before_end = line.substr(0, line.size() - 1);
    put_counted(console, before_end.c_str(), numbers);
    if (counts.left_out > 0) put_counted(console, kSummaryLeftOut, &counts.left_out);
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

}  // namespace tamrel
